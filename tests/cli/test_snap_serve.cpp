// ormelin-snap serve as its clients see it: a real HTTP client against the service process, the
// pages on the tests' own server, and ormelin-snap --server writing files as a local run does.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <regex>
#include <sstream>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

namespace ormelin::testing {

namespace {

struct Answer {
  bool done = false;
  unsigned status = 0;
  std::string body;
  std::string content_type;
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// A page whose web process is busy for good.
const char* const kHangingPage = "<body>held<script>for (;;) {}</script></body>";

}  // namespace

// One `ormelin-snap serve` process on a free loopback port, its standard error read as it
// comes; it is killed, if still running, when this goes.
class ServiceProcess {
public:
  ServiceProcess() = default;
  ~ServiceProcess() { stop(SIGKILL); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts it with `arguments`; false when it did not come to listen. With a `launcher`
  // (systemd-socket-activate and its options), that starts it instead, on the first
  // connection: start() waits only for the launcher's socket.
  bool start(std::vector<std::string> arguments, std::vector<std::string> launcher = {}) {
    static int started = 0;
    arguments.insert(arguments.begin(), {ORMELIN_SNAP_PATH, "serve", "--listen", "127.0.0.1:0"});
    arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    marker = std::to_string(getpid()) + "-" + std::to_string(++started);
    gchar** environment = g_environ_setenv(g_get_environ(), "ORMELIN_TEST_RUN", marker.c_str(), TRUE);
    gint error_fd = -1;
    const bool spawned = g_spawn_async_with_pipes(nullptr, argv.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                                  nullptr, nullptr, &pid, nullptr, nullptr, &error_fd, nullptr);
    g_strfreev(environment);
    if (!spawned) return false;
    m_state = std::make_shared<State>();
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
          auto* state = static_cast<std::shared_ptr<State>*>(data);
          (*state)->status = status;
          (*state)->exited = true;
          g_spawn_close_pid(child);
          delete state;
        },
        new std::shared_ptr<State>(m_state));
    m_errors = g_io_channel_unix_new(error_fd);
    g_io_channel_set_close_on_unref(m_errors, TRUE);
    g_io_channel_set_flags(m_errors, G_IO_FLAG_NONBLOCK, nullptr);
    if (!launcher.empty())
      return pump_until([&] { return (read_errors(), errors.find("Listening on ") != std::string::npos) || exited(); },
                        60000) &&
             !exited();
    const std::regex listening("listening on (http://127\\.0\\.0\\.1:[0-9]+)");
    std::smatch match;
    pump_until([&] { return (read_errors(), std::regex_search(errors, match, listening)) || exited(); }, 60000);
    if (!std::regex_search(errors, match, listening)) return false;
    base = match[1];
    return true;
  }

  void read_errors() {
    if (!m_errors) return;
    gchar buffer[4096];
    gsize got = 0;
    while (g_io_channel_read_chars(m_errors, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL && got > 0)
      errors.append(buffer, got);
  }

  bool exited() const { return !m_state || m_state->exited; }

  // Signals it (0: only waits) and waits for it to exit; its exit status, -1 when it did not
  // exit or was killed by a signal.
  int stop(int signal_number, int timeout_ms = 60000) {
    if (!m_state) return -1;
    if (!m_state->exited && signal_number) kill(pid, signal_number);
    pump_until([&] { return read_errors(), m_state->exited; }, timeout_ms);
    if (m_errors && m_state->exited) {
      g_io_channel_unref(m_errors);
      m_errors = nullptr;
    }
    return m_state->exited && WIFEXITED(m_state->status) ? WEXITSTATUS(m_state->status) : -1;
  }

  GPid pid = 0;
  std::string base;    // http://127.0.0.1:PORT
  std::string marker;  // ORMELIN_TEST_RUN of it and every process it starts
  std::string errors;  // what it wrote to standard error so far

private:
  struct State {
    bool exited = false;
    int status = 0;
  };
  std::shared_ptr<State> m_state;
  GIOChannel* m_errors = nullptr;
};

class SnapServeTest : public ::testing::Test {
protected:
  SnapServeTest() : m_session(soup_session_new_with_options("max-conns-per-host", 32, "timeout", 120u, nullptr)) {}
  ~SnapServeTest() override {
    m_service.reset();
    g_object_unref(m_session);
  }

  // Starts the test's service (after stopping the one before).
  bool start_service(std::vector<std::string> arguments) {
    m_service = std::make_unique<ServiceProcess>();
    const bool started = m_service->start(std::move(arguments));
    m_base = m_service->base;
    m_pid = m_service->pid;
    m_marker = m_service->marker;
    return started;
  }

  int stop_service(int signal_number) { return m_service ? m_service->stop(signal_number) : -1; }
  std::string service_errors() const { return m_service ? m_service->errors : std::string(); }

  // Sends a request without waiting for its answer.
  std::shared_ptr<Answer> send(const std::string& method, const std::string& path, const std::string& body = {},
                               const std::string& token = {}) {
    auto answer = std::make_shared<Answer>();
    SoupMessage* message = soup_message_new(method.c_str(), (m_base + path).c_str());
    if (!body.empty()) {
      GBytes* bytes = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(message, "application/json", bytes);
      g_bytes_unref(bytes);
    }
    if (!token.empty())
      soup_message_headers_replace(soup_message_get_request_headers(message), "Authorization",
                                   ("Bearer " + token).c_str());
    struct Call {
      std::shared_ptr<Answer> answer;
      SoupMessage* message;
    };
    soup_session_send_and_read_async(
        m_session, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* session, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(session), result, nullptr);
          Answer& answer = *call->answer;
          answer.status = soup_message_get_status(call->message);
          if (bytes) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            answer.body.assign(data, size);
            g_bytes_unref(bytes);
          }
          SoupMessageHeaders* headers = soup_message_get_response_headers(call->message);
          if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) answer.content_type = type;
          soup_message_headers_foreach(
              headers,
              [](const char* name, const char* value, gpointer all) {
                static_cast<std::multimap<std::string, std::string>*>(all)->emplace(name, value);
              },
              &answer.headers);
          answer.done = true;
          g_object_unref(call->message);
        },
        new Call{answer, message});
    return answer;
  }

  Answer wait(const std::shared_ptr<Answer>& answer, int timeout_ms = 90000) {
    pump_until([&] { return answer->done; }, timeout_ms);
    return *answer;
  }

  Answer request(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& token = {}) {
    return wait(send(method, path, body, token));
  }

  Answer capture(const std::string& json, const std::string& token = {}) { return request("POST", "/capture", json, token); }

  // Waits until /health says `running` captures are under way.
  bool running(int count, int timeout_ms = 60000) {
    return pump_until(
        [&] {
          const Answer health = request("GET", "/health");
          return health.body.find("\"running\":" + std::to_string(count)) != std::string::npos;
        },
        timeout_ms);
  }

  // The page processes below the service.
  std::set<long> web_processes() const {
    std::map<long, long> parents;
    std::map<long, std::string> stats;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      stats[std::stol(name)] = text;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      long parent = 0;
      fields >> state >> parent;
      parents[std::stol(name)] = parent;
    }
    std::set<long> found;
    for (const auto& [pid, text] : stats) {
      if (text.find("(WebKitWebProces") == std::string::npos) continue;
      long above = parents[pid];
      for (int depth = 0; above > 1 && above != m_pid && depth < 32; ++depth) above = parents[above];
      if (above == m_pid) found.insert(pid);
    }
    return found;
  }

  RgbImage picture(const Answer& answer, const std::string& name) {
    std::ofstream(path(name), std::ios::binary) << answer.body;
    return read_image(path(name));
  }

  std::string path(const std::string& name) const { return m_folder.file(name); }
  std::string page(const std::string& route) const { return "\"" + m_server.url(route) + "\""; }

  TestServer m_server;
  TestFolder m_folder;
  SoupSession* m_session;
  std::unique_ptr<ServiceProcess> m_service;
  std::string m_base;    // the service's address, where requests go
  GPid m_pid = 0;
  std::string m_marker;
};

