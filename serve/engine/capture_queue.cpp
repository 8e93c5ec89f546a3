// The capture service's queue and its views: a request waits for its turn, borrows a view of
// its size from a pool, runs as a page job and ends with its picture or its error. The HTTP
// side, which takes the requests and writes the answers, is serve_service.cpp.
#include "serve/engine/serve_service.h"
#include "serve/engine/service_request.h"

#include "rules/address_for_log.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>

namespace ormelin {

namespace {

std::string content_type_of(const std::string& format) {
  return format == "jpg" ? "image/jpeg" : format == "bmp" ? "image/bmp" : "image/png";
}

}  // namespace


void CaptureService::start_more() {
  while (!m_stopping && m_running.size() < m_jobs && !m_waiting.empty()) {
    auto request = m_waiting.front();
    m_waiting.pop_front();
    m_running.push_back(request);
    start_job(request);
  }
}

CaptureService::Pool& CaptureService::pool_for(const SnapOptions& options) {
  char zoom[32];
  std::snprintf(zoom, sizeof zoom, "%.6f", options.scale);
  const std::string key = std::to_string(options.width) + "x" + std::to_string(options.height) + "@" + zoom +
                          (options.omit_background ? " transparent " : " ") + options.user_agent;
  Pool& pool = m_pools[key];
  if (!pool.views) {
    pool.views = std::make_unique<SnapViewPool>(options);
    if (!m_settings.allow_private)
      pool.views->set_view_setup([this](WebBrowser& browser) {
        guard_addresses(browser, m_settings.policy, [this, &browser](const std::string& uri, const std::string& reason) {
          on_refused(browser, uri, reason);
        });
        send_through_proxy(browser, m_egress->uri());
      });
  }
  pool.used = std::chrono::steady_clock::now();
  return pool;
}

// Views made for other sizes and agents go once more of them wait than pages can run at once.
void CaptureService::trim_pools() {
  while (true) {
    std::size_t waiting = 0;
    for (const auto& [key, pool] : m_pools) waiting += pool.views->waiting();
    if (waiting <= m_jobs) return;
    auto oldest = m_pools.end();
    for (auto it = m_pools.begin(); it != m_pools.end(); ++it)
      if (it->second.users == 0 && (oldest == m_pools.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == m_pools.end()) return;
    m_pools.erase(oldest);
  }
}

std::size_t CaptureService::views() const {
  std::size_t count = 0;
  for (const auto& [key, pool] : m_pools) count += pool.views->waiting();
  for (const auto& request : m_running)
    if (request->job) ++count;
  return count;
}

void CaptureService::start_job(const std::shared_ptr<Request>& request) {
  SnapOptions page = request->options;
  // The view draws at the display's scale; the page zoom makes up the rest.
  page.scale = request->options.scale / snap_scale(m_settings.defaults.scale).display;
  request->file = m_folder + "/" + std::to_string(++m_next_id) + "." + page.format;
  page.file = request->file;
  Pool& pool = pool_for(page);
  ++pool.users;
  request->pool = &pool;
  request->started = std::chrono::steady_clock::now();
  if (!SelectorCheck::needed(page)) return start_capture(*request, page);
  // A selector the engine cannot parse is the request's mistake: 400 before any page loads.
  Request* raw = request.get();
  request->check = std::make_unique<SelectorCheck>(page, *pool.views, [this, raw, page](const std::string& error) {
    // The check is still on the stack of its own report: it goes once that has returned.
    SelectorCheck* checked = raw->check.release();
    Glib::signal_idle().connect_once([checked] { delete checked; });
    if (raw->answered) return end_request(raw);  // the client went away meanwhile
    if (error.empty()) return start_capture(*raw, page);
    answer_error(raw->message, SOUP_STATUS_BAD_REQUEST, error, "bad_request");
    if (!m_settings.defaults.quiet) m_say(address_for_log(raw->options.url) + ": " + text_for_log(error, raw->options.url));
    end_request(raw);
  });
}

void CaptureService::start_capture(Request& request, const SnapOptions& page) {
  Request* raw = &request;
  request.job = std::make_unique<SnapJob>(page, *request.pool->views, m_say,
                                          [this, raw](const PageOutcome& outcome) { on_job_done(raw, outcome); });
  request.job->start();
}

// A request that ends without a capture: its place and its pool's count are given back.
void CaptureService::end_request(Request* raw) {
  const auto found = std::find_if(m_running.begin(), m_running.end(), [raw](const auto& r) { return r.get() == raw; });
  if (found == m_running.end()) return;
  const std::shared_ptr<Request> request = *found;
  m_running.erase(found);
  --request->pool->users;
  request->pool = nullptr;
  trim_pools();
  start_more();
  quit_when_idle();
}

void CaptureService::on_job_done(Request* raw, const PageOutcome& outcome) {
  const bool ok = outcome.ok;
  const auto found = std::find_if(m_running.begin(), m_running.end(), [raw](const auto& r) { return r.get() == raw; });
  if (found == m_running.end()) return;
  const std::shared_ptr<Request> request = *found;
  // The picture's file is the service's own, which the client never named.
  std::string error = outcome.error;
  const std::string named = "\"" + request->file + "\"";
  for (auto at = error.find(named); at != std::string::npos; at = error.find(named, at))
    error.replace(at, named.size(), "the picture");
  m_running.erase(found);
  --request->pool->users;
  request->pool = nullptr;
  // The job is still on the stack of its own report: it goes once that has returned.
  SnapJob* finished = request->job.release();
  Glib::signal_idle().connect_once([finished] { delete finished; });

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - request->started).count();
  const std::string url = request->options.url;
  if (request->answered) {
    g_remove(request->file.c_str());
  } else if (ok) {
    // The picture goes out from the file's pages as the encoder left them, never copied into
    // this process's memory (it may be hundreds of megabytes); the mapping outlives the name.
    ErrorHolder read_error;
    GMappedFile* mapped = g_mapped_file_new(request->file.c_str(), FALSE, read_error.out());
    const BytesRef bytes(mapped ? g_mapped_file_get_bytes(mapped) : nullptr);
    if (mapped) g_mapped_file_unref(mapped);
    if (!bytes) {
      const std::string text = "cannot read the picture back: " + read_error.message();
      answer_error(request->message, SOUP_STATUS_INTERNAL_SERVER_ERROR, text, "page");
    } else {
      SoupMessageHeaders* headers = soup_server_message_get_response_headers(request->message);
      const std::string width = std::to_string(outcome.width), height = std::to_string(outcome.height);
      soup_message_headers_replace(headers, "Ormelin-Width", width.c_str());
      soup_message_headers_replace(headers, "Ormelin-Height", height.c_str());
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", seconds);
      soup_message_headers_replace(headers, "Ormelin-Seconds", text);
      for (const auto& warning : outcome.warnings) soup_message_headers_append(headers, "Ormelin-Warning", warning.c_str());
      m_metrics.count_capture(seconds);
      answer(request->message, SOUP_STATUS_OK, content_type_of(request->options.format), bytes.get());
      if (!m_settings.defaults.quiet) m_say("ok " + address_for_log(url) + " " + width + "x" + height + " " + text);
    }
    g_remove(request->file.c_str());
  } else {
    const bool timed_out = outcome.timed_out;
    const bool stopped = m_stopping && error == "interrupted";
    if (stopped)
      answer_error(request->message, SOUP_STATUS_SERVICE_UNAVAILABLE, "the service is stopping", "unavailable");
    else if (outcome.too_large)
      answer_error(request->message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, error, "too_large");
    else if (timed_out)
      answer_error(request->message, SOUP_STATUS_GATEWAY_TIMEOUT, error, "timeout");
    else
      answer_error(request->message, 422, error, "page");
    if (!m_settings.defaults.quiet) m_say(address_for_log(url) + ": " + text_for_log(error, url));
  }
  trim_pools();
  start_more();
  quit_when_idle();
}

// A navigation of a page went where pages may not: the page fails with the reason. A refused
// redirect or frame ends with the load it was part of; a refused first navigation starts no
// load at all, so an empty one ends it. (A frame refused once the page has loaded is left out
// of the picture: the page has no load left to fail.)
void CaptureService::on_refused(WebBrowser& browser, const std::string& uri, const std::string& reason) {
  browser.signal_load_failed().emit(
      uri, "refused: " + reason + " (the service loads these only when started with --allow-private)");
  const std::string shown = browser.location_url();
  if (!browser.is_loading() && (shown.empty() || shown == "about:blank")) browser.navigate("about:blank");
}

}  // namespace ormelin
