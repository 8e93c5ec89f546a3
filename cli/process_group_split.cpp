#include "cli/process_group_split.h"

#include "cli/interrupt_signals.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ormelin {

namespace {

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

}  // namespace

int split_from_terminal_group() {
  const pid_t command = ::getpid();
  // The worker's orphans come to the command, which makes sure they end with it.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t worker = ::fork();
  if (worker < 0) return -1;
  if (worker == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::setpgid(0, 0);
    // The command killed outright ends the worker as a signal would: it cleans up.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    InterruptSignals::reopen();  // its own wake-up pipe, not the command's
    if (::getppid() != command) ::kill(::getpid(), SIGTERM);
    // Out of the terminal's foreground group: reading or writing the terminal must neither
    // stop the worker nor its processes. The page list has been read; standard input is not
    // the worker's.
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    if (const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::close(null_fd);
    }
    return -1;
  }
  ::setpgid(worker, worker);  // also here, so the group exists whichever runs first
  InterruptSignals::wake_on_stop();

  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(worker, &status, WNOHANG);
    if (done == worker || (done < 0 && errno != EINTR)) break;
    pollfd wake{InterruptSignals::fd(), POLLIN, 0};
    if (::poll(&wake, wake.fd >= 0 ? 1 : 0, 20) > 0) {
      unsigned char signal_number = 0;
      while (::read(wake.fd, &signal_number, 1) == 1) {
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
  // The engine's processes end with their connection to the worker; whatever has not (a
  // sandbox that ignores SIGTERM) ends now, so nothing of the run outlives the command.
  end_what_is_left(worker);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace ormelin
