/*
 * Opens a PDF once with poppler, makes one drawing area for each page and renders a page when GTK
 * asks that area to draw. The zoom ties the parts together: set_zoom stores it, size_pages gives
 * the areas their new pixel sizes, and draw_page scales by the same factor, so sheet and content
 * stay in step.
 */
#include "browser/print_preview_window.h"

#include <glib/gstdio.h>
#include <poppler.h>

namespace ormelin {

namespace {

// PDF sizes are in points; the screen shows 96 pixels an inch at 100 %.
constexpr double kPixelsPerPoint = 96.0 / 72.0;

}  // namespace

PrintPreviewWindow::PrintPreviewWindow(Gtk::Window& parent, std::string pdf_path, std::function<void()> on_print)
    : m_pdf_path(std::move(pdf_path)), m_on_print(std::move(on_print)) {
  GError* error = nullptr;
  const std::string uri = Glib::filename_to_uri(m_pdf_path);
  // No password is passed, so a PDF that needs one fails here too. After a throw the destructor
  // does not run, which leaves the file to the caller.
  m_document = adopt(poppler_document_new_from_file(uri.c_str(), nullptr, &error));
  if (!m_document) throw Glib::Error(error);  // takes the error

  set_title("Print Preview");
  set_transient_for(parent);
  set_default_size(900, 1000);

  std::vector<Glib::ustring> zoom_names;
  for (const int level : kZoomLevels) zoom_names.push_back(std::to_string(level) + " %");
  m_zoom_choice.set_model(Gtk::StringList::create(zoom_names));
  // Selected before the handler is connected, so this first choice does not call set_zoom.
  for (std::size_t i = 0; i < std::size(kZoomLevels); ++i)
    if (kZoomLevels[i] == kDefaultZoom) m_zoom_choice.set_selected(i);
  m_zoom_choice.set_tooltip_text("Zoom");
  m_zoom_choice.property_selected().signal_changed().connect([this] {
    const auto selected = m_zoom_choice.get_selected();
    if (selected < std::size(kZoomLevels)) set_zoom(kZoomLevels[selected]);
  });

  const int pages = page_count();
  m_page_count.set_text(pages == 1 ? "1 page" : std::to_string(pages) + " pages");
  m_page_count.set_hexpand(true);
  m_page_count.set_halign(Gtk::Align::START);

  m_print_button.signal_clicked().connect([this] {
    if (m_on_print) m_on_print();
  });
  m_close_button.signal_clicked().connect([this] { close(); });
  // Escape and Ctrl+W close it, as they close the other windows of the program.
  auto keys = Gtk::ShortcutController::create();
  keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("Escape|<Control>w"),
                                           Gtk::NamedAction::create("window.close")));
  add_controller(keys);

  m_bar.set_spacing(8);
  m_bar.set_margin(6);
  m_bar.append(m_print_button);
  m_bar.append(m_zoom_choice);
  m_bar.append(m_page_count);
  m_bar.append(m_close_button);

  m_pages.set_spacing(12);
  m_pages.set_margin(12);
  m_pages.set_halign(Gtk::Align::CENTER);
  for (int index = 0; index < pages; ++index) {
    auto area = std::make_unique<Gtk::DrawingArea>();
    area->set_draw_func([this, index](const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height) {
      draw_page(index, cairo, width, height);
    });
    m_pages.append(*area);
    m_page_areas.push_back(std::move(area));
  }
  size_pages();

  m_scroller.set_child(m_pages);
  m_scroller.set_vexpand(true);
  m_scroller.add_css_class("view");
  m_root.append(m_bar);
  m_root.append(m_scroller);
  set_child(m_root);
  // Closing only hides the window; the owner sees the hide signal and destroys the object later,
  // which removes the file.
  set_hide_on_close(true);
}

PrintPreviewWindow::~PrintPreviewWindow() {
  m_document.reset();  // before its file goes
  g_remove(m_pdf_path.c_str());
}

int PrintPreviewWindow::page_count() const { return poppler_document_get_n_pages(m_document.get()); }

std::pair<int, int> PrintPreviewWindow::page_size_shown(int index) const {
  const auto page = adopt(poppler_document_get_page(m_document.get(), index));
  if (!page) return {0, 0};
  double width = 0, height = 0;
  poppler_page_get_size(page.get(), &width, &height);
  // Adding 0.5 before the cast rounds to the nearest pixel: an A4 page of 595 by 842 points at 100
  // % is scaled by 4/3, so 793.33 gives 793 and 1122.67 gives 1123.
  const double scale = kPixelsPerPoint * m_zoom / 100.0;
  return {static_cast<int>(width * scale + 0.5), static_cast<int>(height * scale + 0.5)};
}

void PrintPreviewWindow::set_zoom(int percent) {
  if (percent == m_zoom) return;
  // Stored before the drop-down changes, because set_selected fires the handler, which calls back
  // with the same percent and must return at the test above. A percent outside kZoomLevels resizes
  // the pages but leaves the drop-down as it was.
  m_zoom = percent;
  for (std::size_t i = 0; i < std::size(kZoomLevels); ++i)
    if (kZoomLevels[i] == percent && m_zoom_choice.get_selected() != i) m_zoom_choice.set_selected(i);
  size_pages();
}

void PrintPreviewWindow::size_pages() {
  for (int index = 0; index < pages_shown(); ++index) {
    const auto [width, height] = page_size_shown(index);
    m_page_areas[index]->set_content_width(width);
    m_page_areas[index]->set_content_height(height);
    m_page_areas[index]->queue_draw();
  }
}

// A sheet of paper: white, with the page drawn by poppler at the zoom.
void PrintPreviewWindow::draw_page(int index, const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height) {
  cairo->set_source_rgb(1, 1, 1);
  cairo->rectangle(0, 0, width, height);
  cairo->fill();
  if (const auto page = adopt(poppler_document_get_page(m_document.get(), index))) {
    const double scale = kPixelsPerPoint * m_zoom / 100.0;
    // Poppler draws in points, hence the scale; restore takes it off again so that the border
    // below stays one pixel wide at any zoom.
    cairo->save();
    cairo->scale(scale, scale);
    poppler_page_render(page.get(), cairo->cobj());
    cairo->restore();
  }
  cairo->set_source_rgb(0.6, 0.6, 0.6);
  cairo->set_line_width(1);
  // A line is centred on its path, so the half-pixel inset fills whole pixels: at width 793 the
  // sides lie at 0.5 and 792.5, covering columns 0 and 792.
  cairo->rectangle(0.5, 0.5, width - 1, height - 1);
  cairo->stroke();
  if (!m_first_page_drawn) {
    // Set before emitting, so a draw caused by a handler cannot emit again. Whichever page is
    // drawn first counts.
    m_first_page_drawn = true;
    m_signal_first_page_drawn.emit();
  }
}

}  // namespace ormelin
