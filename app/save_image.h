// "Save Image": hides the page's scroll bars, asks for a file name, captures the whole page
// into it and puts the scroll bars back, on every road. The command owns its dialog and the
// capture in flight; both end with it. It is bound to the page it started on: a navigation
// ends it with a message and leaves the new page alone; Stop ends it with a line in the status
// panel. A capture longer than a moment shows its progress there, and a saved one its name.
#pragma once

#include "capture/page_capture.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ormelin {

class SaveImageCommand : public sigc::trackable {
public:
  using StatusSink = std::function<void(const std::string&)>;

  // `window` parents the dialog and the messages and shows the wait cursor; `show_status`
  // puts a line into the window's status panel.
  SaveImageCommand(Gtk::Window& window, WebBrowser& browser, StatusSink show_status);

  // Runs the command; does nothing while an earlier run has not ended.
  void run();
  bool running() const { return m_running; }
  // Ends a run in progress: no file, the page as it was, a line in the status panel (Stop, Escape).
  void cancel();
  // How long one step of the capture may go without progress before the page counts as no
  // longer answering; for tests.
  void set_stall_limit(std::chrono::milliseconds limit) { m_stall_limit = limit; }
  Gtk::FileChooserDialog* dialog() const { return m_dialog.get(); }

private:
  void save_snapshot();
  void on_dialog_response(int response);
  void start_capture(const std::string& path);
  void finish(const std::string& error, bool page_changed = false);
  void show_progress(double share);

  Gtk::Window& m_window;
  WebBrowser& m_browser;
  StatusSink m_show_status;
  std::unique_ptr<Gtk::FileChooserDialog> m_dialog;
  std::vector<Glib::RefPtr<Gtk::FileFilter>> m_filters;
  std::unique_ptr<CaptureRun> m_capture;  // ends an unfinished capture with the command
  std::chrono::milliseconds m_stall_limit = CaptureOptions().stall_limit;
  std::chrono::steady_clock::time_point m_capture_started;
  bool m_progress_shown = false;
  std::string m_capture_name;  // the file name of the capture in flight, for its messages
  std::string m_last_folder;  // where the last picture of this run went
  unsigned m_page_generation = 0;  // of the page the run started on
  bool m_running = false;
};

}  // namespace ormelin
