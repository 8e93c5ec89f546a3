#include "serve/serve_supervisor.h"

#include "process/interrupt_signals.h"
#include "process/worker_process.h"
#include "rules/glib_holders.h"

#include <glibmm.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ormelin {

namespace {

// In the worker's environment: "LISTEN_FD READY_FD FOLDER".
constexpr char kWorkerMarker[] = "ORMELIN_SNAP_SERVE_WORKER";

// A worker that does not come to answer this many times in a row is not started again: the
// service ends (and its own supervisor, systemd for one, decides what next).
constexpr int kMostFailedStarts = 5;
// A worker that has not come to answer by then is taken as failed: it is ended.
constexpr unsigned kStartBoundSeconds = 60;

// What this process answers while no worker does: /health's state (its counts all 0, as
// nothing runs), or the error of any other request.
std::string answer_meanwhile_text(bool health) {
  const auto owner = adopt(json_builder_new());
  JsonBuilder* builder = owner.get();
  json_builder_begin_object(builder);
  json_builder_set_member_name(builder, health ? "status" : "error");
  json_builder_add_string_value(builder, health ? "restarting" : "the engine is restarting; try again shortly");
  for (const char* count : {"running", "queued", "views"}) {
    if (!health) break;
    json_builder_set_member_name(builder, count);
    json_builder_add_int_value(builder, 0);
  }
  json_builder_end_object(builder);
  const Owned<JsonNode, json_node_unref> root(json_builder_get_root(builder));
  const auto generator = adopt(json_generator_new());
  json_generator_set_root(generator.get(), root.get());
  return take_string(json_generator_to_data(generator.get(), nullptr));
}

std::string describe_end(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

std::string uri_of(GSocket* socket) {
  const auto local = adopt(G_INET_SOCKET_ADDRESS(g_socket_get_local_address(socket, nullptr)));
  if (!local) return {};
  const std::string host = take_string(g_inet_address_to_string(g_inet_socket_address_get_address(local.get())));
  const std::string port = std::to_string(g_inet_socket_address_get_port(local.get()));
  return "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port + "/";
}

class Supervisor : public sigc::trackable {
public:
  Supervisor(std::string program, char** argv, std::function<void(const std::string&)> say)
      : m_program(std::move(program)), m_argv(argv), m_say(std::move(say)) {}
  ~Supervisor() {
    answer_meanwhile(false);
    if (m_ready_fd >= 0) ::close(m_ready_fd);
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
  }

  int run(const ServeSettings& settings) {
    if (const std::string error = bind(settings); !error.empty()) return m_say(error), 1;
    ErrorHolder error;
    const OwnedChars folder(g_dir_make_tmp("ormelin-serve-XXXXXX", error.out()));
    if (!folder) return m_say("cannot make a temporary folder: " + error.message()), 1;
    m_folder = folder.get();
    // The engine's processes, orphaned when a worker dies, come to this process, which ends them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    m_loop = Glib::MainLoop::create();
    Glib::signal_io().connect(sigc::mem_fun(*this, &Supervisor::on_signal), InterruptSignals::fd(),
                              Glib::IOCondition::IO_IN);
    Glib::signal_timeout().connect(sigc::mem_fun(*this, &Supervisor::reap), 50);
    if (InterruptSignals::received()) return 128 + InterruptSignals::received();
    if (!start_worker()) return 1;
    m_loop->run();
    return m_status;
  }

private:
  std::string bind(const ServeSettings& settings) {
    if (std::optional<std::string> error = take_systemd_socket(settings)) return *error;
    const std::string where = settings.host + ":" + std::to_string(settings.port);
    ErrorHolder error;
    const auto host = adopt(g_inet_address_new_from_string(settings.host.c_str()));
    const auto address = adopt(g_inet_socket_address_new(host.get(), static_cast<guint16>(settings.port)));
    m_socket = adopt(g_socket_new(g_inet_address_get_family(host.get()), G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, error.out()));
    if (!m_socket) return "cannot listen on " + where + ": " + error.message();
    g_socket_set_listen_backlog(m_socket.get(), SOMAXCONN);
    if (!g_socket_bind(m_socket.get(), address.get(), TRUE, error.out()) || !g_socket_listen(m_socket.get(), error.out()))
      return "cannot listen on " + where + ": " + error.message();
    return {};
  }

  // Under systemd's socket activation (LISTEN_FDS, LISTEN_PID) the listening socket is its
  // first one, fd 3, and --listen is not used: "" when taken, why not when it cannot be used,
  // nothing when there is none. As with --listen, an address other than loopback needs a token.
  std::optional<std::string> take_systemd_socket(const ServeSettings& settings) {
    const char* fds = std::getenv("LISTEN_FDS");
    const char* pid = std::getenv("LISTEN_PID");
    long count = 0, owner = 0;
    if (!fds || !pid || std::from_chars(pid, pid + std::strlen(pid), owner).ec != std::errc() || owner != ::getpid() ||
        std::from_chars(fds, fds + std::strlen(fds), count).ec != std::errc() || count < 1)
      return std::nullopt;
    // Not passed on to the worker, nor to the engine's processes.
    for (const char* name : {"LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"}) ::unsetenv(name);
    constexpr int kFirst = 3;  // SD_LISTEN_FDS_START
    ::fcntl(kFirst, F_SETFD, FD_CLOEXEC);
    ErrorHolder error;
    m_socket = adopt(g_socket_new_from_fd(kFirst, error.out()));
    if (!m_socket) return "cannot use the socket systemd passed: " + error.message();
    const auto local = adopt(g_socket_get_local_address(m_socket.get(), nullptr));
    if (!local || !G_IS_INET_SOCKET_ADDRESS(local.get()) || g_socket_get_socket_type(m_socket.get()) != G_SOCKET_TYPE_STREAM)
      return std::string("the socket systemd passed is not a TCP socket");
    GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local.get()));
    if (!g_inet_address_get_is_loopback(address) && settings.token.empty())
      return "listening on " + uri_of(m_socket.get()) + ", which is not a loopback address, needs --token-file";
    return std::string();
  }

