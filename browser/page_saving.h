// Saving the page: "HTML" writes the document as the engine holds it now (edits and script
// changes included) in the document's own character set; "Web Archive, Single File (*.MHT)"
// fetches the page's address afresh and writes it as a single-file MIME web archive. Both ask
// for the file in one save dialog that shows only the filter of the command that opened it,
// and both write through a temporary file, so no failure leaves a partial file behind.
#pragma once

#include "browser/page_fetch.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

namespace ormelin {

class PageSaving : public sigc::trackable {
public:
  static constexpr const char* kDocumentNotLoaded = "Document not loaded!";
  static constexpr const char* kHtmlSaveFailed = "SaveAs HTML fail!";

  // How the window tells the user: a plain message box, and the default error report.
  struct Reports {
    std::function<void(const std::string&)> message;
    std::function<void(const std::string&)> error;
  };

  // `window` parents the dialog and shows the wait cursor.
  PageSaving(Gtk::Window& window, WebBrowser& browser, Reports reports);
  ~PageSaving();

  // Each runs its command; nothing happens while a save is still running.
  void save_as_html();
  void save_as_mht();

  bool running() const { return m_running; }
  Gtk::FileChooserDialog* dialog() const { return m_dialog.get(); }
  void set_fetch_limits(FetchLimits limits) { m_limits = limits; }

private:
  enum class Kind { html, mht };
  void ask_for_file(Kind kind);
  void on_dialog_response(int response);
  void save_to(const std::string& path);
  void save_html(const std::string& path);
  void save_mht(const std::string& path);
  void write_mht(const std::string& path, FetchedPage page, const std::string& title);
  void finish(const std::string& error = {});

  Gtk::Window& m_window;
  WebBrowser& m_browser;
  Reports m_reports;
  std::unique_ptr<Gtk::FileChooserDialog> m_dialog;
  GtkFileFilter* m_filter = nullptr;  // the one filter shown; the dialog owns it
  Kind m_kind = Kind::html;
  std::string m_last_folder;  // where the last page of this run was saved
  bool m_running = false;
  PageFetch m_fetch;
  FetchLimits m_limits;
};

}  // namespace ormelin