// The service's own command line: what it refuses before starting anything, the rule that
// only loopback goes without a token among them.
TEST_F(SnapServeTest, CommandLineRefusals) {
  std::ofstream(path("empty-token")) << "\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--listen", "0.0.0.0:8480"}, "listening on 0.0.0.0, which is not a loopback address, needs --token-file"},
      {{"--listen", "[::]:8480"}, "listening on ::, which is not a loopback address, needs --token-file"},
      {{"--listen", "example.org:80"}, "--listen takes HOST:PORT with HOST an IP address, not \"example.org:80\""},
      {{"--listen", "127.0.0.1:70000"}, "--listen takes HOST:PORT with HOST an IP address, not \"127.0.0.1:70000\""},
      {{"--queue", "-1"}, "--queue takes a whole number from 0 to 10000, not \"-1\""},
      {{"--token-file", path("empty-token")}, "the token file " + path("empty-token") + " is empty"},
      {{"--token-file", path("missing")}, "cannot read the token file " + path("missing") + ": "},
      {{"--width", "5"}, "--width takes a whole number from 16 to 30000, not \"5\""},
      {{"http://example.org/", "page.png"}, "serve takes no URL or FILE: the pages come in requests"},
      {{"--batch", "list.txt"}, "serve takes no --batch: the pages come in requests"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> command = {ORMELIN_SNAP_PATH, "serve"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string error;
    EXPECT_EQ(run_command(command, &error), 2) << message;
    EXPECT_EQ(error.rfind("ormelin-snap: " + message, 0), 0u) << error;
  }
  std::string error;
  EXPECT_EQ(run_command({"/bin/sh", "-c",
                         std::string("'") + ORMELIN_SNAP_PATH + "' serve --help | grep -q '^Usage: ormelin-snap serve'"},
                        &error),
            0);
}

// Every answer of the interface, with its status, type and headers: pictures in each format,
// warnings, the token, the command line's own messages for bad values, a body too large, a
// page that fails, a page that runs out of time, and the metrics that count them.
TEST_F(SnapServeTest, AnswersEachRequestWithItsStatus) {
  std::ofstream(path("token")) << "s3cret-token\n";
  m_server.add("/bands", {200, "text/html", band_page(2000, 500)});
  m_server.add("/hangs", {200, "text/html", kHangingPage});
  ASSERT_TRUE(start_service({"--allow-private", "--jobs", "2", "--width", "400", "--token-file", path("token")}))
      << service_errors();
  const std::string token = "s3cret-token";

  // The token: /health answers without it, nothing else does; a wrong one is no better.
  EXPECT_EQ(request("GET", "/health").status, 200u);
  for (const std::string& given : {std::string(), std::string("s3cret-tokem"), std::string("s3cret-token2")}) {
    const Answer refused = capture("{\"url\": " + page("/bands") + "}", given);
    EXPECT_EQ(refused.status, 401u) << given;
    EXPECT_EQ(refused.content_type, "application/json");
    EXPECT_NE(refused.body.find("\"error\""), std::string::npos);
  }
  EXPECT_EQ(request("GET", "/metrics").status, 401u);

  // Pictures: PNG by default, the service's --width, the request's fields on top.
  const Answer png = capture("{\"url\": " + page("/bands") + "}", token);
  ASSERT_EQ(png.status, 200u) << png.body;
  EXPECT_EQ(png.content_type, "image/png");
  EXPECT_EQ(png.header("Ormelin-Width"), "400");
  EXPECT_EQ(png.header("Ormelin-Height"), "2000");
  EXPECT_FALSE(png.header("Ormelin-Seconds").empty());
  const RgbImage bands = picture(png, "bands.png");
  EXPECT_EQ(bands.width, 400);
  EXPECT_EQ(bands.pixel(200, 1750), band_colour(3));
  const Answer jpeg = request("GET", "/capture?format=jpg&width=300&url=" + m_server.url("/bands"), {}, token);
  ASSERT_EQ(jpeg.status, 200u) << jpeg.body;
  EXPECT_EQ(jpeg.content_type, "image/jpeg");
  EXPECT_EQ(picture(jpeg, "bands.jpg").width, 300);
  const Answer cut = capture("{\"url\": " + page("/bands") + ", \"format\": \"bmp\", \"max_height\": 600}", token);
  ASSERT_EQ(cut.status, 200u) << cut.body;
  EXPECT_EQ(cut.content_type, "image/bmp");
  EXPECT_EQ(picture(cut, "cut.bmp").height, 600);
  EXPECT_EQ(cut.header("Ormelin-Warning"), "the picture was cut at 600 pixels (--max-height)");

  // Bad requests: the command line's messages for bad values.
  const std::pair<std::string, std::string> bad[] = {
      {"{\"url\": " + page("/bands") + ", \"width\": 5}", "--width takes a whole number from 16 to 30000, not \\\"5\\\""},
      {"{\"url\": " + page("/bands") + ", \"format\": \"gif\"}", "--format takes jpg, png or bmp, not \\\"gif\\\""},
      // A window the engine cannot draw at once would take its page process down.
      {"{\"url\": " + page("/bands") + ", \"width\": 30000, \"height\": 30000}",
       "--width times --height (each times --scale) must stay within 536870911 pixels"},
      {"{\"url\": " + page("/bands") + ", \"headers\": {\"Bad Name\": \"x\"}}", "--header takes"},
      {"{\"url\": " + page("/bands") + ", \"colour\": 1}", "unknown field \\\"colour\\\""},
      {"{\"width\": 400}", "the request has no \\\"url\\\""},
      {"[1, 2]", "the body must be a JSON object"},
      {"{\"url\": ", "the body is not JSON"},
      {std::string(300000, '['), "the body nests deeper than 64 levels"},
      {"{\"url\": " + page("/bands") + ", \"width\": 99999999999999999999999}",
       "the number 99999999999999999999999 is too large"},
      // Nothing holds a view past the service's own time bound (60 s here).
      {"{\"url\": " + page("/bands") + ", \"timeout\": 86400}",
       "\\\"timeout\\\" can be at most 60 seconds in this service (start it with --timeout for more); it was 86400"},
      {"{\"url\": " + page("/bands") + ", \"settle\": 61}", "\\\"settle\\\" can be at most 60 seconds"},
      {"{\"url\": " + page("/bands") + ", \"delay\": 3600000}",
       "\\\"delay\\\" can be at most 60000 milliseconds in this service"},
      {"{\"url\": " + page("/bands") + ", \"headers\": " + std::string(100, '[') + "}", "the body nests deeper"},
  };
  for (const auto& [body, message] : bad) {
    const Answer answer = capture(body, token);
    EXPECT_EQ(answer.status, 400u) << body;
    EXPECT_NE(answer.body.find("{\"error\":\"" + message), std::string::npos) << body << " -> " << answer.body;
  }
  // Selectors the engine cannot parse: 400 with the command line's message, before any load.
  m_server.add("/never", {200, "text/html", "<p>never"});
  for (const char* field : {"selector", "hide", "wait_for"}) {
    const Answer answer = capture("{\"url\": " + page("/never") + ", \"" + field + "\": \"[[\"}", token);
    EXPECT_EQ(answer.status, 400u) << field << " -> " << answer.body;
    EXPECT_NE(answer.body.find("is not a valid CSS selector"), std::string::npos) << field << " -> " << answer.body;
  }
  EXPECT_EQ(m_server.requests("/never"), 0);
  EXPECT_EQ(capture(std::string(1100 * 1024, ' '), token).status, 413u);
  EXPECT_EQ(request("GET", "/elsewhere", {}, token).status, 404u);

  // The page's failures: its server's error, and its time bound.
  const Answer missing = capture("{\"url\": " + page("/missing") + "}", token);
  EXPECT_EQ(missing.status, 422u);
  EXPECT_NE(missing.body.find("the server answered 404 for " + m_server.url("/missing")), std::string::npos)
      << missing.body;
  // A picture the capture refuses is named as the client knows it, not by the service's file.
  m_server.add("/offside", {200, "text/html", "<div id='off' style='position:absolute;left:-500px;width:100px;"
                                              "height:100px'>off</div>"});
  const Answer offside = capture("{\"url\": " + page("/offside") + ", \"selector\": \"#off\"}", token);
  EXPECT_EQ(offside.status, 422u);
  EXPECT_NE(offside.body.find("Cannot save the picture: the part of the page asked for lies outside it."),
            std::string::npos) << offside.body;
  const Answer hung = capture("{\"url\": " + page("/hangs") + ", \"timeout\": 3}", token);
  EXPECT_EQ(hung.status, 504u) << hung.body;
  EXPECT_NE(hung.body.find("after 3 seconds"), std::string::npos) << hung.body;

  const Answer metrics = request("GET", "/metrics", {}, token);
  ASSERT_EQ(metrics.status, 200u);
  for (const char* line : {"ormelin_snap_captures_total 3\n", "ormelin_snap_failures_total{kind=\"unauthorized\"} 4\n",
                           "ormelin_snap_failures_total{kind=\"timeout\"} 1\n",
                           "ormelin_snap_failures_total{kind=\"page\"} 2\n",  // the 404 and the refused picture
                           "ormelin_snap_failures_total{kind=\"too_large\"} 1\n",
                           "ormelin_snap_capture_seconds_count 3\n", "ormelin_snap_queue_length 0\n"})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
  EXPECT_NE(metrics.body.find("\nprocess_resident_memory_bytes "), std::string::npos);
  // --server sends the token from its file; without it, the page fails with the reason.
  std::string error;
  EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, "--server", m_base, "--token-file", path("token"), m_server.url("/bands"),
                         path("sent.png")},
                        &error),
            0)
      << error;
  EXPECT_EQ(read_image(path("sent.png")).height, 2000);
  EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, "--server", m_base, m_server.url("/bands"), path("unsent.png")}, &error), 1);
  EXPECT_EQ(error, "ormelin-snap: this service needs its token (Authorization: Bearer ...)\n");
  // A password in a page's address stays out of the service's log, which still names the page.
  std::string with_password = m_server.url("/missing?logged");
  with_password.insert(with_password.find("://") + 3, "user:hunter2@");
  EXPECT_EQ(capture("{\"url\": \"" + with_password + "\"}", token).status, 422u);
  EXPECT_EQ(stop_service(SIGTERM), 0) << service_errors();
  EXPECT_EQ(service_errors().find(token), std::string::npos);
  EXPECT_EQ(service_errors().find("hunter2"), std::string::npos) << service_errors();
  EXPECT_NE(service_errors().find(m_server.url("/missing?logged") + ": "), std::string::npos) << service_errors();
}

