#include "serve/engine/serve_service.h"
#include "serve/engine/service_request.h"

#include "serve/client_check.h"
#include "serve/request_body.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <sys/socket.h>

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
  m_signals.disconnect_all();  // the held messages' "finished"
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

// --- Requests (the queue and the views are capture_queue.cpp's) ---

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
  m_signals.connect(message, "finished", G_CALLBACK(on_finished), this);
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
  self->m_signals.disconnect(message);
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

}  // namespace ormelin
