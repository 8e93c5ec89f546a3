#include "serve/engine/serve_service.h"

#include "rules/address_for_log.h"
#include "serve/client_check.h"
#include "serve/request_body.h"
#include "snap/engine/selector_check.h"
#include "snap/engine/snap_job.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace ormelin {

namespace {

constexpr gsize kMaxBody = 1 << 20;
constexpr const char* kBodyKey = "ormelin-body";
constexpr const char* kTooLargeKey = "ormelin-body-too-large";
constexpr const char* kUnsentBodyWaitKey = "ormelin-unsent-body-wait";
// How long a refused request's body may take to arrive (it is dropped as it comes).
constexpr unsigned kUnsentBodyWaitMs = 2000;

std::string json_text(JsonNode* root) {
  const Owned<JsonNode, json_node_unref> owned_root(root);
  const auto generator = adopt(json_generator_new());
  json_generator_set_root(generator.get(), root);
  return take_string(json_generator_to_data(generator.get(), nullptr));
}

std::string error_json(const std::string& error) {
  const auto owner = adopt(json_builder_new());
  JsonBuilder* builder = owner.get();
  json_builder_begin_object(builder);
  json_builder_set_member_name(builder, "error");
  json_builder_add_string_value(builder, error.c_str());
  json_builder_end_object(builder);
  return json_text(json_builder_get_root(builder));
}

std::string content_type_of(const std::string& format) {
  return format == "jpg" ? "image/jpeg" : format == "bmp" ? "image/bmp" : "image/png";
}

// Compares in a time that depends on the token's length only, never on where they differ.
bool same_token(const std::string& given, const std::string& token) {
  unsigned difference = given.size() != token.size();
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(token[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
  return difference == 0;
}


void on_got_chunk(SoupServerMessage* message, GBytes* chunk, gpointer) {
  auto* body = static_cast<std::string*>(g_object_get_data(G_OBJECT(message), kBodyKey));
  if (!body || g_object_get_data(G_OBJECT(message), kTooLargeKey)) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (body->size() + size > kMaxBody) {
    g_object_set_data(G_OBJECT(message), kTooLargeKey, GINT_TO_POINTER(1));
    std::string().swap(*body);
    return;
  }
  body->append(data, size);
}

}  // namespace

// One capture asked for: waiting for a view, or being captured.
struct CaptureService::Request {
  SoupServerMessage* message = nullptr;  // referenced while held
  SnapOptions options;
  std::string file;
  std::unique_ptr<SelectorCheck> check;  // the request's selectors, asked of the engine first
  std::unique_ptr<SnapJob> job;
  Pool* pool = nullptr;
  std::chrono::steady_clock::time_point started;
  bool answered = false;  // a response has been given (or the client went away)
  GSource* hang_up = nullptr;  // watches the client's connection while the answer waits

  ~Request() { stop_watching(); }
  void stop_watching() {
    if (!hang_up) return;
    g_source_destroy(hang_up);
    g_source_unref(hang_up);
    hang_up = nullptr;
  }
};

CaptureService::CaptureService(ServeSettings settings, ServeWorkerStart worker,
                               std::function<void(const std::string&)> say, std::function<void()> quit)
    : m_settings(std::move(settings)), m_worker(std::move(worker)), m_say(std::move(say)), m_quit(std::move(quit)) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  m_jobs = m_settings.defaults.jobs > 0 ? static_cast<std::size_t>(m_settings.defaults.jobs) : cores;
}

CaptureService::~CaptureService() {
  // The jobs and views first: they refer to the pools and to this service.
  m_waiting.clear();
  for (auto& request : m_running) request->job.reset();
  m_running.clear();
  m_pools.clear();
  for (auto& [message, held] : m_held) g_signal_handlers_disconnect_by_data(message, this);
  m_held.clear();
  if (m_server) soup_server_disconnect(m_server.get());
  m_server.reset();
  m_write_bound.disconnect();
}

std::string CaptureService::start() {
  m_folder = m_worker.folder;
  if (m_settings.allow_private) return listen();
  m_egress = std::make_unique<EgressProxy>(m_settings.policy);
  if (std::string error = m_egress->start(); !error.empty()) return error;
  // Pages' own requests are kept off private addresses from the first request on.
  m_request_filter.prepare(m_folder, m_settings.policy, [this](const std::string& error) {
    std::string text = error.empty() ? listen() : "cannot prepare the rules for private addresses: " + error;
    if (text.empty()) return;
    m_say(text);
    m_failed = true;
    m_quit();
  });
  return {};
}

// Answers on the socket the command bound, and tells the command so.
std::string CaptureService::listen() {
  ErrorHolder error;
  m_server = adopt(soup_server_new("server-header", "ormelin-snap", nullptr));
  SoupServer* server = m_server.get();
  m_connection_guard = std::make_unique<ConnectionGuard>(server, ConnectionGuard::Bounds{});
  soup_server_add_early_handler(server, "/capture", on_early, this, nullptr);
  soup_server_add_early_handler(server, nullptr, on_early, this, nullptr);
  // A path's early and normal handlers are one entry: /capture has both.
  soup_server_add_handler(server, "/capture", on_request, this, nullptr);
  soup_server_add_handler(server, nullptr, on_request, this, nullptr);
  const auto socket = adopt(g_socket_new_from_fd(m_worker.listen_fd, error.out()));
  if (!socket || !soup_server_listen_socket(server, socket.get(), static_cast<SoupServerListenOptions>(0), error.out()))
    return "cannot answer on " + m_settings.host + ":" + std::to_string(m_settings.port) + ": " + error.message();
  report_serve_worker_ready(m_worker);
  return {};
}

void CaptureService::stop() {
  if (m_stopping) {
    // Asked again: the captures under way end now.
    std::vector<SnapJob*> jobs;
    std::vector<Request*> checking;
    for (auto& request : m_running)
      if (request->job) jobs.push_back(request->job.get());
      else if (request->check) checking.push_back(request.get());
    for (SnapJob* job : jobs) job->interrupt();
    for (Request* request : checking) {
      request->check.reset();
      if (!request->answered) answer_error(request->message, SOUP_STATUS_SERVICE_UNAVAILABLE, "the service is stopping", "unavailable");
      end_request(request);
    }
    quit_when_idle();
    return;
  }
  m_stopping = true;
  m_say("stopping: " + std::to_string(m_running.size()) + " captures under way, " +
        std::to_string(m_waiting.size()) + " waiting answered 503");
  auto waiting = std::move(m_waiting);
  m_waiting.clear();
  for (auto& request : waiting)
    if (!request->answered) answer_error(request->message, SOUP_STATUS_SERVICE_UNAVAILABLE, "the service is stopping", "unavailable");
  quit_when_idle();
}

void CaptureService::quit_when_idle() {
  if (!m_stopping || m_quit_sent || !m_running.empty()) return;
  for (const auto& [message, held] : m_held)
    if (!held.request->answered) return;
  // Answers still being written hold the loop until their "finished", for a while: a client
  // that stopped reading does not hold the service.
  if (!m_held.empty()) {
    if (!m_write_bound.connected())
      m_write_bound = Glib::signal_timeout().connect_seconds(
          [this] {
            m_held_expired = true;
            quit_when_idle();
            return false;
          },
          kWriteBoundSeconds);
    if (!m_held_expired) return;
  }
  m_quit_sent = true;
  m_write_bound.disconnect();
  Glib::signal_idle().connect_once(m_quit);
}

// --- Requests ---

// The server reads a request's body before it sends the answer, even one settled from the
// headers. A client that sends none (headers only, or a trickle) gets its answer all the same:
// after a short wait the answer is written to the connection here, which is then shut, and
// the server, whose read fails, drops it.
void CaptureService::answer_without_body(SoupServerMessage* message) {
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
  const unsigned status = soup_server_message_get_status(message);
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  const BytesRef text(soup_message_body_flatten(body));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) +
                             "\r\nConnection: close\r\n\r\n" + std::string(data ? data : "", size);
  // The wait ends with the message (tied to it): the callback never sees a message that has gone.
  auto* wait = new sigc::connection(Glib::signal_timeout().connect(
      [message, answer] {
        if (GSocket* socket = soup_server_message_get_socket(message)) {
          g_socket_send(socket, answer.data(), answer.size(), nullptr, nullptr);
          g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        }
        return false;
      },
      kUnsentBodyWaitMs));
  g_object_set_data_full(G_OBJECT(message), kUnsentBodyWaitKey, wait, [](gpointer data) {
    auto* connection = static_cast<sigc::connection*>(data);
    connection->disconnect();
    delete connection;
  });
}

