#include "snap/warm_client.h"

#include "process/interrupt_signals.h"
#include "process/memory_file.h"
#include "process/private_bus.h"
#include "process/virtual_display.h"
#include "process/warm_socket.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ormelin {

namespace {

// How long a run waits for an engine it started to listen, and for an engine to take its job.
constexpr int kStartMilliseconds = 20000;
constexpr int kAnswerMilliseconds = 60000;

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too, so a path as long as sun_path is refused, not cut short.
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int done;
  while ((done = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 && errno == EINTR) {
  }
  if (done != 0) return ::close(fd), -1;
  return fd;
}

// Starts the engine program as the user's warm engine, out of this run's session and process
// group (a Ctrl+C meant for the run never reaches it) and not its child, and waits until it
// listens. "" or why not; "interrupted" when a signal ended the wait.
std::string start_engine(const WarmRun& run) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  std::vector<std::string> words = {run.engine_program, "warm-engine", "--keep-warm", std::to_string(run.keep_warm),
                                    "--display-scale", std::to_string(run.display_scale), "--page-memory",
                                    std::to_string(run.page_memory_mb), "--ready-fd", std::to_string(ready[1])};
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const pid_t engine = ::fork();
    if (engine != 0) ::_exit(engine < 0 ? 1 : 0);
    if (null_fd >= 0)
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null_fd, fd);
    // The engine's display and bus start here, in the engine's own process before it becomes
    // the engine program, so that they come up while that program loads (as a cold run's do);
    // the engine takes them over. This process has one thread, as the command had.
    VirtualDisplay display;
    PrivateBus bus;
    const int helper_fds[2] = {display.launch(), bus.launch()};
    const pid_t helper_pids[2] = {display.release(), bus.release()};
    const char* const names[2] = {"display", "bus"};
    for (int i = 0; i < 2; ++i) {
      if (helper_fds[i] < 0 || helper_pids[i] <= 0) continue;
      ::fcntl(helper_fds[i], F_SETFD, 0);
      words.insert(words.end(), {"--" + std::string(names[i]) + "-fd", std::to_string(helper_fds[i]),
                                 "--" + std::string(names[i]) + "-pid", std::to_string(helper_pids[i])});
    }
    // Left open for the engine alone, not for its helpers: the run reads it to its end.
    ::fcntl(ready[1], F_SETFD, 0);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(ready[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (child < 0) return ::close(ready[0]), std::string("cannot start the engine: ") + std::strerror(fork_error);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMilliseconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait[2] = {{ready[0], POLLIN, 0}, {InterruptSignals::fd(), POLLIN, 0}};
    const int got = left.count() > 0 ? ::poll(wait, 2, static_cast<int>(left.count())) : 0;
    if (got < 0 && errno == EINTR) continue;
    if (InterruptSignals::received()) return ::close(ready[0]), "interrupted";
    if (got <= 0) return ::close(ready[0]), "the engine did not start within " + std::to_string(kStartMilliseconds / 1000) + " s";
    char buffer[16];
    const ssize_t read = ::read(ready[0], buffer, sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    line.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(ready[0]);
  return line == "ready\n" ? "" : "the engine could not start (" + run.engine_program + " warm-engine)";
}

// The request the engine reads (warm_engine.cpp's read_request()).
std::string request(const WarmRun& run) {
  // The mask can only be read by setting it, so it is put back at once. It travels in decimal: 022
  // is sent as "18".
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The reader goes by position, so the arguments, whose number varies, come last. The "1" or "0"
  // tells an empty page list from none.
  std::vector<std::string> texts = {"ormelin-snap-warm 1",
                                    run.build,
                                    engine_environment_fingerprint(),
                                    std::to_string(run.display_scale),
                                    std::to_string(run.keep_warm),
                                    std::to_string(mask),
                                    run.page_list ? "1" : "0",
                                    run.page_list.value_or("")};
  texts.insert(texts.end(), run.arguments.begin(), run.arguments.end());
  return pack_texts(texts);
}

// Waits for one packet from the engine, or a signal; false on neither within `timeout_ms`,
// or at the end of the connection.
bool next_answer(int connection, std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (InterruptSignals::received()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout waits without limit.
    if (timeout_ms >= 0 && left.count() <= 0) return false;
    pollfd wait[2] = {{connection, POLLIN, 0}, {InterruptSignals::fd(), POLLIN, 0}};
    const int got = ::poll(wait, 2, timeout_ms < 0 ? -1 : static_cast<int>(left.count()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (wait[0].revents) {
      std::vector<int> fds;
      const bool received = receive_packet(connection, text, fds, 0);
      // No descriptors are expected here; any that came are closed so they do not leak.
      for (const int fd : fds) ::close(fd);
      return received;
    }
  }
}

int interrupted(const WarmRun& run) {
  run.say("interrupted");
  // The shell's convention: SIGINT, number 2, gives 130.
  return 128 + InterruptSignals::received();
}

}  // namespace

int keep_warm_seconds(const SnapOptions& options, std::string& error) {
  // The option wins over the environment, even when it is 0.
  if (options.keep_warm >= 0) return options.keep_warm;
  const char* text = std::getenv("ORMELIN_SNAP_KEEP_WARM");
  if (!text || !*text) return -1;
  int seconds = -1;
  const auto [end, failed] = std::from_chars(text, text + std::strlen(text), seconds);
  // The whole text must be a number: "60s" stops at the "s" and is refused, as is 604801, one past
  // the week. An unset or empty variable returns -1 too, but leaves `error` alone.
  if (failed != std::errc() || *end || seconds < 0 || seconds > kLargestKeepWarm) {
    error = "ORMELIN_SNAP_KEEP_WARM takes a whole number of seconds from 0 to " + std::to_string(kLargestKeepWarm) +
            ", not \"" + text + "\"";
    return -1;
  }
  return seconds;
}

std::optional<int> run_in_warm_engine(const WarmRun& run) {
  const auto cold = [&run](const std::string& why) -> std::optional<int> {
    if (run.verbose) run.say("without the warm engine: " + why);
    return std::nullopt;
  };
  const std::string path = warm_engine_socket();
  if (path.empty()) return cold("XDG_RUNTIME_DIR is not set");
  int connection = connect_to(path);
  // Only a positive time starts an engine; with 0 or -1 a run just uses one that already listens.
  if (connection < 0 && run.keep_warm > 0) {
    const std::string error = start_engine(run);
    if (error == "interrupted") return interrupted(run);
    if (!error.empty()) return cold(error);
    connection = connect_to(path);
  }
  if (connection < 0) return cold("no engine listens on " + path);
  // The run's own descriptors go only to an engine of its own user's.
  if (!peer_allowed(peer_user(connection), ::getuid())) {
    ::close(connection);
    return cold("the engine on " + path + " is another user's");
  }

  // The request travels as a descriptor, so a long page list is not bound by the size of a packet.
  const int request_fd = memory_file_holding(request(run), "ormelin-snap-request");
  const int folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool sent = request_fd >= 0 && folder >= 0 &&
                    send_packet(connection, "run", {request_fd, folder, STDOUT_FILENO, STDERR_FILENO});
  // The packet carries its own references to the open files, so these copies can go whether or not
  // it was sent.
  for (const int fd : {request_fd, folder})
    if (fd >= 0) ::close(fd);
  if (!sent) return ::close(connection), cold("the run could not be handed to the engine");

  std::string answer;
  if (!next_answer(connection, answer, kAnswerMilliseconds)) {
    ::close(connection);
    if (InterruptSignals::received()) return interrupted(run);
    return cold("the engine did not take the run");
  }
  if (answer != "started") {
    ::close(connection);
    return cold(answer == "busy" ? "the engine is busy with another run"
                                 : "the engine is another build, or runs with another environment");
  }
  // The engine runs the job: the ending signals go to it, and its status is the run's.
  int passed = 0;
  for (;;) {
    pollfd wait[2] = {{connection, POLLIN, 0}, {InterruptSignals::fd(), POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wait[1].revents & POLLIN) {
      unsigned char number = 0;
      // Drains the waiting signal numbers. The same number twice in a row is passed on once;
      // SIGINT followed by SIGTERM sends both.
      while (::read(InterruptSignals::fd(), &number, 1) == 1)
        if (number > 0 && number != passed) {
          send_packet(connection, "signal " + std::to_string(number));
          passed = number;
        }
    }
    if (wait[0].revents) {
      std::vector<int> fds;
      const bool received = receive_packet(connection, answer, fds, 0);
      for (const int fd : fds) ::close(fd);
      // Stays -1 if the number cannot be parsed, which fails the range test. "status 3" is read
      // from offset 7 and returns 3; any other packet, or a closed connection, leaves the loop for
      // the fallback below.
      int status = -1;
      if (received && answer.rfind("status ", 0) == 0 &&
          std::from_chars(answer.data() + 7, answer.data() + answer.size(), status).ec == std::errc() &&
          status >= 0 && status < 256) {
        ::close(connection);
        return status;
      }
      break;
    }
  }
  ::close(connection);
  // The engine went in the middle of the job: nothing of the job is left behind it (files
  // appear only whole), so the run starts again here, unless it was being ended anyway.
  if (InterruptSignals::received()) return interrupted(run);
  return cold("the engine ended during the run");
}

}  // namespace ormelin
