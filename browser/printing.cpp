#include "browser/printing.h"

#include <glib/gstdio.h>
#include <unistd.h>

namespace ormelin {

namespace {

// What the engine does itself when it prints, so the dialog offers it whatever the printer.
const auto kEngineCapabilities =
    Gtk::PrintCapabilities::PAGE_SET | Gtk::PrintCapabilities::COPIES | Gtk::PrintCapabilities::COLLATE |
    Gtk::PrintCapabilities::REVERSE | Gtk::PrintCapabilities::SCALE | Gtk::PrintCapabilities::GENERATE_PDF |
    Gtk::PrintCapabilities::GENERATE_PS | Gtk::PrintCapabilities::NUMBER_UP |
    Gtk::PrintCapabilities::NUMBER_UP_LAYOUT;

}  // namespace

Printing::Printing(Gtk::Window& window, WebBrowser& browser, ErrorReport report_error)
    : m_window(window), m_browser(browser), m_report_error(std::move(report_error)) {}

Printing::~Printing() {
  *m_alive = false;
  m_alive.reset();
  // A preview still being printed when the window goes leaves no file behind.
  if (m_preview_pending) g_remove(m_pending_preview_path.c_str());
}

void Printing::print() {
  if (!m_print_dialog) {
    m_print_dialog = std::make_unique<Gtk::PrintUnixDialog>(m_window, "Print");
    m_print_dialog->set_modal(true);
    m_print_dialog->set_hide_on_close(true);
    m_print_dialog->set_manual_capabilities(kEngineCapabilities);
    m_print_dialog->set_embed_page_setup(true);
    m_print_dialog->signal_response().connect(sigc::mem_fun(*this, &Printing::on_print_dialog_response));
  }
  // Over the preview when it asked, so the dialog is not hidden behind it.
  if (m_preview && m_preview->get_visible()) m_print_dialog->set_transient_for(*m_preview);
  else m_print_dialog->set_transient_for(m_window);
  m_print_dialog->set_settings(m_print_settings);
  m_print_dialog->set_page_setup(m_page_setup);
  m_print_dialog->present();
}

void Printing::on_print_dialog_response(int response) {
  m_print_dialog->hide();
  if (response != Gtk::ResponseType::OK) return;
  auto settings = m_print_dialog->get_settings();
  if (auto printer = m_print_dialog->get_selected_printer()) settings->set_printer(printer->get_name());
  m_print_settings = settings;  // the printer and its options stay chosen for the run
  // Paper and orientation changed in the dialog hold for this job; Page SetUp's stay.
  auto page_setup = m_print_dialog->get_page_setup();
  start_job(settings, page_setup ? page_setup->copy() : m_page_setup);
}

void Printing::print_with(const Glib::RefPtr<Gtk::PrintSettings>& settings) { start_job(settings, m_page_setup); }

void Printing::start_job(const Glib::RefPtr<Gtk::PrintSettings>& settings,
                         const Glib::RefPtr<Gtk::PageSetup>& page_setup) {
  ++m_jobs_running;
  m_browser.print(settings, page_setup, [this, alive = std::weak_ptr<bool>(m_alive)](const std::string& error) {
    if (alive.expired()) return;
    --m_jobs_running;
    if (!error.empty()) m_report_error(error);
  });
}

void Printing::page_setup() {
  if (!m_page_setup_dialog) {
    m_page_setup_dialog = std::make_unique<Gtk::PageSetupUnixDialog>(m_window, "Page SetUp");
    m_page_setup_dialog->set_modal(true);
    m_page_setup_dialog->set_hide_on_close(true);
    m_page_setup_dialog->signal_response().connect(sigc::mem_fun(*this, &Printing::on_page_setup_response));
    keep_one_orientation_ticked();
  }
  m_page_setup_dialog->set_print_settings(m_print_settings);
  clear_orientation_buttons();
  m_page_setup_dialog->set_page_setup(m_page_setup);
  m_page_setup_dialog->present();
}

// The page setup dialog of GTK 4.8 leaves its four orientation buttons out of one group: ticking
// one does not clear the others, and the dialog then answers portrait whatever was chosen. Here
// ticking one clears the rest, as the dialog means them to work.
void Printing::keep_one_orientation_ticked() {
  std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& widget) {
    if (auto* button = dynamic_cast<Gtk::CheckButton*>(&widget)) m_orientation_buttons.push_back(button);
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) collect(*child);
  };
  collect(*m_page_setup_dialog);
  if (m_orientation_buttons.size() != 4) {  // not the layout this mends
    m_orientation_buttons.clear();
    return;
  }
  for (auto* button : m_orientation_buttons) {
    button->signal_toggled().connect([this, button] {
      if (m_ticking_orientation || !button->get_active()) return;
      m_ticking_orientation = true;
      for (auto* other : m_orientation_buttons)
        if (other != button) other->set_active(false);
      m_ticking_orientation = false;
    });
  }
}

void Printing::clear_orientation_buttons() {
  m_ticking_orientation = true;
  for (auto* button : m_orientation_buttons) button->set_active(false);
  m_ticking_orientation = false;
}

void Printing::on_page_setup_response(int response) {
  m_page_setup_dialog->hide();
  if (response != Gtk::ResponseType::OK) return;
  if (auto chosen = m_page_setup_dialog->get_page_setup()) m_page_setup = chosen->copy();
}

void Printing::print_preview() {
  if (m_preview_pending) return;
  std::string path;
  const int descriptor = Glib::file_open_tmp(path, "ormelin-preview-");  // throws with the system's text
  close(descriptor);
  m_preview_pending = true;
  m_pending_preview_path = path;
  m_window.set_cursor("wait");
  m_browser.print_to_pdf(path, m_page_setup, [this, path, alive = std::weak_ptr<bool>(m_alive)](const std::string& error) {
    if (alive.expired()) {
      g_remove(path.c_str());
      return;
    }
    m_preview_pending = false;
    m_window.set_cursor("");
    if (!error.empty()) {
      g_remove(path.c_str());
      return m_report_error(error);
    }
    show_preview(path);
  });
}

void Printing::show_preview(const std::string& pdf_path) {
  close_preview();  // one preview at a time: the newest page replaces the last
  try {
    m_preview = std::make_unique<PrintPreviewWindow>(m_window, pdf_path, [this] { print(); });
  } catch (const Glib::Error& error) {
    g_remove(pdf_path.c_str());
    return m_report_error(error.what());
  }
  m_preview->signal_hide().connect([this] {
    // Deleted from idle: the window is still inside its own signal emission here.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(m_alive)] {
      if (!alive.expired() && m_preview && !m_preview->get_visible()) close_preview();
    });
  });
  m_preview->present();
}

void Printing::close_preview() { m_preview.reset(); }

}  // namespace ormelin