// Every request is judged from its headers, before its body is read: one refused here is
// answered at once, and no handler runs for it.
void CaptureService::on_early(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto* self = static_cast<CaptureService*>(data);
  const std::string route = path;
  const std::string method = soup_server_message_get_method(message);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const ClientRefusal refusal = check_client(
      method, route,
      [headers](const char* name) -> std::optional<std::string> {
        const char* value = soup_message_headers_get_list(headers, name);
        return value ? std::optional<std::string>(value) : std::nullopt;
      },
      !self->m_settings.token.empty());
  // No body is kept whole in memory: /capture's is read up to its bound below, any other dropped.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  if (refusal.status) {
    self->answer_error(message, refusal.status, refusal.error, refusal.kind.c_str());
    return answer_without_body(message);
  }
  if (route != "/health" && !self->authorized(message)) return answer_without_body(message);
  if (route != "/capture" || method != "POST") return;
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > static_cast<goffset>(kMaxBody)) {
    g_object_set_data(G_OBJECT(message), kTooLargeKey, GINT_TO_POINTER(1));
  }
  // The body is kept here, up to its bound, instead of wholly in the message.
  g_object_set_data_full(G_OBJECT(message), kBodyKey, new std::string,
                         [](gpointer body) { delete static_cast<std::string*>(body); });
  g_signal_connect(message, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
}