// Without --allow-private, pages stay off this machine and its networks: the address asked
// for, a redirect and a frame of an allowed page alike. With it, loopback pages are captured.
TEST_F(SnapServeTest, PrivateAddressesAreRefusedUnlessAllowed) {
  TestServer inside;  // what only this machine reaches
  inside.add("/secret", {200, "text/html", "<body style='background:#ff0000'>secret</body>"});
  m_server.add("/redirects", {302, "text/html", ""});
  m_server.add_headers("/redirects", {{"Location", inside.url("/secret")}});
  m_server.add("/frames", {200, "text/html", "<body><iframe src='" + inside.url("/secret") + "'></iframe></body>"});
  m_server.add("/plain", {200, "text/html", band_page(600)});
  m_server.add("/shows", {200, "text/html",
                          "<body><img src='" + inside.url("/pixel") + "'><script>fetch('" + inside.url("/fetched") +
                              "').catch(() => {});</script></body>"});
  const std::string allowed = "127.0.0.1:" + std::to_string(m_server.port());
  ASSERT_TRUE(start_service({"--allow-host", allowed, "--timeout", "20"})) << service_errors();

  // Refused from the address alone: 400 before anything is loaded.
  for (const std::string& url : {inside.url("/secret"), std::string("http://localhost:1/"),
                                std::string("http://[::1]/"), std::string("http://[::ffff:127.0.0.1]/"),
                                std::string("http://10.1.2.3/"), std::string("http://192.168.0.1/"),
                                std::string("http://169.254.169.254/latest/meta-data/"),
                                std::string("http://[fe80::1]/"), std::string("http://[fd00::1]/"),
                                std::string("http://0.0.0.0/"), std::string("http://224.0.0.1/"),
                                std::string("file:///etc/passwd")}) {
    const Answer answer = capture("{\"url\": \"" + url + "\"}");
    EXPECT_EQ(answer.status, 400u) << url << " " << answer.body;
    EXPECT_NE(answer.body.find("refused"), std::string::npos) << answer.body;
  }
  EXPECT_EQ(inside.requests("/secret"), 0);
  // Found on the way: the page fails and what it reached for was never asked.
  for (const char* route : {"/redirects", "/frames"}) {
    const Answer answer = capture("{\"url\": " + page(route) + "}");
    EXPECT_EQ(answer.status, 422u) << route << " " << answer.body;
    EXPECT_NE(answer.body.find("refused: 127.0.0.1 is a loopback address"), std::string::npos) << answer.body;
  }
  // A name is resolved first: this machine's own name is a loopback address on most systems.
  GResolver* resolver = g_resolver_get_default();
  GList* addresses = g_resolver_lookup_by_name(resolver, g_get_host_name(), nullptr, nullptr);
  g_object_unref(resolver);
  const bool own_name_is_loopback = addresses && g_inet_address_get_is_loopback(G_INET_ADDRESS(addresses->data));
  g_resolver_free_addresses(addresses);
  if (own_name_is_loopback) {
    const std::string url = "http://" + std::string(g_get_host_name()) + ":" + std::to_string(inside.port()) + "/secret";
    const Answer answer = capture("{\"url\": \"" + url + "\"}");
    EXPECT_EQ(answer.status, 422u) << answer.body;
    EXPECT_NE(answer.body.find("refused: " + std::string(g_get_host_name()) + " resolves to 127."), std::string::npos)
        << answer.body;
  }
  EXPECT_EQ(inside.requests("/secret"), 0);
  // The host allowed is captured, in the views that refused the others; its page's own
  // requests to a private address are not made.
  EXPECT_EQ(capture("{\"url\": " + page("/plain") + "}").status, 200u);
  EXPECT_EQ(capture("{\"url\": " + page("/shows") + ", \"delay\": 500}").status, 200u);
  EXPECT_EQ(inside.requests("/pixel") + inside.requests("/fetched"), 0);
  EXPECT_EQ(stop_service(SIGTERM), 0);

  ASSERT_TRUE(start_service({"--allow-private"})) << service_errors();
  const Answer reached = capture("{\"url\": " + page("/redirects") + ", \"width\": 200, \"height\": 100}");
  ASSERT_EQ(reached.status, 200u) << reached.body;
  EXPECT_EQ(picture(reached, "secret.png").pixel(100, 50), 0xff0000u);
}