  // Starts a worker; false (said why) when none could be.
  bool start_worker() {
    m_worker_ready = false;
    const std::string& program = m_program;
    if (::access(program.c_str(), X_OK) != 0)
      return m_say("cannot start " + program + ": " + strerror(errno)), false;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return m_say(std::string("cannot start the worker: ") + strerror(errno)), false;
    const int listen_fd = g_socket_get_fd(m_socket.get());
    const WorkerProcess started = start_worker_process(
        program, m_argv,
        environment_with({{kWorkerMarker, std::to_string(listen_fd) + " " + std::to_string(ready[1]) + " " + m_folder}}),
        {listen_fd, ready[1]});
    ::close(ready[1]);
    if (started.pid < 0) {
      ::close(ready[0]);
      m_say("cannot start " + program + ": " + started.error);
      return false;
    }
    const pid_t worker = started.pid;
    m_worker = worker;
    m_start_bound = Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &Supervisor::on_start_too_long),
                                                           kStartBoundSeconds);
    m_ready_fd = ready[0];
    m_ready_watch = Glib::signal_io().connect(sigc::mem_fun(*this, &Supervisor::on_ready_line), m_ready_fd,
                                              Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP);
    return true;
  }

  bool on_ready_line(Glib::IOCondition) {
    char line[16];
    const ssize_t got = ::read(m_ready_fd, line, sizeof line);
    if (got < 0 && errno == EINTR) return true;
    m_ready_watch.disconnect();
    ::close(m_ready_fd);
    m_ready_fd = -1;
    if (got <= 0) return false;  // the worker ended before answering: reap() sees it
    m_worker_ready = true;
    m_failed_starts = 0;
    m_start_bound.disconnect();
    answer_meanwhile(false);
    if (!m_said_listening) {
      m_say("listening on " + uri_of(m_socket.get()));
      m_said_listening = true;
    } else {
      m_say("started again; answering");
    }
    return false;
  }

  // Reaps the worker and the orphans that came to this process.
  bool reap() {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return true;
      if (done == m_worker) on_worker_ended(status);
    }
  }

  void on_worker_ended(int status) {
    const pid_t worker = m_worker;
    m_worker = -1;
    m_ready_watch.disconnect();
    m_start_bound.disconnect();
    if (m_ready_fd >= 0) ::close(m_ready_fd), m_ready_fd = -1;
    // Whatever of the engine is left in its group (the page and network processes) goes too.
    ::kill(-worker, SIGKILL);
    const bool was_ready = m_worker_ready;
    m_worker_ready = false;
    const int worker_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    // Asked to stop while a worker started again: nothing was under way, the stop went well.
    if (m_stopping) return quit(m_said_listening && !was_ready ? 0 : worker_status);
    // The first worker ended unasked: the service never answered.
    if (!m_said_listening) return quit(worker_status == 0 ? 1 : worker_status);
    if (!was_ready && ++m_failed_starts >= kMostFailedStarts) {
      m_say("the engine did not start again " + std::to_string(kMostFailedStarts) + " times; giving up");
      return quit(1);
    }
    m_say("the engine or its display ended (" + describe_end(status) + "); starting them again");
    // The pictures of the captures that ended with it.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
    answer_meanwhile(true);
    // A worker that keeps failing to start is tried again less and less often.
    const unsigned delay = std::min(8000u, 250u << std::min(m_failed_starts, 5));
    m_restart = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Supervisor::on_restart_due), delay);
  }

  bool on_start_too_long() {
    if (m_worker > 0 && !m_worker_ready) {
      m_say("the engine did not start within " + std::to_string(kStartBoundSeconds) + " s");
      ::kill(-m_worker, SIGKILL);
      ::kill(m_worker, SIGKILL);
    }
    return false;
  }

  bool on_restart_due() {
    if (!start_worker()) quit(1);
    return false;
  }

  bool on_signal(Glib::IOCondition) {
    unsigned char bytes[16];
    const ssize_t got = ::read(InterruptSignals::fd(), bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == 0 || bytes[i] == SIGTSTP) continue;
      m_stopping = true;
      m_restart.disconnect();
      // The worker stops as it does (its first signal lets captures finish, a second ends them).
      if (m_worker > 0) ::kill(m_worker, bytes[i]);
      else quit(0);
    }
    return true;
  }

  void quit(int status) {
    m_status = status;
    answer_meanwhile(false);
    m_restart.disconnect();
    m_start_bound.disconnect();
    m_loop->quit();
  }

  // While no worker answers, this process does: 503 to every request, "restarting" on /health.
  void answer_meanwhile(bool on) {
    if (!on) {
      if (m_stand_in) soup_server_disconnect(m_stand_in.get());
      m_stand_in.reset();
      return;
    }
    if (m_stand_in) return;
    ErrorHolder error;
    const auto socket = adopt(g_socket_new_from_fd(::fcntl(g_socket_get_fd(m_socket.get()), F_DUPFD_CLOEXEC, 3), error.out()));
    m_stand_in = adopt(soup_server_new("server-header", "ormelin-snap", nullptr));
    soup_server_add_handler(m_stand_in.get(), nullptr, on_request_meanwhile, nullptr, nullptr);
    if (!socket || !soup_server_listen_socket(m_stand_in.get(), socket.get(), static_cast<SoupServerListenOptions>(0),
                                             error.out())) {
      m_say("cannot answer while the engine restarts: " + error.message());
      m_stand_in.reset();
    }
  }

  static void on_request_meanwhile(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    const bool health = std::string(path) == "/health";
    const std::string body = answer_meanwhile_text(health);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Retry-After", "2");
    // The next request goes to a new connection, which the restarted worker may take.
    soup_message_headers_replace(headers, "Connection", "close");
    soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  std::string m_program;  // the engine program, which runs the worker
  char** m_argv;
  std::function<void(const std::string&)> m_say;
  Glib::RefPtr<Glib::MainLoop> m_loop;
  ObjectRef<GSocket> m_socket;
  ObjectRef<SoupServer> m_stand_in;
  std::string m_folder;
  pid_t m_worker = -1;
  int m_ready_fd = -1;
  sigc::connection m_ready_watch;
  sigc::connection m_restart;
  sigc::connection m_start_bound;
  bool m_worker_ready = false;
  bool m_said_listening = false;
  bool m_stopping = false;
  int m_failed_starts = 0;
  int m_status = 0;
};

}  // namespace

