// ormelin-snap: the whole-page capture for scripts. Loads a page in the same engine as the
// browser, in a window nobody sees, and writes the picture; see snap_usage() for the interface.
#include "capture/page_capture.h"
#include "cli/snap_options.h"
#include "cli/virtual_display.h"
#include "platform/web_browser.h"

#include <gtkmm.h>
#include <gtkmm/init.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

using namespace ormelin;

// A path to an existing file is opened as a file: address; anything else goes to the engine
// as it is.
std::string address_for(const std::string& text) {
  if (text.find(':') == std::string::npos && Glib::file_test(text, Glib::FileTest::EXISTS))
    return Gio::File::create_for_commandline_arg(text)->get_uri();
  return text;
}

class SnapJob {
public:
  SnapJob(const SnapOptions& options, std::function<void()> quit)
      : m_options(options), m_quit(std::move(quit)) {
    m_window.set_decorated(false);
    m_window.set_default_size(options.width, options.height);
    m_window.set_child(m_browser.widget());
    m_browser.set_dismiss_script_dialogs(true);
    m_browser.signal_load_failed().connect(sigc::mem_fun(*this, &SnapJob::on_load_failed));
    m_browser.signal_download_complete().connect(sigc::mem_fun(*this, &SnapJob::on_loaded));
    m_browser.signal_web_process_terminated().connect(
        [this](const std::string& reason) { finish(reason + " while loading " + m_options.url); });
  }

  void run() {
    m_window.present();
    m_browser.navigate(address_for(m_options.url));
    m_timeout = Glib::signal_timeout().connect_seconds(
        [this] {
          finish("the page did not load within " + std::to_string(m_options.timeout_seconds) +
                 " seconds: " + m_options.url);
          return false;
        },
        static_cast<unsigned>(m_options.timeout_seconds));
  }

  void interrupt() { finish("interrupted"); }

  int status() const { return m_status; }

private:
  void on_load_failed(const std::string& url, const std::string& error) {
    if (m_load_error.empty()) m_load_error = "cannot load " + url + ": " + error;
  }

  void on_loaded() {
    if (m_capturing || m_done) return;
    if (!m_load_error.empty()) return finish(m_load_error);
    if (const int status = m_browser.main_status_code(); status >= 400)
      return finish("the server answered " + std::to_string(status) + " for " + m_options.url);
    m_timeout.disconnect();
    m_capturing = true;
    // The page's scripts run the capture's steps: a page that never yields must not hold the
    // command forever.
    m_timeout = Glib::signal_timeout().connect_seconds(
        [this] {
          finish("the page stopped answering while it was being captured: " + m_options.url);
          return false;
        },
        static_cast<unsigned>(m_options.settle_seconds + 120));
    set_page_scrollbars(m_browser, false, false, [this](const ScriptResult& hidden) {
      if (!hidden.ok) return finish("cannot prepare the page: " + hidden.error);
      CaptureOptions capture;
      capture.jpeg_quality = m_options.quality;
      capture.settle_limit = std::chrono::seconds(m_options.settle_seconds);
      capture.max_piece_bytes = max_piece_bytes_from_environment(capture.max_piece_bytes);
      m_capture = capture_page(m_browser, m_options.file, capture, [this](const CaptureOutcome& outcome) {
        if (std::getenv("ORMELIN_SNAP_TIMINGS"))
          std::fprintf(stderr,
                       "timing settle_seconds=%.3f capture_seconds=%.3f encode_seconds=%.3f "
                       "pieces=%d width=%d height=%d\n",
                       outcome.settle_seconds, outcome.capture_seconds, outcome.encode_seconds,
                       outcome.pieces, outcome.width, outcome.height);
        if (outcome.ok && outcome.settle_timed_out)
          std::fprintf(stderr,
                       "ormelin-snap: warning: the page had not settled after %d seconds; "
                       "captured as it stood\n",
                       m_options.settle_seconds);
        finish(outcome.ok ? std::string() : outcome.error);
      });
    });
  }

  void finish(const std::string& error) {
    if (m_done) return;
    m_done = true;
    m_timeout.disconnect();
    m_capture.reset();  // an unfinished capture removes its file now
    if (!error.empty()) std::fprintf(stderr, "ormelin-snap: %s\n", error.c_str());
    m_status = error.empty() ? 0 : 1;
    m_quit();
  }

  SnapOptions m_options;
  std::function<void()> m_quit;
  Gtk::Window m_window;
  WebBrowser m_browser;
  sigc::connection m_timeout;
  std::unique_ptr<CaptureRun> m_capture;
  std::string m_load_error;
  bool m_capturing = false;
  bool m_done = false;
  int m_status = 1;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const SnapParse parsed = parse_snap_arguments(arguments);
  if (!parsed.options) {
    std::fprintf(stderr, "ormelin-snap: %s\nTry 'ormelin-snap --help'.\n", parsed.error.c_str());
    return 2;
  }
  const SnapOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(snap_usage(), stdout);
    return 0;
  }

  // A private display keeps the window off the user's screen; an existing one serves when
  // Xvfb is missing.
  VirtualDisplay display;
  if (const std::string error = display.start(options.width, options.height); !error.empty()) {
    if (!has_display()) {
      std::fprintf(stderr, "ormelin-snap: %s\n", error.c_str());
      return 1;
    }
  }

  // Nothing of this process is ever looked at: software drawing starts faster than setting up
  // GL on a virtual display. A user's own choice is kept.
  setenv("GSK_RENDERER", "cairo", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // Nor are accessibility and desktop settings, which cost start-up time.
  setenv("GTK_A11Y", "none", 0);
  setenv("GSETTINGS_BACKEND", "memory", 0);

  // No application object: it would register on the session bus, which is not needed here.
  if (!gtk_init_check()) {
    std::fprintf(stderr, "ormelin-snap: cannot open the display\n");
    return 1;
  }
  Gtk::init_gtkmm_internals();
  auto loop = Glib::MainLoop::create();
  int status = 1;
  {
    SnapJob job(options, [&] { loop->quit(); });
    auto on_signal = [](gpointer data) -> gboolean {
      static_cast<SnapJob*>(data)->interrupt();
      return G_SOURCE_CONTINUE;
    };
    const guint interrupt_source = g_unix_signal_add(SIGINT, on_signal, &job);
    const guint terminate_source = g_unix_signal_add(SIGTERM, on_signal, &job);
    job.run();
    loop->run();
    g_source_remove(interrupt_source);
    g_source_remove(terminate_source);
    status = job.status();
  }
  return status;
}
