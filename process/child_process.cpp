/*
 * Forks and execs helper programs, each in a process group of its own, and later ends and reaps
 * them. start() does the launch; start_with_line() adds a pipe whose write end the program
 * inherits, and start_and_read_line() also waits on the read end with read_child_line(). m_pid is
 * set once the exec has succeeded and goes back to -1 in stop(), so the ending calls do nothing on
 * an object without a process.
 */
#include "process/child_process.h"

#include "process/interrupt_signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ormelin {

std::string ChildProcess::start(const std::vector<std::string>& argv, int keep_fd) {
  std::vector<char*> args;
  // The pointers borrow from `argv`. The array is built before fork() because allocating is not
  // async-signal-safe in the child.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child reports a failed exec through this pipe; it closes unread on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::strerror(errno);
  // Taken before the fork: the death signal covers a parent that dies after prctl(), so the child
  // compares against this number to notice an earlier death.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::strerror(error);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the command died before the line above
    // The signal mask survives exec, so a signal blocked here would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal_number, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execvp(args[0], args.data());
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists whichever runs first
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  // Blocks until a successful exec closes the child's write end (0 bytes) or the child sends its
  // errno (sizeof error bytes).
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    // Reaping the failed child here leaves no zombie, and m_pid stays -1.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return error == ENOENT ? "not installed" : std::strerror(error);
  }
  m_pid = pid;
  return {};
}

void ChildProcess::ask_to_end() {
  // After an earlier ask_to_end(), stop() sends no second SIGTERM and goes straight to waiting.
  if (m_pid <= 0 || m_asked) return;
  ::kill(-m_pid, SIGTERM);
  ::kill(m_pid, SIGTERM);
  m_asked = true;
}

void ChildProcess::stop() {
  if (m_pid <= 0) return;
  ask_to_end();
  // Readable once the process has ended: no sleeping between looks.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  // The two seconds count from this call, not from an earlier ask_to_end().
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid || (done < 0 && errno != EINTR)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // Without a pidfd there is nothing to poll, so look again every 5 ms.
    if (ended < 0) {
      ::usleep(5000);
      continue;
    }
    pollfd wait_for{ended, POLLIN, 0};
    ::poll(&wait_for, 1, static_cast<int>(left.count()));
  }
  if (ended >= 0) ::close(ended);
  m_pid = -1;
  m_asked = false;
}

std::string read_child_line(int fd, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.empty() || line.back() != '\n') {
    // Checked on each turn, so a signal that broke off poll() or read() with EINTR ends the wait
    // here.
    if (InterruptSignals::received()) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fds[2] = {{fd, POLLIN, 0}, {InterruptSignals::fd(), POLLIN, 0}};
    const int ready = ::poll(fds, InterruptSignals::fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    // The byte is left in the pipe for its other readers.
    if (fds[1].revents & POLLIN) return {};
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file before a newline gives an empty result, not the partial line.
    if (got <= 0) return {};
    line.append(buffer, static_cast<std::size_t>(got));
  }
  line.pop_back();
  return line;
}

std::string ChildProcess::start_and_read_line(const std::function<std::vector<std::string>(int fd)>& argv_for,
                                              int timeout_ms, std::string& line) {
  line.clear();
  int line_fd = -1;
  const std::string error = start_with_line(argv_for, line_fd);
  if (!error.empty()) return error;
  line = read_child_line(line_fd, timeout_ms);
  ::close(line_fd);
  // A missing line is no start error: the return value is still empty, so callers must check
  // `line` too.
  if (line.empty()) stop();
  return error;
}

std::string ChildProcess::start_with_line(const std::function<std::vector<std::string>(int fd)>& argv_for,
                                          int& line_fd) {
  line_fd = -1;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::strerror(errno);
  // The child keeps the write end under the same number, so the one put in its arguments is valid
  // there. The parent then closes its copy; otherwise a child that died silently would never show
  // as end of file.
  const std::string error = start(argv_for(pipe_fds[1]), pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!error.empty()) {
    ::close(pipe_fds[0]);
    return error;
  }
  line_fd = pipe_fds[0];
  return {};
}

}  // namespace ormelin
