#include "process/worker_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ormelin {

sigset_t ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal_number);
  return ending;
}

void let_ending_signals_through() {
  const sigset_t ending = ending_signals();
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& markers) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    bool replaced = false;
    for (const auto& [name, value] : markers)
      replaced = replaced || std::strncmp(*entry, (name + "=").c_str(), name.size() + 1) == 0;
    if (!replaced) environment.emplace_back(*entry);
  }
  for (const auto& [name, value] : markers) environment.push_back(name + "=" + value);
  return environment;
}

WorkerProcess start_worker_process(const std::string& program, char** argv, const std::vector<std::string>& environment,
                                   const std::vector<int>& keep) {
  std::vector<std::string> entries = environment;
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The child reports a failed exec through this pipe; it closes unread on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, std::strerror(errno)};
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const char* path = program.c_str();
  const pid_t command = ::getpid();
  // Held back until the worker has its own handlers: a signal in between must neither run the
  // command's handler in the child nor kill the worker unseen.
  const sigset_t ending = ending_signals();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  const pid_t worker = ::fork();
  if (worker == 0) {
    ::setpgid(0, 0);
    // The command killed outright ends the worker as a signal would: it cleans up.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != command) ::_exit(128 + SIGTERM);  // the command is gone already
    // Out of the terminal's foreground group: reading or writing the terminal must neither
    // stop the worker nor its processes. Standard input is not the worker's.
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    for (const int fd : keep)
      if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
    ::execve(path, argv, envp.data());
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (worker < 0) {
    ::close(report[0]);
    return {-1, std::strerror(fork_error)};
  }
  ::setpgid(worker, worker);  // also here, so the group exists whichever runs first
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, std::strerror(error)};
  }
  return {worker, {}};
}

}  // namespace ormelin
