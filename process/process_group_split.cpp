#include "process/process_group_split.h"

#include "process/interrupt_signals.h"
#include "process/memory_file.h"
#include "process/worker_process.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ormelin {

namespace {

// In the worker's environment: the descriptor its page list comes through, or "none".
constexpr char kWorkerMarker[] = "ORMELIN_SNAP_WORKER";
// And the descriptors of WorkerHelpers: "DISPLAY_FD BUS_FD".
constexpr char kHelpersMarker[] = "ORMELIN_SNAP_HELPERS";

// Ends every process of the run still there once the worker has gone, and waits until they
// have: the command's children and, as it is their subreaper, the worker's orphans (the
// engine's processes, its sandbox), whatever group they put themselves in.
void end_what_is_left(pid_t worker) {
  ::kill(-worker, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    if (reaped < 0 || std::chrono::steady_clock::now() > deadline) return;  // ECHILD: none left
    const std::string self = std::to_string(::getpid());
    std::ifstream children("/proc/" + self + "/task/" + self + "/children");
    for (pid_t child = 0; children >> child;) ::kill(child, SIGKILL);
    ::usleep(2000);
  }
}

// Passes the ending signals on to the worker until it has ended; its wait status.
int wait_passing_signals_on(pid_t worker) {
  InterruptSignals::wake_on_stop();
  // Readable once the worker has ended, so that the command ends with it, not up to a turn
  // of the loop later (without it, a turn is short).
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, worker, 0));
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(worker, &status, WNOHANG);
    if (done == worker || (done < 0 && errno != EINTR)) {
      if (ended >= 0) ::close(ended);
      return status;
    }
    pollfd wake[2] = {{InterruptSignals::fd(), POLLIN, 0}, {ended, POLLIN, 0}};
    if (::poll(wake, 2, ended >= 0 ? 1000 : 20) <= 0 || !(wake[0].revents & POLLIN)) continue;
    unsigned char signal_number = 0;
    while (::read(wake[0].fd, &signal_number, 1) == 1) {
      if (signal_number == SIGTSTP) {
        // Ctrl+Z: the run stops with the command and goes on with it (the shell's fg or bg).
        ::kill(-worker, SIGSTOP);
        ::kill(::getpid(), SIGSTOP);
        ::kill(-worker, SIGCONT);
      } else if (signal_number > 0) {
        ::kill(worker, signal_number);
      }
    }
  }
}

// This process's environment with the worker's markers naming `list_fd` and the helpers'.
// The command's environment with the worker's markers.
std::vector<std::string> worker_environment(int list_fd, const WorkerHelpers& helpers) {
  return environment_with({{kWorkerMarker, list_fd >= 0 ? std::to_string(list_fd) : "none"},
                           {kHelpersMarker, std::to_string(helpers.display_fd) + " " + std::to_string(helpers.bus_fd)}});
}

int descriptor_from(const char*& text, const char* end) {
  int fd = -1;
  while (text < end && *text == ' ') ++text;
  const auto [after, error] = std::from_chars(text, end, fd);
  text = after;
  return error == std::errc() && fd > STDERR_FILENO ? fd : -1;
}

}  // namespace

SplitStart take_split_start() {
  SplitStart start;
  const char* marker = std::getenv(kWorkerMarker);
  if (!marker) return start;
  start.worker = true;
  const std::string value = marker;
  int fd = -1;
  if (std::from_chars(value.data(), value.data() + value.size(), fd).ec == std::errc() && fd > STDERR_FILENO) {
    start.page_list = read_to_end(fd);
    ::close(fd);
  }
  ::unsetenv(kWorkerMarker);
  if (const char* helpers = std::getenv(kHelpersMarker)) {
    const std::string value = helpers;
    const char* text = value.data();
    start.display_fd = descriptor_from(text, value.data() + value.size());
    start.bus_fd = descriptor_from(text, value.data() + value.size());
    for (const int fd : {start.display_fd, start.bus_fd})
      if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::unsetenv(kHelpersMarker);
  }
  // The command held the ending signals back from the fork on; one that came meanwhile is
  // delivered now, to this program's handlers.
  let_ending_signals_through();
  return start;
}

int split_from_terminal_group(const std::string& program, char** argv, const std::optional<std::string>& page_list,
                              WorkerHelpers helpers) {
  // The helpers' descriptors are the worker's; when there is none, the helpers end here.
  const auto no_worker = [&helpers] {
    for (const int fd : {helpers.display_fd, helpers.bus_fd})
      if (fd >= 0) ::close(fd);
    if (helpers.stop) helpers.stop();
    return -1;
  };
  const int list_fd = page_list ? memory_file_holding(*page_list, "ormelin-snap-list") : -1;
  if (page_list && list_fd < 0) return no_worker();
  const std::vector<std::string> environment = worker_environment(list_fd, helpers);
  // The worker's orphans come to the command, which makes sure they end with it.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const WorkerProcess started =
      start_worker_process(program, argv, environment, {list_fd, helpers.display_fd, helpers.bus_fd});
  for (const int fd : {list_fd, helpers.display_fd, helpers.bus_fd})
    if (fd >= 0) ::close(fd);
  if (started.pid < 0) {  // no worker: the command runs the pages itself
    if (helpers.stop) helpers.stop();
    return -1;
  }
  const pid_t worker = started.pid;

  const int status = wait_passing_signals_on(worker);
  // The display and the bus end as they do (an X server killed outright leaves its lock file).
  if (helpers.stop) helpers.stop();
  // The engine's processes end with their connection to the worker; whatever has not (a
  // sandbox that ignores SIGTERM) ends now, so nothing of the run outlives the command.
  end_what_is_left(worker);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string become_worker(const std::string& program, char** argv, const std::optional<std::string>& page_list) {
  const int list_fd = page_list ? memory_file_holding(*page_list, "ormelin-snap-list") : -1;
  if (page_list && list_fd < 0) return std::string("cannot hand the page list on: ") + std::strerror(errno);
  if (list_fd >= 0) ::fcntl(list_fd, F_SETFD, 0);
  std::vector<std::string> environment = worker_environment(list_fd, WorkerHelpers{});
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv, envp.data());
  const int error = errno;
  if (list_fd >= 0) ::close(list_fd);
  return "cannot start " + program + ": " + std::strerror(error);
}

}  // namespace ormelin
