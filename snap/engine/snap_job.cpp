#include "snap/engine/snap_job.h"

#include "capture/page_preparation.h"
#include "snap/snap_address.h"
#include "image/image_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ormelin {

namespace {

bool is_web_address(const std::string& url) {
  const std::string scheme = url.substr(0, url.find(':'));
  return g_ascii_strcasecmp(scheme.c_str(), "http") == 0 || g_ascii_strcasecmp(scheme.c_str(), "https") == 0;
}

// What the options ask to be done to each page before its picture is taken.
PagePreparation page_preparation(const SnapOptions& options) {
  PagePreparation preparation;
  preparation.wait_for = options.wait_for;
  preparation.wait_until = options.wait_until;
  preparation.delay = std::chrono::milliseconds(options.delay_ms);
  preparation.scripts = options.javascript;
  preparation.hide = options.hide;
  preparation.still_motion = !options.animations;
  preparation.selector = options.selector;
  return preparation;
}

}  // namespace

SnapJob::SnapJob(const SnapOptions& options, SnapViewPool& views, std::function<void(const std::string&)> say,
                 std::function<void(const PageOutcome&)> done, std::function<void()> released)
    : m_options(options), m_say(std::move(say)), m_done(std::move(done)), m_released(std::move(released)),
      m_views(views), m_view(views.take()) {
  connect_view();
}

void SnapJob::disconnect_view() {
  for (auto& connection : m_view_signals) connection.disconnect();
  m_view_signals.clear();
}

void SnapJob::connect_view() {
  disconnect_view();
  WebBrowser& browser = m_view->browser();
  m_view_signals.push_back(browser.signal_load_failed().connect(sigc::mem_fun(*this, &SnapJob::on_load_failed)));
  // A view that waited may have outlived the engine's network process: its first load is lost
  // and goes through the new one when made again, once.
  m_view_signals.push_back(browser.signal_load_lost().connect([this](const std::string&) {
    if (!m_leaving && !m_reloaded) m_reload = true;
  }));
  m_view_signals.push_back(browser.signal_download_complete().connect(sigc::mem_fun(*this, &SnapJob::on_loaded)));
  m_view_signals.push_back(browser.signal_web_process_terminated().connect([this](const std::string& reason) {
    const std::string crashed = reason + " while loading " + m_options.url;
    if (m_capturing || m_leaving || !is_web_address(m_uri)) return finish(crashed, ViewAfter::end);
    // A web page that sends the engine to a local file has its process ended, as in a crash:
    // where the page leads tells which it was.
    disconnect_view();
    m_view->browser().where_address_leads(m_uri, [this, crashed](const std::string& location) {
      if (m_done_reported) return;
      if (location.rfind("file:", 0) == 0)
        return finish("the page " + m_options.url + " led to the local file " + location +
                          ", which was refused: a web page cannot open local files",
                      ViewAfter::end);
      finish(crashed, ViewAfter::end);
    });
  }));
  // Nobody is there to choose where a download goes: it is refused and the page goes on.
  m_view_signals.push_back(browser.signal_download_refused().connect([this](const std::string& address) {
    if (m_leaving) return;
    const std::string warning = "the page started a download, which was refused (nothing was saved): " + address;
    if (std::find(m_outcome.warnings.begin(), m_outcome.warnings.end(), warning) == m_outcome.warnings.end())
      m_outcome.warnings.push_back(warning);
  }));
  m_view_signals.push_back(browser.signal_load_refused().connect([this](const std::string& address) {
    if (m_leaving) return;
    finish("the page led to the local file " + address + ", which was refused: a web page cannot open local files");
  }));
  // A page its server refused is known as soon as the answer comes, whatever the page loads.
  m_view_signals.push_back(browser.signal_page_committed().connect([this](int status) {
    if (m_leaving || m_capturing) return;
    if (status >= 400) {
      // Its load is stopped now and ends at once; the view goes on only after that.
      m_status_error = "the server answered " + std::to_string(status) + " for " + m_options.url;
      m_abandoning = true;
      m_abandon.disconnect();
      return m_view->browser().stop();
    }
    // What the page still loads once --settle has passed (an image whose server never
    // answers) is given up, and the page is captured without it.
    m_abandon.disconnect();
    m_abandon = Glib::signal_timeout().connect(sigc::mem_fun(*this, &SnapJob::abandon_slow_requests),
                                               std::max(1, m_options.settle_seconds) * 1000);
  }));
}

SnapJob::~SnapJob() {
  m_page_left.disconnect();
  m_abandon.disconnect();
  m_load_start.disconnect();
  m_timeout.disconnect();
  disconnect_view();
  m_capture.reset();
  notify_callbacks();  // now, before the members the callbacks use go
}