void CaptureService::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                                gpointer data) {
  auto* self = static_cast<CaptureService*>(data);
  const std::string route = path;
  const std::string method = soup_server_message_get_method(message);
  if (route != "/capture" && route != "/health" && route != "/metrics")
    return self->answer_error(message, SOUP_STATUS_NOT_FOUND, "no such path: " + route, "bad_request");
  // Who may ask was settled by on_early, from the headers.
  if (route == "/health") return self->health(message);
  if (route == "/metrics") return self->metrics(message);
  if (method == "GET") {
    const JsonObjectRef fields = query_fields(query);
    return self->capture(message, fields.get());
  }
  if (method != "POST") {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, POST");
    return self->answer_error(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "/capture takes GET or POST", "bad_request");
  }
  if (g_object_get_data(G_OBJECT(message), kTooLargeKey))
    return self->answer_error(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "the request's body is over 1 MiB", "too_large");
  const auto* body = static_cast<std::string*>(g_object_get_data(G_OBJECT(message), kBodyKey));
  const RequestBody read = read_request_body(body);
  if (!read.fields) return self->answer_error(message, SOUP_STATUS_BAD_REQUEST, read.error, "bad_request");
  self->capture(message, read.fields.get());
}

bool CaptureService::authorized(SoupServerMessage* message) {
  if (m_settings.token.empty()) return true;
  const char* given = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization");
  const std::string text = given ? given : "";
  const std::string scheme = "Bearer ";
  if (text.size() > scheme.size() && g_ascii_strncasecmp(text.c_str(), scheme.c_str(), scheme.size()) == 0 &&
      same_token(text.substr(scheme.size()), m_settings.token))
    return true;
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "WWW-Authenticate",
                               "Bearer realm=\"ormelin-snap\"");
  answer_error(message, SOUP_STATUS_UNAUTHORIZED, "this service needs its token (Authorization: Bearer ...)",
               "unauthorized");
  return false;
}

void CaptureService::capture(SoupServerMessage* message, JsonObject* fields) {
  if (m_stopping) return answer_error(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "the service is stopping", "unavailable");
  CaptureRequest parsed = capture_request(fields, m_settings);
  if (!parsed.options) return answer_error(message, SOUP_STATUS_BAD_REQUEST, parsed.error, "bad_request");
  if (m_running.size() >= m_jobs && m_waiting.size() >= static_cast<std::size_t>(m_settings.queue)) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After", "1");
    return answer_error(message, 429, "the queue is full (" + std::to_string(m_settings.queue) + " waiting); try again",
                        "queue_full");
  }
  auto request = std::make_shared<Request>();
  request->message = message;
  request->options = std::move(*parsed.options);
  hold(message, *request);
  m_held[message] = Held{add_ref(message), request};
  m_waiting.push_back(request);
  start_more();
}

void CaptureService::hold(SoupServerMessage* message, Request& request) {
  soup_server_message_pause(message);
  g_signal_connect(message, "finished", G_CALLBACK(on_finished), this);
  // While the message waits nothing reads its connection, so a client that gives up would go
  // unnoticed until its answer is written: its connection is watched meanwhile.
  if (GSocket* socket = soup_server_message_get_socket(message)) {
    request.hang_up = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(request.hang_up, G_SOURCE_FUNC(on_connection_event), new Watch{this, message},
                          [](gpointer watch) { delete static_cast<Watch*>(watch); });
    g_source_attach(request.hang_up, nullptr);
  }
}

