// The print preview: the pages of a printed PDF drawn with poppler, one under the other in a
// scrolled view, with a zoom choice, the page count, a Print button and Close. The window owns
// the PDF and removes it when it goes.
#pragma once

#include "rules/glib_holders.h"

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _PopplerDocument PopplerDocument;

namespace ormelin {

class PrintPreviewWindow : public Gtk::Window {
public:
  // The zoom choices, in percent; kDefaultZoom is chosen at first.
  static constexpr int kZoomLevels[] = {50, 75, 100, 125, 150, 200};
  static constexpr int kDefaultZoom = 100;

  // Opens the PDF at `pdf_path` (a Glib::Error when it cannot be read; the file stays then).
  // `on_print` runs when the Print button is clicked.
  PrintPreviewWindow(Gtk::Window& parent, std::string pdf_path, std::function<void()> on_print);
  ~PrintPreviewWindow() override;

  int page_count() const;
  int pages_shown() const { return static_cast<int>(m_page_areas.size()); }
  // A page's size on screen at the current zoom, in pixels.
  std::pair<int, int> page_size_shown(int index) const;
  void set_zoom(int percent);
  int zoom() const { return m_zoom; }
  const std::string& pdf_path() const { return m_pdf_path; }
  Gtk::Button& print_button() { return m_print_button; }
  Gtk::Button& close_button() { return m_close_button; }
  Gtk::Label& page_count_label() { return m_page_count; }

  // Once, when the first page has been drawn on screen.
  sigc::signal<void()>& signal_first_page_drawn() { return m_signal_first_page_drawn; }

private:
  void draw_page(int index, const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height);
  void size_pages();

  std::string m_pdf_path;
  ObjectRef<PopplerDocument> m_document;
  std::function<void()> m_on_print;
  int m_zoom = kDefaultZoom;
  bool m_first_page_drawn = false;

  Gtk::Box m_root{Gtk::Orientation::VERTICAL};
  Gtk::Box m_bar{Gtk::Orientation::HORIZONTAL};
  Gtk::Button m_print_button{"Print"};
  Gtk::DropDown m_zoom_choice;
  Gtk::Label m_page_count;
  Gtk::Button m_close_button{"Close"};
  Gtk::ScrolledWindow m_scroller;
  Gtk::Box m_pages{Gtk::Orientation::VERTICAL};
  std::vector<std::unique_ptr<Gtk::DrawingArea>> m_page_areas;
  sigc::signal<void()> m_signal_first_page_drawn;
};

}  // namespace ormelin
