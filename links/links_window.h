// links/: the link tools. LinksWindow shows the Links list that Extract Links gathers
// (extract_links.h), copies selected, marked or all entries to the clipboard, and checks the
// links over HTTP (link_check.h).
#pragma once

#include "links/link_check.h"

#include <giomm.h>
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace ormelin {

// One entry of the Links list: its text never changes; its mark is set by the user and the
// link check.
class LinkEntry : public Glib::Object {
public:
  static Glib::RefPtr<LinkEntry> create(const std::string& text);
  const std::string& text() const { return m_text; }
  bool marked() const { return m_marked; }
  void set_marked(bool marked);
  sigc::signal<void()>& signal_mark_changed() { return m_mark_changed; }

protected:
  explicit LinkEntry(const std::string& text) : m_text(text) {}

private:
  std::string m_text;
  bool m_marked = false;
  sigc::signal<void()> m_mark_changed;
};

class LinksWindow : public Gtk::Window {
public:
  static constexpr const char* kCaption = "Links";
  static constexpr int kWidth = 427;
  static constexpr int kHeight = 307;

  using ErrorSink = std::function<void(const std::string& message)>;

  // Made hidden, once, for the whole run; modal over `owner` whenever it shows.
  LinksWindow(Gtk::Window& owner, ErrorSink report_error);
  ~LinksWindow() override;

  // The Links list.
  void clear();                                        // entries, marks and selection go
  void append(const std::vector<std::string>& texts);  // at the end, unmarked, unselected
  int count() const;
  std::string text(int index) const;
  bool marked(int index) const;
  void set_marked(int index, bool marked);
  bool selected(int index) const;
  // How many frames of the page gave no answer; the window says so when it is not 0.
  void set_frames_left_out(int count);

  // Shows the window modally; `closed` runs when the user closes it.
  void show_modally(std::function<void()> closed);

  // The copy operations and the link check of the four buttons.
  void copy_selected();
  void copy_all();
  void copy_checked();
  void check_links();
  bool checking() const { return m_check_next >= 0; }
  LinkChecker& checker() { return m_checker; }

private:
  friend struct LinksWindowTestAccess;
  class Row;

  void build_layout();
  void put_on_clipboard(const std::string& text);
  bool on_list_key(guint keyval, Gdk::ModifierType state);
  int current_index() const;
  void set_all_marks(bool marked);
  void check_next();
  void end_check();
  void show_check_result(const std::string& text);
  void on_hide() override;

  ErrorSink m_report_error;
  std::function<void()> m_closed;
  Glib::RefPtr<Gio::ListStore<LinkEntry>> m_entries = Gio::ListStore<LinkEntry>::create();
  Glib::RefPtr<Gtk::MultiSelection> m_selection = Gtk::MultiSelection::create(m_entries);

  Gtk::Box m_root{Gtk::Orientation::VERTICAL};
  Gtk::Box m_top_row{Gtk::Orientation::HORIZONTAL};
  Gtk::Image m_picture;
  Gtk::Button m_copy_selected{"Copy _Selected", true};
  Gtk::Button m_copy_all{"Copy _All", true};
  Gtk::Button m_check_links{"Check _Links", true};
  Gtk::Button m_copy_checked{"Copy _Checked", true};
  Gtk::ScrolledWindow m_scroller;
  Gtk::ListView m_list;
  Gtk::Label m_left_out;
  Gtk::Label m_check_result;  // "Checked N links: ...", once a check has gone through the list

  LinkChecker m_checker;
  int m_check_next = -1;  // the next entry to check; -1 while no check runs
  int m_check_count = 0;
  int m_check_answered = 0;  // links of this check that answered 200 or 302
};

}  // namespace ormelin