// What a page given to the service reaches (without --allow-private): every kind of request a
// page makes, aimed at this machine by a name that resolves to loopback and by the literal
// spellings of loopback addresses, reaches nothing, and the page is still captured. A
// listener on those addresses counts every connection; each request's end (error, close,
// 403) is reported by the page, whose title then says it is done, and the capture waits for
// it: the requests were all tried before the count is read.
TEST_F(SnapServeTest, PageRequestsNeverReachThisMachine) {
  // The listener: on 127.0.0.1, 127.0.0.2, ::1 and every address of this machine's own name,
  // at one port.
  GSocketService* listener = g_socket_service_new();
  int connections = 0;
  g_signal_connect(listener, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                     return TRUE;
                   }),
                   &connections);
  guint16 port = 0;
  const std::string own_name = g_get_host_name();
  GResolver* resolver = g_resolver_get_default();
  GList* own_addresses = g_resolver_lookup_by_name(resolver, own_name.c_str(), nullptr, nullptr);
  g_object_unref(resolver);
  bool own_name_is_loopback = own_addresses != nullptr;
  std::set<std::string> listened;
  // The first at a port the system chooses, the others at the same port.
  const auto listen_on = [&](GInetAddress* address) {
    gchar* written = g_inet_address_to_string(address);
    const std::string text = written;
    g_free(written);
    if (!listened.insert(text).second) return;
    GSocketAddress* at = g_inet_socket_address_new(address, port);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(listener), at, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                      nullptr, &bound, &error)) {
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    } else {
      ADD_FAILURE() << "cannot listen on " << text << ": " << error->message;
      g_error_free(error);
    }
    g_object_unref(at);
  };
  GInetAddress* first = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  listen_on(first);
  g_object_unref(first);
  ASSERT_NE(port, 0);
  for (GList* item = own_addresses; item; item = item->next) {
    own_name_is_loopback &= g_inet_address_get_is_loopback(G_INET_ADDRESS(item->data)) != FALSE;
    if (own_name_is_loopback) listen_on(G_INET_ADDRESS(item->data));
  }
  g_resolver_free_addresses(own_addresses);
  for (const char* text : {"127.0.0.1", "127.0.0.2", "::1"}) {
    GInetAddress* address = g_inet_address_new_from_string(text);
    listen_on(address);
    g_object_unref(address);
  }
  g_socket_service_start(listener);

  const std::string at_port = ":" + std::to_string(port);
  std::vector<std::string> hosts = {"127.0.0.2", "[::ffff:127.0.0.1]", "2130706433", "0x7f000001", "[::1]"};
  // The case the address's text cannot tell: this machine's own name, in /etc/hosts.
  if (own_name_is_loopback) hosts.insert(hosts.begin(), own_name);
  else std::cout << "[ note ] " << own_name << " is not a loopback name here: only the literal spellings are tried\n";

  std::multiset<std::string> ended;  // the kinds of request the page saw end
  m_server.add("/ended", [&ended](const std::string& kind) {
    ended.insert(kind);
    return Response{200, "text/plain", "ok"};
  });
  const std::vector<std::string> kinds = {"img", "img-https", "style", "preload", "fetch", "xhr", "ws", "wss", "events"};
  for (const std::string& host : hosts) {
    const std::string http = "http://" + host + at_port, https = "https://" + host + at_port;
    const std::string ws = "ws://" + host + at_port, wss = "wss://" + host + at_port;
    const std::string route = "/egress-" + std::to_string(&host - hosts.data());
    m_server.add(route, {200, "text/html",
                         "<html><head><title>loading</title><script>\n"
                         "let left = " + std::to_string(kinds.size()) + ";\n"
                         "const ended = (kind) => fetch('/ended?' + kind).finally(() => {\n"
                         "  if (--left === 0) document.title = 'done'; });\n"
                         "</script>\n"
                         "<link rel='stylesheet' href='" + http + "/style' onload=\"ended('style')\" onerror=\"ended('style')\">\n"
                         "<link rel='preload' as='image' href='" + http + "/preload' onload=\"ended('preload')\" "
                         "onerror=\"ended('preload')\">\n"
                         "<link rel='preconnect' href='" + http + "'><link rel='preconnect' href='" + https + "'>\n"
                         "<link rel='dns-prefetch' href='" + http + "'></head>\n"
                         "<body style='margin:0;background:#00ff00'>\n"
                         "<img src='" + http + "/img' onload=\"ended('img')\" onerror=\"ended('img')\">\n"
                         "<img src='" + https + "/img' onload=\"ended('img-https')\" onerror=\"ended('img-https')\">\n"
                         "<script>\n"
                         "fetch('" + http + "/fetch').finally(() => ended('fetch')).catch(() => {});\n"
                         "const xhr = new XMLHttpRequest(); xhr.onloadend = () => ended('xhr');\n"
                         "xhr.open('GET', '" + http + "/xhr'); xhr.send();\n"
                         "for (const [kind, url] of [['ws', '" + ws + "/ws'], ['wss', '" + wss + "/ws']])\n"
                         "  try {\n"
                         "    const socket = new WebSocket(url);\n"
                         "    socket.onerror = socket.onclose = () => { if (!socket.seen) ended(kind); socket.seen = true; };\n"
                         "  } catch (e) { ended(kind); }\n"
                         "const events = new EventSource('" + http + "/events');\n"
                         "events.onerror = () => { events.close(); ended('events'); };\n"
                         "</script></body></html>"});
    m_server.add(route + "-frame", {200, "text/html", "<body><iframe src='" + http + "/frame'></iframe></body>"});
  }
  const std::string allowed = "127.0.0.1:" + std::to_string(m_server.port());
  ASSERT_TRUE(start_service({"--allow-host", allowed, "--timeout", "30", "--width", "200", "--height", "100"}))
      << service_errors();

  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string route = "/egress-" + std::to_string(i);
    ended.clear();
    const Answer answer = capture("{\"url\": " + page(route) + ", \"wait_until\": \"document.title === 'done'\"}");
    ASSERT_EQ(answer.status, 200u) << hosts[i] << ": " << answer.body << " (ended: "
                                   << ::testing::PrintToString(ended) << ")";
    EXPECT_EQ(picture(answer, "egress.png").pixel(100, 50), 0x00ff00u) << hosts[i];
    EXPECT_EQ(ended, std::multiset<std::string>(kinds.begin(), kinds.end())) << hosts[i];
    EXPECT_EQ(connections, 0) << hosts[i] << " was reached";
    // Loopback is not left out of the guard's way: the page's own server, on 127.0.0.1, was
    // reached through it (one request a connection).
    EXPECT_EQ(m_server.request_headers("/ended")["Connection"], "close");
    // A frame is a navigation: the page fails with the reason, and nothing is reached either.
    const Answer framed = capture("{\"url\": " + page(route + "-frame") + "}");
    EXPECT_EQ(framed.status, 422u) << hosts[i] << ": " << framed.body;
    EXPECT_NE(framed.body.find("refused: "), std::string::npos) << framed.body;
    EXPECT_EQ(connections, 0) << hosts[i] << "'s frame was reached";
  }
  // The page itself at this machine's name: refused, and not even the engine's pre-connection
  // reaches it.
  if (own_name_is_loopback) {
    const Answer refused = capture("{\"url\": \"http://" + own_name + at_port + "/\"}");
    EXPECT_EQ(refused.status, 422u) << refused.body;
    EXPECT_NE(refused.body.find("refused: " + own_name + " resolves to "), std::string::npos) << refused.body;
    EXPECT_EQ(capture("{\"url\": " + page("/egress-0") + ", \"wait_until\": \"document.title === 'done'\"}").status,
              200u);
    EXPECT_EQ(connections, 0) << "the page at " << own_name << " was reached";
  }
  EXPECT_EQ(stop_service(SIGTERM), 0) << service_errors();
  g_socket_service_stop(listener);
  g_socket_listener_close(G_SOCKET_LISTENER(listener));
  g_object_unref(listener);
}

