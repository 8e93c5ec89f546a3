// One page captured by ormelin-snap: loads the page in a window nobody looks at, captures it
// into the file and says what went wrong, all within the run's time bound.
#pragma once

#include "capture/page_capture.h"
#include "cli/snap_options.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

namespace ormelin {

class SnapJob {
public:
  // `say` writes one line of the command's own to the user; `quit` ends the main loop.
  SnapJob(const SnapOptions& options, std::string uri, std::function<void(const std::string&)> say,
          std::function<void()> quit);

  void run();
  // A signal asked the command to end: the capture ends now and leaves no file.
  void interrupt() { finish("interrupted"); }
  // 0 when the file has been written, else 1.
  int status() const { return m_status; }

private:
  void on_load_failed(const std::string& url, const std::string& error);
  void on_loaded();
  void on_captured(const CaptureOutcome& outcome);
  void finish(const std::string& error);

  SnapOptions m_options;
  std::string m_uri;
  std::function<void(const std::string&)> m_say;
  std::function<void()> m_quit;
  Gtk::Window m_window;
  WebBrowser m_browser{WebBrowser::Session::Ephemeral};
  sigc::connection m_timeout;
  std::unique_ptr<CaptureRun> m_capture;
  std::string m_load_error;
  bool m_capturing = false;
  bool m_done = false;
  int m_status = 1;
};

}  // namespace ormelin
