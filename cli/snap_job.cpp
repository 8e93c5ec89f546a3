#include "cli/snap_job.h"

#include <cstdio>
#include <cstdlib>

namespace ormelin {

SnapJob::SnapJob(const SnapOptions& options, std::string uri, std::function<void(const std::string&)> say,
                 std::function<void()> quit)
    : m_options(options), m_uri(std::move(uri)), m_say(std::move(say)), m_quit(std::move(quit)) {
  m_window.set_decorated(false);
  m_window.set_default_size(options.width, options.height);
  m_window.set_child(m_browser.widget());
  // Nobody is there to answer the page's dialogs or print requests.
  m_browser.set_dismiss_script_dialogs(true);
  m_browser.set_answer_print_requests(true);
  m_browser.signal_load_failed().connect(sigc::mem_fun(*this, &SnapJob::on_load_failed));
  m_browser.signal_download_complete().connect(sigc::mem_fun(*this, &SnapJob::on_loaded));
  m_browser.signal_web_process_terminated().connect(
      [this](const std::string& reason) { finish(reason + " while loading " + m_options.url); });
}

void SnapJob::run() {
  m_window.present();
  m_browser.navigate(m_uri);
  // One bound for the whole run: a page that keeps its process busy after loading cannot hold
  // the command beyond it.
  m_timeout = Glib::signal_timeout().connect_seconds(
      [this] {
        const std::string what = m_capturing ? "been captured" : "loaded";
        finish("the page had not " + what + " after " + std::to_string(m_options.timeout_seconds) +
               " seconds: " + m_options.url);
        return false;
      },
      static_cast<unsigned>(m_options.timeout_seconds));
}

void SnapJob::on_load_failed(const std::string& url, const std::string& error) {
  if (m_load_error.empty()) m_load_error = "cannot load " + url + ": " + error;
}

void SnapJob::on_loaded() {
  if (m_capturing || m_done) return;
  if (!m_load_error.empty()) return finish(m_load_error);
  if (const int status = m_browser.main_status_code(); status >= 400)
    return finish("the server answered " + std::to_string(status) + " for " + m_options.url);
  m_capturing = true;
  set_page_scrollbars(m_browser, false, false, [this](const ScriptResult& hidden) {
    if (m_done) return;
    if (!hidden.ok) return finish("cannot prepare the page: " + hidden.error);
    CaptureOptions capture;
    capture.jpeg_quality = m_options.quality;
    capture.settle_limit = std::chrono::seconds(m_options.settle_seconds);
    capture.max_piece_bytes = max_piece_bytes_from_environment(capture.max_piece_bytes);
    m_capture = capture_page(m_browser, m_options.file, capture,
                             [this](const CaptureOutcome& outcome) { on_captured(outcome); });
  });
}

void SnapJob::on_captured(const CaptureOutcome& outcome) {
  if (std::getenv("ORMELIN_SNAP_TIMINGS")) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "timing settle_seconds=%.3f capture_seconds=%.3f encode_seconds=%.3f pieces=%d width=%d height=%d",
                  outcome.settle_seconds, outcome.capture_seconds, outcome.encode_seconds, outcome.pieces,
                  outcome.width, outcome.height);
    m_say(line);
  }
  if (outcome.ok && outcome.settle_timed_out)
    m_say("warning: the page had not settled after " + std::to_string(m_options.settle_seconds) +
          " seconds; captured as it stood");
  finish(outcome.ok ? std::string() : outcome.error);
}

void SnapJob::finish(const std::string& error) {
  if (m_done) return;
  m_done = true;
  m_timeout.disconnect();
  m_capture.reset();  // an unfinished capture removes its file now
  // The page's process ends with the command, also when its scripts keep it busy (it would
  // otherwise go on for seconds after the command has exited).
  m_browser.terminate_web_process();
  if (!error.empty()) m_say(error);
  m_status = error.empty() ? 0 : 1;
  m_quit();
}

}  // namespace ormelin