// Under systemd's socket activation the service answers on the socket it is given (as
// ormelin-snap.socket gives it), not on --listen's; one that is not on loopback needs a token.
TEST_F(SnapServeTest, AnswersOnTheSocketSystemdPasses) {
  const char* activate = "/usr/bin/systemd-socket-activate";
  if (access(activate, X_OK) != 0) GTEST_SKIP() << activate << " is missing (systemd)";
  const std::string at = "127.0.0.1:" + std::to_string(closed_port());
  m_service = std::make_unique<ServiceProcess>();
  ASSERT_TRUE(m_service->start({"--allow-private"}, {activate, "--listen", at}));
  m_base = "http://" + at;
  const Answer health = request("GET", "/health");
  EXPECT_EQ(health.status, 200u) << health.body << service_errors();
  EXPECT_TRUE(pump_until([&] {
    m_service->read_errors();
    return service_errors().find("listening on http://" + at + "/") != std::string::npos;
  })) << service_errors();
  EXPECT_EQ(stop_service(SIGTERM), 0) << service_errors();

  const std::string anywhere = "0.0.0.0:" + std::to_string(closed_port());
  m_service = std::make_unique<ServiceProcess>();
  ASSERT_TRUE(m_service->start({}, {activate, "--listen", anywhere}));
  m_base = "http://127.0.0.1:" + anywhere.substr(anywhere.find(':') + 1);
  EXPECT_EQ(request("GET", "/health").status, 0u);  // the connection ends unanswered
  EXPECT_EQ(stop_service(0), 1);
  EXPECT_NE(service_errors().find("ormelin-snap: listening on http://0.0.0.0:"), std::string::npos) << service_errors();
  EXPECT_NE(service_errors().find("which is not a loopback address, needs --token-file"), std::string::npos)
      << service_errors();
}

// A page that hangs ends at its time bound (504) and one whose web process dies fails (422);
// the good pages sent with them are captured, and the views they spoiled are replaced.
TEST_F(SnapServeTest, HungAndCrashedPagesFailAlone) {
  m_server.add("/bands", {200, "text/html", band_page(1500, 500)});
  m_server.add("/hangs", {200, "text/html", kHangingPage});
  ASSERT_TRUE(start_service({"--allow-private", "--jobs", "2", "--width", "300"})) << service_errors();
  std::vector<std::shared_ptr<Answer>> good;
  for (int i = 0; i < 2; ++i) good.push_back(send("POST", "/capture", "{\"url\": " + page("/bands?" + std::to_string(i)) + "}"));
  auto hung = send("POST", "/capture", "{\"url\": " + page("/hangs") + ", \"timeout\": 4}");
  for (int i = 2; i < 5; ++i) good.push_back(send("POST", "/capture", "{\"url\": " + page("/bands?" + std::to_string(i)) + "}"));
  EXPECT_EQ(wait(hung).status, 504u) << hung->body;
  for (const auto& answer : good) {
    ASSERT_EQ(wait(answer).status, 200u) << answer->body;
    EXPECT_EQ(picture(*answer, "good.png").pixel(150, 1250), band_colour(2));
  }

  // A page process killed while its page is under way, the others left alone.
  // Its page process is named by its role: a user agent of its own gives the request a view of
  // its own, whose page processes are the ones that start after the request; the page's own
  // request to the server says it has loaded.
  m_server.add("/crashes", {200, "text/html", kHangingPage});
  const std::set<long> before = web_processes();
  auto crashed = send("POST", "/capture", "{\"url\": " + page("/crashes") + ", \"timeout\": 60, \"user_agent\": \"crash\"}");
  ASSERT_TRUE(pump_until([&] { return m_server.requests("/crashes") > 0; }, 60000));
  std::set<long> own;
  for (const long pid : web_processes())
    if (!before.count(pid)) own.insert(pid);
  ASSERT_FALSE(own.empty());
  for (const long pid : own) EXPECT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  const Answer crash = wait(crashed);
  EXPECT_EQ(crash.status, 422u) << crash.body;
  EXPECT_NE(crash.body.find(m_server.url("/crashes")), std::string::npos) << crash.body;
  // A client that gives up: its page ends at once, not at its time bound.
  {
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* connection =
        g_socket_client_connect_to_uri(client, m_base.c_str(), 80, nullptr, nullptr);
    ASSERT_TRUE(connection);
    const std::string body = "{\"url\": " + page("/hangs?given-up") + ", \"timeout\": 60}";
    const std::string text = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), text.data(), text.size(),
                              nullptr, nullptr, nullptr);
    ASSERT_TRUE(running(1));
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(client);
    EXPECT_TRUE(running(0, 20000));  // well before the page's 60 s
  }
  const Answer after = capture("{\"url\": " + page("/bands?after") + "}");
  EXPECT_EQ(after.status, 200u) << after.body;
  const Answer health = request("GET", "/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_NE(health.body.find("\"running\":0,\"queued\":0"), std::string::npos) << health.body;
}

// A page that eats memory has its process ended at the service's bound and fails alone with
// the reason; the next page is served.
TEST_F(SnapServeTest, PageThatEatsMemoryFailsAtTheBoundAndTheNextIsServed) {
  m_server.add("/hungry", {200, "text/html",
                           "<title>hungry</title><script>const kept = [];\n"
                           "(function eat() { for (let i = 0; i < 10; ++i) kept.push(new Uint8Array(10 << 20).fill(7)); "
                           "setTimeout(eat, 20); })();</script>"});
  m_server.add("/bands", {200, "text/html", band_page(500, 300)});
  ASSERT_TRUE(start_service({"--allow-private", "--jobs", "1", "--width", "300", "--page-memory", "300"}))
      << service_errors();
  const Answer hungry = capture("{\"url\": " + page("/hungry") + ", \"delay\": 20000}");
  EXPECT_EQ(hungry.status, 422u);
  EXPECT_NE(hungry.body.find("The page used more memory than the limit (300 MB)"), std::string::npos) << hungry.body;
  const Answer next = capture("{\"url\": " + page("/bands") + "}");
  EXPECT_EQ(next.status, 200u) << next.body;
}

// A picture over the service's --max-picture-bytes is refused with 413 before it is drawn; a
// smaller one of the same service is answered.
TEST_F(SnapServeTest, PictureOverTheBytesBoundIsRefused) {
  m_server.add("/bands", {200, "text/html", band_page(2000, 300)});
  ASSERT_TRUE(start_service({"--allow-private", "--width", "300", "--max-picture-bytes", "1000000"}))
      << service_errors();
  const Answer large = capture("{\"url\": " + page("/bands") + "}");  // 300 x 2000 x 4 = 2,400,000 bytes
  EXPECT_EQ(large.status, 413u);
  EXPECT_NE(large.body.find("the picture would be 300 x 2000 pixels, 2400000 bytes, over the limit of 1000000 bytes"),
            std::string::npos)
      << large.body;
  const Answer cut = capture("{\"url\": " + page("/bands") + ", \"max_height\": 500}");
  EXPECT_EQ(cut.status, 200u) << cut.body;
}

