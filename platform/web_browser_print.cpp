// WebBrowser: printing through the engine's print operation, to a printer or to a PDF file.
#include "platform/web_browser.h"

#include "platform/engine_async.h"

#include <optional>

namespace ormelin {

namespace {

// One print job: the engine reports a failure (at most once) and then the end of the job,
// which ends the call. The job holds the operation until then.
struct PrintJob {
  ObjectRef<WebKitPrintOperation> operation;
  PendingCall<std::string> call;
  std::string error;
  SignalTies signals;  // ended with the job

  static void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (job->error.empty())
      job->error = error && error->message && *error->message ? error->message : "The page could not be printed";
  }

  static void on_finished(WebKitPrintOperation*, gpointer data) {
    const std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
    job->call.end(job->error);
    // The emission holds a reference of its own on the operation, which the job releases.
  }
};

}  // namespace

void WebBrowser::print(const Glib::RefPtr<Gtk::PrintSettings>& settings, const Glib::RefPtr<Gtk::PageSetup>& page_setup,
                       PrintCallback done) {
  auto* job = new PrintJob{adopt(webkit_print_operation_new(m_view)), {m_cancellable, std::move(done)}, {}, {}};
  WebKitPrintOperation* operation = job->operation.get();
  if (settings) webkit_print_operation_set_print_settings(operation, settings->gobj());
  if (page_setup) webkit_print_operation_set_page_setup(operation, page_setup->gobj());
  job->signals.connect(operation, "failed", G_CALLBACK(PrintJob::on_failed), job);
  job->signals.connect(operation, "finished", G_CALLBACK(PrintJob::on_finished), job);
  webkit_print_operation_print(operation);
}

std::string WebBrowser::file_printer_name() {
  // The print system is asked once a run: its backends answer slowly when there is no
  // print server.
  static std::optional<std::string> name;
  if (!name) {
    name.emplace();
    Gtk::enumerate_printers(
        [](const Glib::RefPtr<Gtk::Printer>& printer) {
          if (printer->is_virtual() && printer->accepts_pdf() && name->empty()) {
            *name = printer->get_name();
            return true;
          }
          return false;
        },
        true);
  }
  return *name;
}

void WebBrowser::print_to_pdf(const std::string& path, const Glib::RefPtr<Gtk::PageSetup>& page_setup,
                              PrintCallback done) {
  const std::string printer = file_printer_name();
  if (printer.empty())
    return answer_later<std::string>(m_cancellable, std::move(done),
                                     "The print system offers no printer that writes PDF files");
  auto settings = Gtk::PrintSettings::create();
  settings->set_printer(printer);
  settings->set(GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  settings->set(GTK_PRINT_SETTINGS_OUTPUT_URI, Glib::filename_to_uri(path));
  print(settings, page_setup, std::move(done));
}

}  // namespace ormelin
