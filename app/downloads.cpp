#include "app/downloads.h"

#include "app/error_report.h"
#include "browser/save_dialog.h"
#include "image/image_writer.h"

namespace ormelin {

namespace {

// A file name holds at most 255 bytes on Linux's file systems; GTK refuses a longer one only
// when Save is pressed. The server's name is cut in its stem, at a character's edge, so the
// extension (up to 16 bytes) still tells the type.
std::string fitting_file_name(const std::string& name) {
  constexpr std::size_t kMaxBytes = 255;
  if (name.size() <= kMaxBytes) return name;
  const auto dot = name.rfind('.');
  const std::string extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
  std::string stem = name.substr(0, kMaxBytes - extension.size());
  // Back to the start of a character: a UTF-8 continuation byte is 10xxxxxx.
  std::size_t end = stem.size();
  if (end < name.size() - extension.size())
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return stem.substr(0, end) + extension;
}

}  // namespace

Downloads::Downloads(Gtk::Window& window, WebBrowser& browser, StatusSink show_status)
    : m_window(window), m_browser(browser), m_show_status(std::move(show_status)) {
  m_browser.signal_download_requested().connect(sigc::mem_fun(*this, &Downloads::on_requested));
}

Downloads::~Downloads() {
  for (auto& entry : m_entries)
    if (entry->dialog) entry->dialog->hide();
  m_entries.clear();  // each Download cancels itself, each staging file goes
}

void Downloads::cancel_all() {
  for (auto& entry : m_entries) {
    if (entry->dialog && entry->dialog->get_visible()) entry->dialog->hide();
    entry->download->cancel();
  }
}

Gtk::FileChooserDialog* Downloads::dialog() const {
  for (const auto& entry : m_entries)
    if (entry->dialog && entry->dialog->get_visible()) return entry->dialog.get();
  return nullptr;
}

void Downloads::on_requested(std::shared_ptr<Download> download) {
  auto owned = std::make_unique<Entry>();
  Entry& entry = *owned;
  entry.download = std::move(download);
  entry.name = fitting_file_name(entry.download->suggested_name());
  m_entries.push_back(std::move(owned));
  entry.download->signal_progress().connect(sigc::track_object(
      [this, &entry](std::uint64_t received, double share) { on_progress(entry, received, share); }, *this));
  entry.download->signal_finished().connect(
      sigc::track_object([this, &entry](const std::string& error) { on_finished(entry, error); }, *this));

  entry.dialog = make_save_dialog(m_window, "Save File");
  open_dialog_in(*entry.dialog, m_last_folder, Glib::UserDirectory::DOWNLOAD);
  entry.dialog->set_current_name(entry.name);
  entry.dialog->signal_response().connect(
      sigc::track_object([this, &entry](int response) { on_dialog_response(entry, response); }, *this));
  entry.dialog->present();
}

void Downloads::on_dialog_response(Entry& entry, int response) {
  entry.dialog->hide();
  auto file = entry.dialog->get_file();
  if (response != Gtk::ResponseType::ACCEPT || !file || file->get_path().empty() || entry.download->ended()) {
    entry.download->cancel();
    return;
  }
  entry.target = file->get_path();
  entry.name = Glib::path_get_basename(entry.target);
  m_last_folder = Glib::path_get_dirname(entry.target);
  // The engine writes beside the target under a name of our own; the target is replaced only
  // by the whole file.
  try {
    entry.staging = std::make_unique<StagedFile>(entry.target, StagedFile::Naming::named);
  } catch (const StagedFileError& error) {
    entry.download->cancel();
    m_show_status("Download of " + entry.name + " failed");
    show_error_report(&m_window, error.what());
    return;
  }
  entry.download->save_to(entry.staging->temporary_path());
  on_progress(entry, entry.download->received(), -1);
}

void Downloads::on_progress(Entry& entry, std::uint64_t received, double share) {
  if (!entry.staging) return;  // still asking where to save it
  if (share >= 0) {
    const int percent = static_cast<int>(share * 100);
    if (percent == entry.shown_percent) return;
    entry.shown_percent = percent;
    show_status("Downloading " + entry.name + "\u2026 " + std::to_string(percent) + " %");
  } else {
    const std::string size = Glib::format_size(received);
    if (size == entry.shown_size) return;
    entry.shown_size = size;
    show_status("Downloading " + entry.name + "\u2026 " + size);
  }
}

void Downloads::show_status(const std::string& text) {
  m_status_line = text;
  m_show_status(text);
}

void Downloads::on_finished(Entry& entry, const std::string& error) {
  if (entry.dialog && entry.dialog->get_visible()) entry.dialog->hide();
  if (!entry.staging) {
    // Ended before a file was named: nothing was written.
    m_show_status("Download of " + entry.name + (error == Download::kCancelled ? " cancelled" : " failed: " + error));
  } else if (error.empty()) {
    try {
      entry.staging->commit();
      m_show_status("Downloaded " + entry.name);
    } catch (const StagedFileError& failure) {
      m_show_status("Download of " + entry.name + " failed");
      show_error_report(&m_window, failure.what());
    }
  } else if (error == Download::kCancelled) {
    entry.staging.reset();
    m_show_status("Download of " + entry.name + " cancelled");
  } else {
    entry.staging.reset();
    m_show_status("Download of " + entry.name + " failed: " + error);
  }
  m_status_line.clear();
  remove_later(entry);
}

// The download is still telling its end when this runs: it goes once that is over.
void Downloads::remove_later(Entry& entry) {
  if (entry.removing) return;
  entry.removing = true;
  Glib::signal_idle().connect_once(sigc::track_object(
      [this, &entry] {
        m_entries.remove_if([&entry](const auto& each) { return each.get() == &entry; });
      },
      *this));
}

}  // namespace ormelin
