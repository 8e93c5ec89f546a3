#include "snap/engine/warm_engine.h"

#include "process/interrupt_signals.h"
#include "process/private_bus.h"
#include "process/virtual_display.h"
#include "platform/web_browser.h"
#include "process/memory_file.h"
#include "process/warm_socket.h"
#include "snap/batch_run.h"
#include "snap/picture_delivery.h"
#include "snap/engine/engine_run.h"
#include "snap/engine/snap_view.h"
#include "snap/snap_options.h"

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ormelin {

namespace {

bool parse_whole(const std::string& text, int& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// One run's job as it came: its command line, page list and the run's own descriptors.
struct WarmJob {
  int connection = -1;
  int request = -1, folder = -1, out = -1, err = -1;
  std::vector<std::string> arguments;
  std::optional<std::string> page_list;
  std::string build, environment;
  int display_scale = 1;
  int keep_warm = -1;
  mode_t mask = 022;
  int signal = 0;  // what the run passed on; SIGHUP once the run has gone

  ~WarmJob() {
    for (const int fd : {connection, request, folder, out, err})
      if (fd >= 0) ::close(fd);
  }
};

// The request of a run: the packed texts of warm_client.cpp's request().
bool read_request(WarmJob& job) {
  const auto texts = unpack_texts(read_to_end(job.request));
  if (!texts || texts->size() < 8 || (*texts)[0] != "ormelin-snap-warm 1") return false;
  const auto& t = *texts;
  int mask = 0;
  int has_list = 0;
  if (!parse_whole(t[3], job.display_scale) || !parse_whole(t[4], job.keep_warm) || !parse_whole(t[5], mask) ||
      !parse_whole(t[6], has_list))
    return false;
  job.build = t[1];
  job.environment = t[2];
  job.mask = static_cast<mode_t>(mask) & 0777;
  if (has_list) job.page_list = t[7];
  job.arguments.assign(t.begin() + 8, t.end());
  return true;
}

// The view options a kept view was made with: a job asking others gets views of its own.
bool same_views(const SnapOptions& a, const SnapOptions& b) {
  return a.width == b.width && a.height == b.height && a.scale == b.scale && a.user_agent == b.user_agent &&
         a.omit_background == b.omit_background;
}

class WarmEngine {
public:
  WarmEngine(std::string build, const SnapVoice& voice) : m_build(std::move(build)), m_voice(voice) {}

  int run(const std::vector<std::string>& arguments);

private:
  // The listening socket: systemd's, or one bound here. -1 with `m_error` set when there is
  // none; -2 when another engine holds the folder.
  int listen_socket();
  void on_connections();
  void take(std::unique_ptr<WarmJob> job);
  void run_job(std::unique_ptr<WarmJob> job);
  int job_interrupt(WarmJob& job);
  void arm_idle_end();
  bool replaced_on_disk() const;

  std::string m_build;
  SnapVoice m_voice;
  std::string m_environment = engine_environment_fingerprint();
  std::string m_program;  // this program's file, to see it replaced
  std::string m_error;
  std::string m_socket_path;  // bound here, removed at the end; "" under systemd
  int m_listen = -1;
  int m_lock = -1;
  int m_null = -1;
  int m_root = -1;
  int m_display_scale = 1;
  int m_page_memory_mb = 4096;  // fixed for the engine's life: a job asking another goes cold
  int m_keep_warm = 0;
  bool m_busy = false;
  bool m_stopping = false;
  WarmJob* m_job = nullptr;
  std::unique_ptr<SnapViewPool> m_views;
  SnapOptions m_view_options;
  Glib::RefPtr<Glib::MainLoop> m_loop;
  sigc::connection m_idle_end;
  sigc::connection m_job_start;  // a job taken, started from the main loop
};

int WarmEngine::listen_socket() {
  const char* fds = std::getenv("LISTEN_FDS");
  const char* pid = std::getenv("LISTEN_PID");
  int count = 0, owner = 0;
  if (fds && pid && parse_whole(fds, count) && parse_whole(pid, owner) && owner == ::getpid() && count >= 1) {
    for (const char* name : {"LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"}) ::unsetenv(name);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    ::fcntl(3, F_SETFL, ::fcntl(3, F_GETFL) | O_NONBLOCK);
    return 3;
  }
  const std::string folder = warm_engine_folder();
  if (folder.empty()) return m_error = "XDG_RUNTIME_DIR is not set", -1;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return m_error = "cannot make " + folder + ": " + std::strerror(errno), -1;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    return m_error = folder + " is not a folder of this user's", -1;
  if ((info.st_mode & 0777) != 0700) ::chmod(folder.c_str(), 0700);
  // One engine a user: the lock is held for the engine's life.
  m_lock = ::open((folder + "/engine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_lock < 0) return m_error = "cannot open the engine's lock in " + folder + ": " + std::strerror(errno), -1;
  if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) return -2;
  const std::string path = warm_engine_socket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return m_error = "the socket's path is too long: " + path, -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listening = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listening < 0) return m_error = std::string("cannot make a socket: ") + std::strerror(errno), -1;
  ::unlink(path.c_str());  // an engine before this one left it
  const mode_t before = ::umask(0077);
  const bool bound = ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(before);
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(listening, 16) != 0) {
    m_error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(listening);
    return -1;
  }
  m_socket_path = path;
  return listening;
}

int WarmEngine::run(const std::vector<std::string>& arguments) {
  int ready_fd = -1;
  // The display and the bus its starter launched for it (see start_engine() in
  // snap/warm_client.cpp), ended with this engine whatever becomes of it.
  VirtualDisplay display;
  PrivateBus bus;
  int display_fd = -1, bus_fd = -1;
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    int value = 0;
    if (!parse_whole(arguments[i + 1], value) || value < 0) return m_voice.say(name + " takes a whole number"), 2;
    if (name == "--keep-warm") m_keep_warm = value;
    else if (name == "--display-scale") m_display_scale = std::max(1, value);
    else if (name == "--page-memory") m_page_memory_mb = std::max(256, value);
    else if (name == "--ready-fd") ready_fd = value;
    else if (name == "--display-fd") display_fd = value;
    else if (name == "--display-pid") display.adopt(value);
    else if (name == "--bus-fd") bus_fd = value;
    else if (name == "--bus-pid") bus.adopt(value);
    else return m_voice.say("unknown option " + name), 2;
  }
  if (arguments.size() % 2) return m_voice.say(arguments.back() + " needs a value"), 2;
  for (const int fd : {ready_fd, display_fd, bus_fd})
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const auto report_ready = [&ready_fd] {
    if (ready_fd < 0) return;
    [[maybe_unused]] const auto written = ::write(ready_fd, "ready\n", 6);
    ::close(ready_fd);
    ready_fd = -1;
  };
  ::signal(SIGPIPE, SIG_IGN);
  std::error_code ignored;
  m_program = std::filesystem::read_symlink("/proc/self/exe", ignored).string();

  m_listen = listen_socket();
  if (m_listen == -2) {
    report_ready();  // the engine there serves the run
    return 0;
  }
  if (m_listen < 0) return m_voice.say(m_error), 1;
  // The run that started the engine connects now; its job waits until the engine is up.
  report_ready();

  m_null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  m_root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ::fchdir(m_root);
  m_voice.keep_quiet();
  m_voice.say_fd = m_null;
  ::dup2(m_null, STDOUT_FILENO);

  // The display and the bus come up side by side, as a run's do (started here unless the
  // engine's starter did).
  if (display_fd < 0) display_fd = display.launch();
  if (bus_fd < 0) bus_fd = bus.launch();
  if (const std::string error = display.use(display_fd); !error.empty() && !has_display()) return m_voice.say(error), 1;
  bus.use(bus_fd);
  set_engine_environment(m_display_scale);
  if (!gtk_init_check()) return m_voice.say("cannot open the display"), 1;
  Gtk::init_gtkmm_internals();
  WebBrowser::limit_page_memory(static_cast<unsigned>(m_page_memory_mb));

  m_loop = Glib::MainLoop::create();
  auto connections = Glib::signal_io().connect(
      [this](Glib::IOCondition) {
        on_connections();
        return true;
      },
      m_listen, Glib::IOCondition::IO_IN);
  auto signals = Glib::signal_io().connect(
      [this](Glib::IOCondition) {
        unsigned char number = 0;
        while (::read(InterruptSignals::fd(), &number, 1) == 1) {
        }
        // A job under way ends as if its run had gone (the run goes on cold).
        m_stopping = true;
        if (m_job) ::shutdown(m_job->connection, SHUT_RDWR);
        else m_loop->quit();
        return true;
      },
      InterruptSignals::fd(), Glib::IOCondition::IO_IN);
  if (!InterruptSignals::received()) {
    arm_idle_end();
    m_loop->run();
  }
  connections.disconnect();
  signals.disconnect();
  m_idle_end.disconnect();
  m_job_start.disconnect();
  // No run finds the socket of an engine that is going.
  if (!m_socket_path.empty()) ::unlink(m_socket_path.c_str());
  ::close(m_listen);
  m_views.reset();
  bus.ask_to_end();
  display.ask_to_end();
  bus.stop();
  display.stop();
  return 0;
}

void WarmEngine::arm_idle_end() {
  m_idle_end.disconnect();
  if (m_keep_warm > 0)
    m_idle_end = Glib::signal_timeout().connect_seconds(
        [this] {
          m_loop->quit();
          return false;
        },
        m_keep_warm);
}

bool WarmEngine::replaced_on_disk() const {
  return m_program.empty() || engine_build_identity(m_build.substr(0, m_build.find(' ')), m_program) != m_build;
}

void WarmEngine::on_connections() {
  for (;;) {
    const int connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    auto job = std::make_unique<WarmJob>();
    job->connection = connection;
    // Only the user who runs the engine: pages run with its rights, files and addresses.
    if (!peer_allowed(peer_user(connection), ::getuid())) continue;  // closed unanswered
    std::string text;
    std::vector<int> fds;
    // A run sends its job as soon as it is connected; one that does not is not waited for long
    // (this may be inside another job's capture).
    if (!receive_packet(connection, text, fds, 500) || text != "run" || fds.size() != 4) {
      for (const int fd : fds) ::close(fd);
      continue;
    }
    job->request = fds[0];
    job->folder = fds[1];
    job->out = fds[2];
    job->err = fds[3];
    take(std::move(job));
  }
}

void WarmEngine::take(std::unique_ptr<WarmJob> job) {
  const auto asks_other_memory = [this](const WarmJob& asked) {
    const SnapParse parsed = parse_snap_arguments(asked.arguments);
    return parsed.options && parsed.options->page_memory_mb != m_page_memory_mb;
  };
  if (!read_request(*job) || job->build != m_build || job->environment != m_environment ||
      job->display_scale != m_display_scale || asks_other_memory(*job)) {
    send_packet(job->connection, "other");
    // A newer build is there: the runs start its engine once this one has gone.
    if (replaced_on_disk() && !m_busy) m_loop->quit();
    return;
  }
  if (m_busy || m_stopping) {
    send_packet(job->connection, "busy");
    return;
  }
  m_busy = true;
  m_idle_end.disconnect();
  // From the main loop, where the job runs the capture's own loop; connections that come
  // meanwhile are answered "busy".
  auto shared = std::make_shared<std::unique_ptr<WarmJob>>(std::move(job));
  m_job_start = Glib::signal_idle().connect([this, shared] {
    run_job(std::move(*shared));
    return false;
  });
}

int WarmEngine::job_interrupt(WarmJob& job) {
  if (job.signal) return job.signal;
  pollfd ready{job.connection, POLLIN, 0};
  if (::poll(&ready, 1, 0) <= 0) return 0;
  std::string text;
  std::vector<int> fds;
  int number = 0;
  if (receive_packet(job.connection, text, fds, 0) && text.rfind("signal ", 0) == 0 &&
      parse_whole(text.substr(7), number) && number > 0 && number < 65) {
    job.signal = number;
  } else {
    for (const int fd : fds) ::close(fd);
    // The run has gone (or the engine is stopping): nothing more is said to it.
    job.signal = SIGHUP;
    ::dup2(m_null, job.err);
    ::dup2(m_null, job.out);
  }
  return job.signal;
}

void WarmEngine::run_job(std::unique_ptr<WarmJob> job) {
  m_job = job.get();
  int status = 2;
  if (send_packet(job->connection, "started")) {
    // The run's place: its folder, its permissions for new files, its standard output and
    // error. The engine's own stay on /dev/null: the processes the engine starts during the
    // job inherit them, and must not hold the run's open after it (nor show the libraries'
    // messages, which --verbose shows only in a run on its own).
    ::fchdir(job->folder);
    ::umask(job->mask);
    PictureDelivery::set_standard_output(job->out);
    m_voice.say_fd = job->err;
    SnapParse parsed = parse_snap_arguments(job->arguments);
    std::vector<SnapTarget> targets;
    std::vector<std::string> inputs;
    if (!parsed.options) {
      m_voice.say(parsed.error);
    } else if (const std::string error = load_snap_pages(*parsed.options, targets, inputs, &job->page_list);
               !error.empty()) {
      m_voice.say(error);
    } else {
      const SnapOptions& options = *parsed.options;
      if (job->keep_warm > 0) m_keep_warm = job->keep_warm;
      if (!m_views || !same_views(m_view_options, options)) {
        m_views.reset();
        m_views = std::make_unique<SnapViewPool>(options);
        m_view_options = options;
      }
      WarmJob& running = *job;
      status = capture_pages(*m_views, options, targets, m_voice,
                             {job->connection, [this, &running] { return job_interrupt(running); }});
    }
    PictureDelivery::set_standard_output(STDOUT_FILENO);
    m_voice.say_fd = m_null;
    ::fchdir(m_root);
    ::umask(0077);
    if (job->signal != SIGHUP) send_packet(job->connection, "status " + std::to_string(status));
  }
  m_job = nullptr;
  job.reset();
  m_busy = false;
  if (m_stopping) m_loop->quit();
  else arm_idle_end();
}

}  // namespace

int run_warm_engine(const std::vector<std::string>& arguments, const std::string& build, const SnapVoice& voice) {
  WarmEngine engine(build, voice);
  return engine.run(arguments);
}

}  // namespace ormelin