gboolean CaptureService::on_connection_event(GSocket* socket, GIOCondition, gpointer data) {
  const auto* watch = static_cast<Watch*>(data);
  char byte = 0;
  const ssize_t got = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  // Bytes: the client sent its next request ahead, and still waits for this one.
  if (got > 0) return G_SOURCE_REMOVE;
  watch->service->client_gone(watch->message);
  return G_SOURCE_REMOVE;
}

// Nobody waits for this capture any more: it is not started, or ended now.
void CaptureService::client_gone(SoupServerMessage* message) {
  const auto found = m_held.find(message);
  if (found == m_held.end() || found->second.request->answered) return;
  const std::shared_ptr<Request> request = found->second.request;
  request->answered = true;
  m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), request), m_waiting.end());
  if (request->job) request->job->interrupt();
  // The message ends as libsoup finds its connection closed.
  soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
  soup_server_message_unpause(message);
  quit_when_idle();
}

// The answer has been written, or the connection ended before it.
void CaptureService::on_finished(SoupServerMessage* message, gpointer data) {
  auto* self = static_cast<CaptureService*>(data);
  const auto found = self->m_held.find(message);
  if (found == self->m_held.end()) return;
  const std::shared_ptr<Request> request = found->second.request;
  request->stop_watching();
  if (!request->answered) {
    request->answered = true;
    self->m_waiting.erase(std::remove(self->m_waiting.begin(), self->m_waiting.end(), request), self->m_waiting.end());
    if (request->job) request->job->interrupt();
  }
  g_signal_handlers_disconnect_by_data(message, self);
  self->m_held.erase(message);
  self->quit_when_idle();
}

void CaptureService::answer(SoupServerMessage* message, unsigned status, const std::string& content_type,
                            std::string body) {
  const BytesRef bytes(g_bytes_new(body.data(), body.size()));
  answer(message, status, content_type, bytes.get());
}

void CaptureService::answer(SoupServerMessage* message, unsigned status, const std::string& content_type,
                            GBytes* body) {
  soup_server_message_set_status(message, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type",
                               content_type.c_str());
  SoupMessageBody* response = soup_server_message_get_response_body(message);
  soup_message_body_truncate(response);
  soup_message_body_append_bytes(response, body);
  soup_message_body_complete(response);
  const auto held = m_held.find(message);
  if (held != m_held.end()) {
    held->second.request->answered = true;
    held->second.request->stop_watching();
    soup_server_message_unpause(message);
  }
}

void CaptureService::answer_error(SoupServerMessage* message, unsigned status, const std::string& error,
                                  const char* kind) {
  m_metrics.count_failure(kind);
  if (status == SOUP_STATUS_SERVICE_UNAVAILABLE)
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After", "5");
  answer(message, status, "application/json", error_json(error));
}

void CaptureService::health(SoupServerMessage* message) {
  const auto owner = adopt(json_builder_new());
  JsonBuilder* builder = owner.get();
  json_builder_begin_object(builder);
  json_builder_set_member_name(builder, "status");
  json_builder_add_string_value(builder, m_stopping ? "stopping" : "ok");
  json_builder_set_member_name(builder, "running");
  json_builder_add_int_value(builder, static_cast<gint64>(m_running.size()));
  json_builder_set_member_name(builder, "queued");
  json_builder_add_int_value(builder, static_cast<gint64>(m_waiting.size()));
  json_builder_set_member_name(builder, "views");
  json_builder_add_int_value(builder, static_cast<gint64>(views()));
  json_builder_end_object(builder);
  JsonNode* root = json_builder_get_root(builder);
  if (m_stopping)
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After", "5");
  answer(message, m_stopping ? SOUP_STATUS_SERVICE_UNAVAILABLE : SOUP_STATUS_OK, "application/json", json_text(root));
}

void CaptureService::metrics(SoupServerMessage* message) {
  const ServiceGauges gauges{m_waiting.size(), m_running.size(), views(), m_connection_guard->open_connections()};
  answer(message, SOUP_STATUS_OK, "text/plain; version=0.0.4", m_metrics.text(gauges));
}

// --- Captures ---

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