std::optional<ServeWorkerStart> take_serve_worker_start() {
  const char* marker = std::getenv(kWorkerMarker);
  if (!marker) return std::nullopt;
  const std::string value = marker;
  ::unsetenv(kWorkerMarker);
  ServeWorkerStart start;
  start.command = ::getppid();
  const char* end = value.data() + value.size();
  auto [after_listen, listen_error] = std::from_chars(value.data(), end, start.listen_fd);
  if (listen_error == std::errc() && after_listen < end) {
    auto [after_ready, ready_error] = std::from_chars(after_listen + 1, end, start.ready_fd);
    if (ready_error == std::errc() && after_ready < end) start.folder.assign(after_ready + 1, end);
  }
  for (const int fd : {start.listen_fd, start.ready_fd})
    if (fd > STDERR_FILENO) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  let_ending_signals_through();
  return start;
}

void report_serve_worker_ready(const ServeWorkerStart& start) {
  if (start.ready_fd < 0) return;
  [[maybe_unused]] const auto written = ::write(start.ready_fd, "ready\n", 6);
  ::close(start.ready_fd);
}

int supervise_service(const std::string& program, char** argv, const ServeSettings& settings,
                      const std::function<void(const std::string&)>& say) {
  Glib::init();
  Supervisor supervisor(program, argv, say);
  return supervisor.run(settings);
}

}  // namespace ormelin