void SnapJob::start() {
  // What can be refused without loading anything is refused at once, though from the main loop
  // like every other answer, not inside start().
  const SnapAddress address = resolve_snap_address(m_options.url);
  std::string refusal = address.error;
  if (!image_type_to_save(m_options.file, m_options.format)) refusal = unsupported_image_type_text(m_options.file);
  if (!refusal.empty()) {
    m_load_start = Glib::signal_idle().connect([this, refusal] {
      finish(refusal);
      return false;
    });
    return;
  }
  m_uri = address.uri;

  m_started = std::chrono::steady_clock::now();
  // One bound for the whole page: a page that keeps its process busy after loading cannot hold
  // the command beyond it.
  m_timeout = Glib::signal_timeout().connect_seconds(
      [this] {
        const std::string what = m_capturing ? "been captured" : "loaded";
        m_outcome.timed_out = true;
        finish("the page had not " + what + " after " + std::to_string(m_options.timeout_seconds) +
                   " seconds: " + m_options.url,
               ViewAfter::end);
        return false;
      },
      static_cast<unsigned>(m_options.timeout_seconds));
  // The view may come straight from the page before, whose end may still be on the stack: the
  // load starts from the main loop.
  m_load_start = Glib::signal_idle().connect([this] {
    load();
    return false;
  });
}

void SnapJob::load() {
  m_view->show();
  // The page before leaves first and what it stored is cleared (the pool began that when the
  // view came back). A page that does not let go within a moment keeps its view to itself:
  // this page takes another.
  m_leaving = true;
  m_view->make_ready(tied_to<bool>(*this, [this](bool ready) {
    if (m_done_reported) return;
    m_leaving = false;
    if (!ready) return replace_view();
    navigate();
  }));
}

void SnapJob::replace_view() {
  disconnect_view();
  // The view it replaces ends with its process now, and goes once its own call that told
  // this has returned.
  std::shared_ptr<SnapView> replaced(std::move(m_view));
  replaced->browser().terminate_web_process();
  Glib::signal_idle().connect_once([replaced] {});
  m_view = m_views.take();
  connect_view();
  load();
}

void SnapJob::navigate() {
  m_view->set_used();
  WebBrowser& browser = m_view->browser();
  if (m_options.cookies.empty()) return browser.navigate_with_headers(m_uri, m_options.headers);
  browser.set_cookies_for(m_uri, m_options.cookies, tied<std::string>([this](const std::string& error) {
    if (m_done_reported) return;
    if (!error.empty()) return finish(error);
    m_view->browser().navigate_with_headers(m_uri, m_options.headers);
  }));
}

bool SnapJob::abandon_slow_requests() {
  if (m_capturing || m_done_reported || m_leaving) return false;
  WebBrowser& browser = m_view->browser();
  if (!browser.is_loading()) return false;
  if (browser.main_resource_in_flight()) return true;  // the document itself is still coming in
  const auto slow = browser.requests_in_flight_addresses();
  std::string warning = "gave up on what the page was still loading after " + std::to_string(m_options.settle_seconds) +
                        " seconds (--settle)";
  if (!slow.empty()) {
    warning += ": " + slow.front();
    if (slow.size() > 1) warning += " and " + std::to_string(slow.size() - 1) + " more";
  }
  m_outcome.warnings.push_back(warning);
  m_abandoning = true;
  browser.stop();  // the load ends as cancelled; the page is captured as it stands
  return false;
}

void SnapJob::on_load_failed(const std::string& url, const std::string& error) {
  if (m_leaving) return;  // the page before, not this one
  if (m_reload) return;   // made again
  if (m_abandoning) return;  // stopped here, after --settle
  if (m_load_error.empty()) m_load_error = "cannot load " + url + ": " + error;
}

void SnapJob::on_loaded() {
  if (m_leaving) return;  // the page before, leaving
  if (m_capturing || m_done_reported) return;
  if (m_reload) {
    m_reload = false;
    m_reloaded = true;
    return navigate();
  }
  m_loaded = std::chrono::steady_clock::now();
  if (!m_status_error.empty()) return finish(m_status_error);
  if (!m_load_error.empty()) return finish(m_load_error);
  WebBrowser& browser = m_view->browser();
  if (const int status = browser.main_status_code(); status >= 400)
    return finish("the server answered " + std::to_string(status) + " for " + m_options.url);
  // The engine drops some addresses without a failure of their load (ports that browsers
  // refuse, such as 1 or 9): an http page that came with no answer at all was not loaded.
  if (is_web_address(m_options.url) && browser.main_status_code() == 0)
    return finish("cannot load " + m_options.url + ": no answer was received (browsers refuse some ports)");
  m_capturing = true;
  // The preparation is bound to the page as the capture is: a page that leaves (a script, a
  // meta refresh) while it is being prepared ends here, before any step acts on the next one.
  // The view is not trusted with another page while the one the page went to is loading.
  m_page_left = browser.signal_navigation_started().connect([this] { finish(kPageChangedMessage, ViewAfter::end); });
  // The scroll bars are hidden and the page prepared by scripts sent one behind the other,
  // without waiting for each answer: the page runs them in the order they came (none of them
  // waits for anything before the next), so the preparation acts on a page without scroll
  // bars, and only the answers' ways back overlap. The capture starts once both have answered.
  set_page_scrollbars(browser, false, false, tied<ScriptResult>([this](const ScriptResult& hidden) {
    if (m_done_reported) return;
    if (!hidden.ok) return finish("cannot prepare the page: " + hidden.error);
    m_scrollbars_hidden = true;
    if (m_prepared_box) capture(*m_prepared_box);
  }));
  // The waits end a moment before the page's own time bound, so that they can say what was
  // not there.
  PagePreparation preparation = page_preparation(m_options);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::seconds(m_options.timeout_seconds) - (std::chrono::steady_clock::now() - m_started));
  preparation.wait_limit = std::max(std::chrono::milliseconds(0), left - std::chrono::milliseconds(300));
  m_preparation = prepare_page(browser, preparation, tied<PreparedPage>([this](const PreparedPage& prepared) {
    if (m_done_reported) return;
    if (!prepared.ok) return finish(prepared.error);
    m_prepared_box = prepared.box;
    if (m_scrollbars_hidden) capture(prepared.box);
  }));
}