// Connections that ask nothing, more than the service keeps open at once, neither keep a real
// request from its picture nor stay open past the wait for their headers.
TEST_F(SnapServeTest, IdleConnectionsMakeRoomAndAreClosed) {
  m_server.add("/bands", {200, "text/html", band_page(500, 300)});
  ASSERT_TRUE(start_service({"--allow-private", "--width", "300"})) << service_errors();
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 60);
  std::vector<GSocketConnection*> idle;
  for (int i = 0; i < 300; ++i) {
    GSocketConnection* connection = g_socket_client_connect_to_uri(client, m_base.c_str(), 80, nullptr, nullptr);
    ASSERT_TRUE(connection) << i;
    idle.push_back(connection);
  }
  const Answer answer = capture("{\"url\": " + page("/bands") + "}");
  EXPECT_EQ(answer.status, 200u) << answer.body;
  const std::string metrics = request("GET", "/metrics").body;
  const auto at = metrics.find("\normelin_snap_connections ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LE(std::stoi(metrics.substr(at + 26)), 258) << metrics.substr(at);
  // The last one opened is closed by the service once it has waited its while: the read ends.
  char byte = 0;
  const gssize got = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(idle.back())), &byte, 1, nullptr,
                                         nullptr);
  EXPECT_EQ(got, 0);
  for (GSocketConnection* connection : idle) g_object_unref(connection);
  g_object_unref(client);
  EXPECT_EQ(request("GET", "/health").status, 200u);
}

// A web page open on the same machine cannot make the service capture: its image, its
// no-cors GET and its text POST (what a page can send without asking the service first) are
// all refused from their headers. The page's own report of each answer is the witness.
TEST_F(SnapServeTest, WebPagesCannotMakeTheServiceCapture) {
  m_server.add("/target", {200, "text/html", band_page(500, 300)});
  ASSERT_TRUE(start_service({"--allow-private", "--width", "300"})) << service_errors();
  const std::string capture_get = m_base + "/capture?url=" + m_server.url("/target");
  m_server.add("/attack", {200, "text/html",
                           "<title>attack</title><img src=\"" + capture_get + "&via=img\" onload=\"seen('img')\" "
                           "onerror=\"seen('img')\"><script>\n"
                           "const answers = [];\n"
                           "const seen = (what) => { answers.push(fetch('/done?' + what)); "
                           "  if (answers.length === 3) Promise.all(answers).then(() => { document.title = 'done'; }); };\n"
                           "fetch('" + capture_get + "&via=get', {mode: 'no-cors'}).finally(() => seen('get'));\n"
                           "fetch('" + m_base + "/capture', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': "
                           "'text/plain'}, body: JSON.stringify({url: '" + m_server.url("/target") + "'})})"
                           ".finally(() => seen('post'));\n"
                           "</script>"});
  m_server.add("/done", {200, "text/plain", "ok"});
  std::string error;
  EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, "--width", "300", "--wait-until", "document.title === 'done'",
                         m_server.url("/attack"), path("attack.png")},
                        &error),
            0)
      << error;
  EXPECT_EQ(m_server.requests("/done"), 3);
  EXPECT_EQ(m_server.requests("/target"), 0);

  // Decided from the headers: a refused POST is answered though its body never comes.
  {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 30);  // a service that waited for the body fails the read
    GSocketConnection* connection = g_socket_client_connect_to_uri(client, m_base.c_str(), 80, nullptr, nullptr);
    ASSERT_TRUE(connection);
    const std::string text = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                             "Content-Length: 100\r\n\r\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), text.data(), text.size(),
                              nullptr, nullptr, nullptr);
    char answer[1024] = {};
    gsize got = 0;
    g_input_stream_read_all(g_io_stream_get_input_stream(G_IO_STREAM(connection)), answer, sizeof answer - 1, &got,
                            nullptr, nullptr);
    EXPECT_NE(std::string(answer, got).find("a POST to /capture is JSON"), std::string::npos) << got << ": " << answer;
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(client);
  }
  const Answer normal = capture("{\"url\": " + page("/target") + "}");
  EXPECT_EQ(normal.status, 200u) << normal.body;
  EXPECT_NE(request("GET", "/metrics").body.find("ormelin_snap_captures_total 1\n"), std::string::npos);
}

// Views made for one size wait for the next page of that size and go once more wait than
// pages can run at once: requests of ever other widths make and drop views all the time,
// and each is answered at its own width.
TEST_F(SnapServeTest, ViewsOfManySizesComeAndGo) {
  m_server.add("/bands", {200, "text/html", band_page(1500, 500)});
  ASSERT_TRUE(start_service({"--allow-private", "--jobs", "2"})) << service_errors();
  const int widths[] = {400, 1281, 800, 640, 1000, 720, 1100, 500, 960, 333, 1281, 400};
  for (std::size_t i = 0; i + 1 < std::size(widths); i += 2) {
    std::vector<std::pair<int, std::shared_ptr<Answer>>> pair;
    for (const int width : {widths[i], widths[i + 1]})
      pair.emplace_back(width, send("GET", "/capture?format=png&width=" + std::to_string(width) +
                                               "&url=" + m_server.url("/bands?" + std::to_string(i))));
    for (const auto& [width, answer] : pair) {
      ASSERT_EQ(wait(answer).status, 200u) << "width " << width << ": " << answer->body << service_errors();
      const RgbImage shot = picture(*answer, "width.png");
      EXPECT_EQ(shot.width, width);
      EXPECT_EQ(shot.pixel(width / 2, 1250), band_colour(2)) << "width " << width;
    }
  }
  const Answer health = request("GET", "/health");
  EXPECT_EQ(health.status, 200u) << service_errors();
  EXPECT_EQ(stop_service(SIGTERM), 0) << service_errors();
}

// The display dying ends the engine's process (GTK ends a program whose display has gone): the
// service starts them again and meanwhile answers 503, /health saying "restarting". The
// engine's network and page processes are the engine's own to start again. Whichever died, the
// next captures are right, and nothing of the dead engine is left once the service stops.
TEST_F(SnapServeTest, StartsAgainWhenItsDisplayOrEngineDies) {
  m_server.add("/bands", {200, "text/html", band_page(1500, 500)});
  ASSERT_TRUE(start_service({"--allow-private", "--width", "300"})) << service_errors();
  const std::string bands = "{\"url\": " + page("/bands") + "}";
  // The service's process whose program is `name`.
  const auto process_named = [&](const std::string& name) -> pid_t {
    for (const auto& process : processes_with_environment("ORMELIN_TEST_RUN=" + m_marker)) {
      const std::string command = process.substr(process.find(' ') + 1);
      const std::string program = command.substr(0, command.find(' '));
      if (program.size() >= name.size() && program.compare(program.size() - name.size(), name.size(), name) == 0)
        return static_cast<pid_t>(std::stol(process));
    }
    return 0;
  };
  struct Case {
    const char* process;
    bool restarts;  // the service's own doing, seen on /health
  };
  for (const Case& dying : {Case{"Xvfb", true}, Case{"WebKitNetworkProcess", false}, Case{"WebKitWebProcess", false}}) {
    SCOPED_TRACE(dying.process);
    ASSERT_EQ(capture(bands).status, 200u);
    const pid_t pid = process_named(dying.process);
    ASSERT_GT(pid, 0) << "no " << dying.process << " among the service's processes";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    if (dying.restarts) {
      Answer health;
      ASSERT_TRUE(pump_until([&] { return (health = request("GET", "/health")).status == 503; }, 20000));
      EXPECT_NE(health.body.find("\"status\":\"restarting\""), std::string::npos) << health.body;
      EXPECT_FALSE(health.header("Retry-After").empty());
      const Answer meanwhile = capture(bands);
      EXPECT_TRUE(meanwhile.status == 503u || meanwhile.status == 200u) << meanwhile.status << " " << meanwhile.body;
      ASSERT_TRUE(pump_until([&] { return request("GET", "/health").status == 200; }, 60000)) << service_errors();
      m_service->read_errors();
      EXPECT_NE(service_errors().find("starting them again"), std::string::npos) << service_errors();
    } else if (std::string(dying.process) == "WebKitWebProcess") {
      // The waiting view whose process it was goes: the next page gets a new one.
      EXPECT_TRUE(pump_until([&] { return request("GET", "/health").body.find("\"views\":0") != std::string::npos; }));
    }
    const Answer after = capture(bands);
    ASSERT_EQ(after.status, 200u) << after.body;
    EXPECT_EQ(picture(after, "after.png").pixel(150, 1250), band_colour(2));
  }
  EXPECT_EQ(stop_service(SIGTERM), 0) << service_errors();
  std::vector<std::string> left;
  pump_until([&] { return (left = processes_with_environment("ORMELIN_TEST_RUN=" + m_marker)).empty(); }, 10000);
  EXPECT_TRUE(left.empty()) << left.front();
}

