// browser/: the document services of the main window, one class a service. Printing holds the
// run's page setup and print settings and offers Print, Print Preview and Page SetUp over the
// engine's print operation.
#pragma once

#include "browser/print_preview_window.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ormelin {

class Printing {
public:
  using ErrorReport = std::function<void(const std::string&)>;

  // `window` parents the dialogs and shows the wait cursor; `report_error` is the window's
  // default error report.
  Printing(Gtk::Window& window, WebBrowser& browser, ErrorReport report_error);
  ~Printing();
  Printing(const Printing&) = delete;
  Printing& operator=(const Printing&) = delete;

  // "Print": the print dialog (printer, pages, copies), then the job with the run's page setup.
  void print();
  // "Print Preview": the page printed to a temporary PDF and shown at once, without a dialog.
  void print_preview();
  // "Page SetUp": paper, orientation and margins, kept for the rest of the run.
  void page_setup();

  // Prints with `settings` and the run's page setup, no dialog: what Print does once the
  // dialog is answered.
  void print_with(const Glib::RefPtr<Gtk::PrintSettings>& settings);

  Glib::RefPtr<Gtk::PageSetup> current_page_setup() const { return m_page_setup; }
  int jobs_running() const { return m_jobs_running; }
  bool preview_pending() const { return m_preview_pending; }
  Gtk::PrintUnixDialog* print_dialog() const { return m_print_dialog.get(); }
  Gtk::PageSetupUnixDialog* page_setup_dialog() const { return m_page_setup_dialog.get(); }
  PrintPreviewWindow* preview_window() const { return m_preview.get(); }

private:
  void on_print_dialog_response(int response);
  void on_page_setup_response(int response);
  void keep_one_orientation_ticked();
  void clear_orientation_buttons();
  void start_job(const Glib::RefPtr<Gtk::PrintSettings>& settings, const Glib::RefPtr<Gtk::PageSetup>& page_setup);
  void show_preview(const std::string& pdf_path);
  void close_preview();

  Gtk::Window& m_window;
  WebBrowser& m_browser;
  ErrorReport m_report_error;
  Glib::RefPtr<Gtk::PageSetup> m_page_setup = Gtk::PageSetup::create();
  Glib::RefPtr<Gtk::PrintSettings> m_print_settings = Gtk::PrintSettings::create();
  std::unique_ptr<Gtk::PrintUnixDialog> m_print_dialog;
  std::unique_ptr<Gtk::PageSetupUnixDialog> m_page_setup_dialog;
  std::vector<Gtk::CheckButton*> m_orientation_buttons;  // owned by the page setup dialog
  bool m_ticking_orientation = false;
  std::unique_ptr<PrintPreviewWindow> m_preview;
  int m_jobs_running = 0;
  bool m_preview_pending = false;
  std::string m_pending_preview_path;
  // The engine's callbacks hold a weak reference, so none reaches a destroyed Printing.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ormelin