void SnapJob::capture(const std::optional<PixelBox>& box) {
  m_page_left.disconnect();  // the capture watches the page from here on
  m_prepared = std::chrono::steady_clock::now();
  CaptureOptions capture;
  capture.jpeg_quality = m_options.quality;
  capture.settle_limit = std::chrono::seconds(m_options.settle_seconds);
  capture.max_piece_bytes = max_piece_bytes_from_environment(capture.max_piece_bytes);
  capture.max_picture_bytes = m_options.max_picture_bytes;
  capture.type = m_options.format;
  capture.box = box;
  capture.max_height = m_options.max_height;
  capture.transparent = m_options.omit_background;
  // Once the engine has drawn the page, the view goes on to the next page while the file is
  // being written.
  capture.page_released = [this] {
    release_view(ViewAfter::reuse);
    if (m_released) m_released();
  };
  m_capture = capture_page(m_view->browser(), m_options.file, capture,
                           [this](const CaptureOutcome& outcome) { on_captured(outcome); });
}

void SnapJob::on_captured(const CaptureOutcome& outcome) {
  if (std::getenv("ORMELIN_SNAP_TIMINGS")) {
    using Seconds = std::chrono::duration<double>;
    char line[320];
    std::snprintf(line, sizeof line,
                  "timing load_seconds=%.3f prepare_seconds=%.3f settle_seconds=%.3f capture_seconds=%.3f "
                  "encode_seconds=%.3f check_seconds=%.4f pieces=%d width=%d height=%d",
                  Seconds(m_loaded - m_started).count(), Seconds(m_prepared - m_loaded).count(),
                  outcome.settle_seconds, outcome.capture_seconds, outcome.encode_seconds, outcome.check_seconds,
                  outcome.pieces,
                  outcome.width, outcome.height);
    m_say(line);
  }
  if (outcome.ok && outcome.kept_growing)
    m_outcome.warnings.push_back("the page kept growing as it was scrolled (endless scrolling); captured as it "
                                 "stood when loading more was stopped");
  else if (outcome.ok && outcome.settle_timed_out)
    m_outcome.warnings.push_back("the page had not settled after " + std::to_string(m_options.settle_seconds) +
                                 " seconds; captured as it stood");
  if (outcome.ok && !outcome.failed_fonts.empty()) {
    std::string families;
    for (const auto& family : outcome.failed_fonts) families += (families.empty() ? "\"" : ", \"") + one_line(family) + "\"";
    const bool several = outcome.failed_fonts.size() > 1;
    m_outcome.warnings.push_back(std::string(several ? "the page's fonts " : "the page's font ") + families +
                                 (several ? " were not loaded; their text is" : " was not loaded; its text is") +
                                 " drawn in another font");
  }
  if (outcome.ok && outcome.cut)
    m_outcome.warnings.push_back("the picture was cut at " + std::to_string(m_options.max_height) +
                                 " pixels (--max-height)");
  m_outcome.width = outcome.width;
  m_outcome.height = outcome.height;
  m_outcome.too_large = outcome.too_large;
  finish(outcome.ok ? std::string() : outcome.error);
}

void SnapJob::finish(const std::string& error, ViewAfter after) {
  if (m_done_reported) return;
  m_done_reported = true;
  m_page_left.disconnect();
  m_abandon.disconnect();
  m_load_start.disconnect();
  m_timeout.disconnect();
  m_capture.reset();  // an unfinished capture removes its file now
  release_view(after);
  m_outcome.ok = error.empty();
  m_outcome.error = error;
  m_done(m_outcome);
}

// A view whose page ended as pages do serves the next page; any other is ended with its
// process (now, not when this job is deleted) and goes with this job.
void SnapJob::release_view(ViewAfter after) {
  if (!m_view || m_view_released) return;
  m_view_released = true;
  disconnect_view();
  if (after == ViewAfter::reuse && m_view->browser().web_process_responsive())
    m_views.give_back(std::move(m_view));
  else
    m_view->browser().terminate_web_process();
}

}  // namespace ormelin
