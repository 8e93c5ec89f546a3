// Downloads of the window's page: each one asks where to save it (the server's name, the
// download folder first; GTK asks before a file is replaced), is written under a staging name
// beside its target and renamed over it only when whole, and reports its progress and its end
// in the status panel. Stop and Escape cancel every download; a cancelled or failed download
// leaves no file and keeps the file it was to replace. Downloads end with the window.
#pragma once

#include "staged/staged_file.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace ormelin {

class Downloads : public sigc::trackable {
public:
  using StatusSink = std::function<void(const std::string&)>;

  Downloads(Gtk::Window& window, WebBrowser& browser, StatusSink show_status);
  ~Downloads();

  // Some download is asking for its file or running.
  bool running() const { return !m_entries.empty(); }
  // Ends every download: no file, and the files they were to replace as they were.
  void cancel_all();
  // What the status panel shows for the downloads under way, empty when none is.
  const std::string& status_line() const { return m_status_line; }
  // The save dialog of the oldest download still asking, or null; for tests.
  Gtk::FileChooserDialog* dialog() const;

private:
  struct Entry {
    std::shared_ptr<Download> download;
    std::string name;  // as the status panel names it
    std::unique_ptr<Gtk::FileChooserDialog> dialog;
    std::unique_ptr<StagedFile> staging;
    std::string target;
    int shown_percent = -1;
    std::string shown_size;
    bool removing = false;
  };

  void on_requested(std::shared_ptr<Download> download);
  void on_dialog_response(Entry& entry, int response);
  void on_progress(Entry& entry, std::uint64_t received, double share);
  void on_finished(Entry& entry, const std::string& error);
  void remove_later(Entry& entry);

  Gtk::Window& m_window;
  WebBrowser& m_browser;
  StatusSink m_show_status;
  std::list<std::unique_ptr<Entry>> m_entries;
  void show_status(const std::string& text);

  std::string m_status_line;
  std::string m_last_folder;  // where the last download of this run went
};

}  // namespace ormelin
