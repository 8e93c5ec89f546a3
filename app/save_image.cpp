#include "app/save_image.h"

#include "app/error_report.h"
#include "app/jpeg_quality.h"
#include "browser/save_dialog.h"
#include "image/image_writer.h"
#include "rules/text_rules.h"

namespace ormelin {

namespace {

struct PictureFilter {
  const char* name;
  std::vector<const char*> patterns;
  const char* extension;  // added to a name typed without one while this filter is chosen
};

const PictureFilter kPictureFilters[] = {
    {"JPEG Image File (*.jpg, *.jpeg)", {"*.jpg", "*.jpeg"}, "jpg"},
    {"Bitmap Image File (*.bmp)", {"*.bmp"}, "bmp"},
    {"PNG Image File (*.png)", {"*.png"}, "png"},
};

}  // namespace

SaveImageCommand::SaveImageCommand(Gtk::Window& window, WebBrowser& browser, StatusSink show_status)
    : m_window(window), m_browser(browser), m_show_status(std::move(show_status)) {}

void SaveImageCommand::run() {
  if (m_running) return;
  m_running = true;
  m_page_generation = m_browser.page_generation();
  set_page_scrollbars(m_browser, false, false, tied_to<const ScriptResult&>(*this, [this](const ScriptResult& result) {
    if (!result.ok) return finish(result.error);
    save_snapshot();
  }));
}

void SaveImageCommand::save_snapshot() {
  if (!m_dialog) {
    m_dialog = make_save_dialog(m_window, "Save Image");
    for (const auto& kind : kPictureFilters) {
      auto filter = Gtk::FileFilter::create();
      filter->set_name(kind.name);
      for (const char* pattern : kind.patterns) filter->add_pattern(pattern);
      m_dialog->add_filter(filter);
      m_filters.push_back(filter);
    }
    m_dialog->set_filter(m_filters.front());
    m_dialog->signal_response().connect(sigc::mem_fun(*this, &SaveImageCommand::on_dialog_response));
  }
  // The page title as it is: characters a file name cannot hold are left for the user to see.
  open_dialog_in(*m_dialog, m_last_folder, Glib::UserDirectory::PICTURES);
  m_dialog->set_current_name(m_browser.location_name());
  m_dialog->present();
}

void SaveImageCommand::on_dialog_response(int response) {
  m_dialog->hide();
  auto file = m_dialog->get_file();
  if (response != Gtk::ResponseType::ACCEPT || !file || file->get_path().empty())
    return finish({});

  std::string extension = kPictureFilters[0].extension;
  const auto chosen_filter = m_dialog->get_filter();
  for (std::size_t i = 0; i < m_filters.size(); ++i)
    if (m_filters[i] == chosen_filter) extension = kPictureFilters[i].extension;
  // A name without an extension gets the filter's, whatever dots it holds ("Release 2.5
  // notes"); another type's extension ("page.gif") is left for the capture to refuse.
  const std::string chosen = file->get_path();
  std::string path = chosen;
  if (!image_type_for_file_name(path) && !has_extension_of_a_type(path))
    path += (path.back() == '.' ? "" : ".") + extension;
  // GTK asked about the name as typed; a file under the completed name the person never saw.
  if (replaces_unseen_file(chosen, path)) {
    ask_to_replace(m_window, path, *this, [this, chosen, path](bool replace) {
      if (!m_running) return;  // cancelled meanwhile
      if (replace) return start_capture(path);
      // Back to the dialog for another name.
      ask_again(*m_dialog, chosen);
    });
    return;
  }
  start_capture(path);
}

void SaveImageCommand::start_capture(const std::string& path) {
  m_last_folder = Glib::path_get_dirname(path);

  // The dialog is modal, but the page may have moved on by itself meanwhile.
  if (m_browser.page_generation() != m_page_generation) return finish(kPageChangedMessage, true);

  m_window.set_cursor("wait");
  CaptureOptions options;
  options.jpeg_quality = JpegQuality;
  options.max_piece_bytes = max_piece_bytes_from_environment(options.max_piece_bytes);
  options.stall_limit = m_stall_limit;
  options.progress = [this](double share) { show_progress(share); };
  m_capture_started = std::chrono::steady_clock::now();
  m_progress_shown = false;
  const std::string name = Glib::path_get_basename(path);
  m_capture_name = name;
  m_capture = capture_page(m_browser, path, options, [this, name](const CaptureOutcome& outcome) {
    if (outcome.ok && outcome.settle_timed_out)
      m_show_status("Saved " + name + ". The page had not finished loading its content; the picture shows it as it stood.");
    else if (outcome.ok)
      m_show_status("Saved " + name);
    else if (m_progress_shown)
      m_show_status(m_browser.location_url());
    finish(outcome.ok ? std::string() : outcome.error, outcome.page_changed);
  });
}

// Shown once the capture has taken longer than a second; until the first rows are written
// (the engine lays out and draws the whole page first) there is no share to tell.
void SaveImageCommand::show_progress(double share) {
  if (!m_progress_shown && std::chrono::steady_clock::now() - m_capture_started < std::chrono::seconds(1)) return;
  m_progress_shown = true;
  const int percent = static_cast<int>(share * 100);
  m_show_status(percent > 0 ? "Saving picture\u2026 " + std::to_string(percent) + " %" : "Saving picture\u2026");
}

void SaveImageCommand::cancel() {
  if (!m_running) return;
  if (m_dialog && m_dialog->get_visible()) m_dialog->hide();
  const bool capturing = m_capture != nullptr;
  m_capture.reset();  // removes the unfinished file and puts the page back
  if (capturing) m_show_status("Saving of " + m_capture_name + " cancelled");
  finish({});
}

// The scroll bars go back to the page's own setting on every road, but never onto a page
// that replaced the one the command started on; an error is reported once that is done.
void SaveImageCommand::finish(const std::string& error, bool page_changed) {
  m_capture.reset();
  m_window.set_cursor("");
  if (page_changed || m_browser.page_generation() != m_page_generation) {
    m_running = false;
    if (!error.empty()) show_error_report(&m_window, error);
    return;
  }
  set_page_scrollbars(m_browser, true, true, [this, error](const ScriptResult& restored) {
    m_running = false;
    if (!error.empty()) show_error_report(&m_window, error);
    else if (!restored.ok) show_error_report(&m_window, restored.error);
  });
}

}  // namespace ormelin