// A full queue answers 429 at once. SIGTERM: nothing new is taken, what waits gets 503, what
// runs is captured, and the service exits 0 leaving no process behind.
TEST_F(SnapServeTest, FullQueueAndStopping) {
  m_server.add("/slow", {200, "text/html", band_page(800), 4000});
  ASSERT_TRUE(start_service({"--allow-private", "--jobs", "1", "--queue", "1", "--width", "300"})) << service_errors();
  auto first = send("POST", "/capture", "{\"url\": " + page("/slow?1") + "}");
  ASSERT_TRUE(running(1));
  auto second = send("POST", "/capture", "{\"url\": " + page("/slow?2") + "}");
  ASSERT_TRUE(pump_until([&] { return request("GET", "/health").body.find("\"queued\":1") != std::string::npos; }));
  const Answer full = capture("{\"url\": " + page("/slow?3") + "}");
  EXPECT_EQ(full.status, 429u) << full.body;
  EXPECT_EQ(full.header("Retry-After"), "1");

  kill(m_pid, SIGTERM);
  const Answer waiting = wait(second);
  EXPECT_EQ(waiting.status, 503u) << waiting.body;
  EXPECT_FALSE(waiting.header("Retry-After").empty());
  const Answer health = request("GET", "/health");
  EXPECT_EQ(health.status, 503u) << health.body;
  EXPECT_EQ(capture("{\"url\": " + page("/slow?4") + "}").status, 503u);
  const Answer running_one = wait(first);
  EXPECT_EQ(running_one.status, 200u) << running_one.body;
  EXPECT_EQ(picture(running_one, "first.png").height, 800);
  EXPECT_EQ(stop_service(0), 0) << service_errors();
  std::vector<std::string> left;
  pump_until([&] { return (left = processes_with_environment("ORMELIN_TEST_RUN=" + m_marker)).empty(); }, 10000);
  EXPECT_TRUE(left.empty()) << left.front();
}

// --server (or ORMELIN_SNAP_SERVER) writes what a local run writes: the same files, the same
// lines on standard error, the same exit status; standard output too.
TEST_F(SnapServeTest, ServerRunWritesFilesAsALocalRun) {
  m_server.add("/a", {200, "text/html", band_page(1800, 500)});
  m_server.add("/b", {200, "text/html", band_page(700, 100)});
  ASSERT_TRUE(start_service({"--allow-private"})) << service_errors();
  const auto run = [&](const std::string& prefix, const std::string& environment, std::vector<std::string> options) {
    std::string command = environment + " '" + std::string(ORMELIN_SNAP_PATH) + "'";
    for (const auto& option : options) command += " '" + option + "'";
    command += " --width 400 --jobs 2 '" + m_server.url("/a") + "' '" + path(prefix + "a.jpg") + "' '" +
               m_server.url("/missing") + "' '" + path(prefix + "missing.png") + "' '" + m_server.url("/b") + "' '" +
               path(prefix + "b.bmp") + "' '" + m_server.url("/b") + "' - > '" + path(prefix + "out.png") + "'";
    std::string error;
    const int status = run_command({"/bin/sh", "-c", command}, &error);
    // The seconds differ from run to run, and the order of the lines with them.
    error = std::regex_replace(error, std::regex(" [0-9]+\\.[0-9]+\n"), "\n");
    std::vector<std::string> lines;
    std::istringstream in(error);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return std::pair{status, lines};
  };
  const auto local = run("local-", "", {});
  const auto remote = run("remote-", "", {"--server", m_base});
  const auto from_environment = run("env-", "ORMELIN_SNAP_SERVER=" + m_base, {});
  EXPECT_EQ(local.first, 1);
  ASSERT_EQ(local.second.size(), 4u);
  for (const auto& other : {remote, from_environment}) {
    EXPECT_EQ(other.first, local.first);
    ASSERT_EQ(other.second.size(), local.second.size());
    for (std::size_t i = 0; i < local.second.size(); ++i)
      EXPECT_EQ(std::regex_replace(other.second[i], std::regex("(remote|env)-"), "local-"), local.second[i]);
  }
  for (const char* file : {"a.jpg", "b.bmp", "out.png"}) {
    EXPECT_TRUE(read_bytes(path(std::string("local-") + file)) == read_bytes(path(std::string("remote-") + file))) << file;
    EXPECT_TRUE(read_bytes(path(std::string("local-") + file)) == read_bytes(path(std::string("env-") + file))) << file;
  }
  for (const char* prefix : {"local-", "remote-", "env-"})
    EXPECT_FALSE(std::filesystem::exists(path(std::string(prefix) + "missing.png")));
  // Nothing listening: each page fails with the reason, as a page does.
  std::string error;
  EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, "--server", "http://127.0.0.1:" + std::to_string(closed_port()),
                         m_server.url("/a"), path("none.png")},
                        &error),
            1);
  EXPECT_NE(error.find("ormelin-snap: cannot reach the capture service at http://127.0.0.1:"), std::string::npos)
      << error;
  EXPECT_FALSE(std::filesystem::exists(path("none.png")));
}

// --server writes only a picture: a 200 from something that is no capture service (a web
// server, a proxy's page), or a picture of another type, is an error that names the address,
// and the file already there stays as it was.
TEST_F(SnapServeTest, ServerRunWritesOnlyAPictureOfTheTypeAsked) {
  m_server.add("/a", {200, "text/html", band_page(300, 100)});
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const std::vector<std::tuple<std::string, std::string, std::string>> answers = {
      {"/text", "text/plain", "hello, this is not a capture service"},
      {"/png", "image/png", png},
      {"/empty", "image/jpeg", ""},
  };
  for (const auto& [base, type, body] : answers) {
    SCOPED_TRACE(base);
    m_server.add(base + "/capture", {200, type, body});
    std::ofstream(path("kept.jpg")) << "the user's own file";
    std::string error;
    EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, "--server", m_server.url(base), m_server.url("/a"), path("kept.jpg")},
                          &error),
              1);
    EXPECT_NE(error.find("the answer of " + m_server.url(base) + " is not a JPEG picture; nothing was written"),
              std::string::npos)
        << error;
    const std::string own = "the user's own file";
    EXPECT_TRUE(read_bytes(path("kept.jpg")) == std::vector<std::uint8_t>(own.begin(), own.end()));
  }
}

