#include "browser/page_saving.h"

#include "browser/save_dialog.h"
#include "browser/web_archive.h"
#include "browser/whole_file.h"
#include "rules/charset_text.h"
#include "rules/text_rules.h"

namespace ormelin {

namespace {

struct SaveKind {
  const char* extension;
  const char* filter_description;  // ends in a blank, as the filter texts have it
  const char* filter_pattern;
};

constexpr SaveKind kHtml{"html", "Web Page, HTML Only ", "*.html"};
constexpr SaveKind kMht{"mht", "Web Archive, Single File ", "*.mht"};


}  // namespace

PageSaving::PageSaving(Gtk::Window& window, WebBrowser& browser, Reports reports)
    : m_window(window), m_browser(browser), m_reports(std::move(reports)) {}

PageSaving::~PageSaving() {
  if (m_dialog) m_dialog->hide();
}

void PageSaving::save_as_html() { ask_for_file(Kind::html); }
void PageSaving::save_as_mht() { ask_for_file(Kind::mht); }

// The dialog opens also with no document; the saving step says so after the user has chosen.
void PageSaving::ask_for_file(Kind kind) {
  if (m_running) return;
  m_running = true;
  m_kind = kind;
  const SaveKind& values = kind == Kind::html ? kHtml : kMht;
  if (!m_dialog) {
    m_dialog = make_save_dialog(m_window, "Save As");
    m_dialog->signal_response().connect(sigc::mem_fun(*this, &PageSaving::on_dialog_response));
  }
  // Only this command's filter: the other command's never shows.
  // GTK 4.8's remove_filter() releases one reference more than add_filter() took, so the
  // reference of gtk_file_filter_new() is kept for it to release (through the C calls, as
  // gtkmm's wrapper would release it a second time).
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(m_dialog->gobj());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, values.filter_description);
  gtk_file_filter_add_pattern(filter, values.filter_pattern);
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_file_chooser_set_filter(chooser, filter);
  if (m_filter) gtk_file_chooser_remove_filter(chooser, m_filter);
  m_filter = filter;
  // The page title as it is: characters a file name cannot hold are left for the user to see.
  open_dialog_in(*m_dialog, m_last_folder, Glib::UserDirectory::DOCUMENTS);
  m_dialog->set_current_name(m_browser.location_name());
  m_dialog->present();
}

void PageSaving::on_dialog_response(int response) {
  m_dialog->hide();
  auto file = m_dialog->get_file();
  if (response != Gtk::ResponseType::ACCEPT || !file || file->get_path().empty()) return finish();
  const std::string chosen = file->get_path();
  const std::string path = with_default_extension(chosen, m_kind == Kind::html ? kHtml.extension : kMht.extension);
  // GTK asked about the name as typed; a file under the completed name the person never saw.
  if (replaces_unseen_file(chosen, path)) {
    ask_to_replace(m_window, path, *this, [this, chosen, path](bool replace) {
      if (!m_running) return;
      if (replace) return save_to(path);
      // Back to the dialog for another name.
      ask_again(*m_dialog, chosen);
    });
    return;
  }
  save_to(path);
}

void PageSaving::save_to(const std::string& path) {
  m_last_folder = Glib::path_get_dirname(path);
  if (!m_browser.has_document()) {
    m_reports.message(kDocumentNotLoaded);
    return finish();
  }
  if (m_kind == Kind::html) save_html(path);
  else save_mht(path);
}

// The document as the engine holds it, in its own character set; what that set cannot hold is
// written as character references.
void PageSaving::save_html(const std::string& path) {
  m_browser.serialize_document(tied_to<const SerializedDocument&>(*this, [this, path](const SerializedDocument& document) {
    if (!document.ok) {
      g_debug("save as HTML: the engine's reason: %s", document.error.c_str());
      m_reports.message(kHtmlSaveFailed);
      return finish();
    }
    std::string error;
    try {
      write_whole_file(path, encode_with_references(document.markup, document.charset).bytes);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    finish(error);
  }));
}

// A fresh fetch of the address; the document shown is not consulted.
void PageSaving::save_mht(const std::string& path) {
  m_window.set_cursor("wait");
  const std::string title = m_browser.location_name();
  // The fetch is a member: it never answers once this object has gone.
  m_fetch.start(
      m_browser.location_url(),
      [this, path, title](const FetchedPage& page, const std::string& error) {
        if (!error.empty()) return finish(error);
        if (!page.charset.empty() || page.mime_type.rfind("text/", 0) != 0) return write_mht(path, page, title);
        // The server named no set: the one the page was read with.
        m_browser.document_charset(tied_to<const std::string&>(*this, [this, path, title, page](const std::string& charset) {
          FetchedPage named = page;
          named.charset = charset;
          write_mht(path, named, title);
        }));
      },
      m_limits);
}

void PageSaving::write_mht(const std::string& path, FetchedPage page, const std::string& title) {
  std::string error;
  try {
    write_whole_file(path, build_web_archive(page, title));
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  finish(error);
}

void PageSaving::finish(const std::string& error) {
  m_window.set_cursor("");
  m_running = false;
  if (!error.empty()) m_reports.error(error);
}

}  // namespace ormelin