// A picture's answer is streamed into its staged file within the size its headers give: an
// answer that goes on past what a picture of that size can hold is cut off without waiting for
// its end (it never ends here), one that gives no size writes nothing, and a picture within its
// bound is written as it came.
TEST_F(SnapServeTest, ServerRunWritesAnAnswerOnlyWithinItsPicturesSize) {
  m_server.add("/a", {200, "text/html", band_page(300, 100)});
  const std::string jpeg_start("\xFF\xD8\xFF\xE0", 4);
  const std::string picture = jpeg_start + std::string(600, 'p');
  const std::map<std::string, std::string> size = {{"Ormelin-Width", "10"}, {"Ormelin-Height", "10"}};
  m_server.add("/endless/capture", {200, "image/jpeg", jpeg_start + std::string(3 << 20, 'x'), 0, true});
  m_server.add_headers("/endless/capture", size);
  m_server.add("/nosize/capture", {200, "image/jpeg", picture});
  m_server.add("/right/capture", {200, "image/jpeg", picture});
  m_server.add_headers("/right/capture", size);
  const std::string own = "the user's own file";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/endless", "is larger than a 10 \u00d7 10 picture can be; nothing was written"},
      {"/nosize", "does not say the size of its picture, as a capture service does; nothing was written"},
  };
  for (const auto& [base, message] : refused) {
    SCOPED_TRACE(base);
    std::ofstream(path("kept.jpg")) << own;
    std::string error;
    EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, "--server", m_server.url(base), m_server.url("/a"), path("kept.jpg")},
                          &error),
              1);
    EXPECT_NE(error.find("the answer of " + m_server.url(base) + " " + message), std::string::npos) << error;
    EXPECT_TRUE(read_bytes(path("kept.jpg")) == std::vector<std::uint8_t>(own.begin(), own.end()));
  }
  std::string error;
  EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, "--server", m_server.url("/right"), m_server.url("/a"), path("kept.jpg")},
                        &error),
            0)
      << error;
  EXPECT_TRUE(read_bytes(path("kept.jpg")) == std::vector<std::uint8_t>(picture.begin(), picture.end()));
  EXPECT_EQ(m_folder.entries(), std::vector<std::string>{"kept.jpg"});  // no staged file left behind
}

// Every option a --server run is given reaches the service, whatever its value, also the
// built-in default against a service started with other defaults: each row's picture is the
// local run's, byte for byte.
TEST_F(SnapServeTest, ServerRunSendsEveryOptionGiven) {
  m_server.add("/page", {200, "text/html",
                         "<style>body{margin:0}.a{height:700px;background:#c33}.b{height:400px;background:#3c3}"
                         ".c{height:50vh;background:#ccc}</style><div class=a></div><div class=b></div>"
                         "<div class=c></div><script>if (navigator.userAgent == 'probe') "
                         "document.querySelector('.a').style.background = '#33c'</script>"});
  ASSERT_TRUE(start_service({"--allow-private", "--width", "400", "--height", "300", "--quality", "50"}))
      << service_errors();
  const std::vector<std::string> base = {"--width", "1280", "--height", "900", "--quality", "90"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"defaults.jpg", {}},
      {"width.jpg", {"--width", "600"}},
      {"height.jpg", {"--height", "500"}},
      {"quality.jpg", {"--quality", "40"}},
      {"max-height.jpg", {"--max-height", "300"}},
      {"hide.jpg", {"--hide", ".b"}},
      {"selector.jpg", {"--selector", ".b"}},
      {"javascript.jpg", {"--javascript", "document.body.style.background = '#fc0'"}},
      {"omit-background.png", {"--omit-background"}},
      {"user-agent.jpg", {"--user-agent", "probe"}},
      {"others.jpg", {"--timeout", "30", "--settle", "2", "--delay", "50", "--wait-for", ".b", "--wait-until", "true",
                      "--animations", "--scale", "1", "--header", "X-Probe: 1", "--cookie", "probe=1"}},
  };
  for (const auto& [file, options] : rows) {
    std::vector<std::string> local = {ORMELIN_SNAP_PATH};
    local.insert(local.end(), base.begin(), base.end());
    local.insert(local.end(), options.begin(), options.end());
    std::vector<std::string> remote = local;
    remote.insert(remote.begin() + 1, {"--server", m_base});
    local.insert(local.end(), {m_server.url("/page"), path("local-" + file)});
    remote.insert(remote.end(), {m_server.url("/page"), path("remote-" + file)});
    std::string error;
    ASSERT_EQ(run_command(local, &error), 0) << file << ": " << error;
    ASSERT_EQ(run_command(remote, &error), 0) << file << ": " << error;
    EXPECT_TRUE(read_bytes(path("local-" + file)) == read_bytes(path("remote-" + file))) << file;
  }
}

}  // namespace ormelin::testing

namespace ormelin::testing {

// Debian's nginx in front of two services on loopback: requests are spread over both, and
// once one is killed the other answers them all.
TEST_F(SnapServeTest, NginxSpreadsRequestsAndRoutesAroundAKilledService) {
  gchar* nginx = g_find_program_in_path("nginx");
  if (!nginx && g_file_test("/usr/sbin/nginx", G_FILE_TEST_IS_EXECUTABLE)) nginx = g_strdup("/usr/sbin/nginx");
  if (!nginx) GTEST_SKIP() << "nginx is not installed (Debian package nginx; scripts/setup.sh installs it)";
  const std::string nginx_path = nginx;
  g_free(nginx);

  m_server.add("/bands", {200, "text/html", band_page(600, 200)});
  ServiceProcess first, second;
  ASSERT_TRUE(first.start({"--allow-private", "--jobs", "1", "--width", "200"})) << first.errors;
  ASSERT_TRUE(second.start({"--allow-private", "--jobs", "1", "--width", "200"})) << second.errors;
  int port = 0;
  close(loopback_socket(port, false));
  const auto upstream = [](const ServiceProcess& service) { return service.base.substr(std::string("http://").size()); };
  const std::string folder = m_folder.path().string();
  std::ofstream(path("nginx.conf"))
      << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\ndaemon off;\npid " << folder
      << "/nginx.pid;\nerror_log " << folder << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
      << "  access_log off;\n  client_body_temp_path " << folder << "/body;\n  proxy_temp_path " << folder
      << "/proxy;\n  fastcgi_temp_path " << folder << "/fastcgi;\n  uwsgi_temp_path " << folder
      << "/uwsgi;\n  scgi_temp_path " << folder << "/scgi;\n"
      << "  upstream snap {\n    server " << upstream(first) << " max_fails=1 fail_timeout=60s;\n    server "
      << upstream(second) << " max_fails=1 fail_timeout=60s;\n  }\n"
      << "  limit_conn_zone $binary_remote_addr zone=snap_conn:10m;\n"
      << "  limit_req_zone $binary_remote_addr zone=snap_req:10m rate=10r/s;\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n    client_max_body_size 1m;\n"
      << "    client_header_timeout 10s;\n    client_body_timeout 30s;\n    keepalive_timeout 10s;\n"
      << "    location / {\n      limit_conn snap_conn 8;\n      limit_req zone=snap_req burst=20;\n"
      << "      proxy_pass http://snap;\n      proxy_read_timeout 120s;\n"
      << "      proxy_set_header Host localhost;\n"
      << "      proxy_next_upstream error timeout http_503;\n"
      << "      add_header Upstream $upstream_addr always;\n    }\n  }\n}\n";
  std::vector<std::string> arguments = {nginx_path, "-p", folder, "-e", folder + "/error.log", "-c", path("nginx.conf")};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GPid nginx_pid = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &nginx_pid,
                            nullptr));
  struct Stop {
    GPid pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
  } stop_nginx{nginx_pid};
  m_base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(pump_until([&] { return request("GET", "/health").status == 200; }, 20000));

  std::map<std::string, int> answered_by;
  for (int i = 0; i < 6; ++i) {
    const Answer answer = capture("{\"url\": " + page("/bands?" + std::to_string(i)) + "}");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(picture(answer, "through.png").pixel(100, 450), band_colour(2));
    ++answered_by[answer.header("Upstream")];
  }
  EXPECT_EQ(answered_by[upstream(first)], 3);
  EXPECT_EQ(answered_by[upstream(second)], 3);

  first.stop(SIGKILL);
  for (int i = 0; i < 4; ++i) {
    const Answer answer = capture("{\"url\": " + page("/bands?after" + std::to_string(i)) + "}");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    // The one nginx tried on the killed service first names both.
    const std::string by = answer.header("Upstream");
    EXPECT_EQ(by.substr(by.size() - upstream(second).size()), upstream(second));
  }
}

}  // namespace ormelin::testing
