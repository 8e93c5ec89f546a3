#include "cli/virtual_display.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ormelin {

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

VirtualDisplay::~VirtualDisplay() { stop(); }

std::string VirtualDisplay::start(int width, int height) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::string("cannot start Xvfb: ") + std::strerror(errno);
  fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);

  const std::string fd_text = std::to_string(pipe_fds[1]);
  const std::string screen = std::to_string(std::max(width, 1280)) + "x" +
                             std::to_string(std::max(height, 1024)) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    m_pid = -1;
    return spawned == ENOENT ? "there is no display and Xvfb is not installed (Debian package xvfb)"
                             : std::string("cannot start Xvfb: ") + std::strerror(spawned);
  }

  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd poll_fd{pipe_fds[0], POLLIN, 0};
  while (number.empty() || number.back() != '\n') {
    if (poll(&poll_fd, 1, 15000) <= 0) break;
    char buffer[16];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  if (number.empty() || number.back() != '\n') {
    stop();
    return "the private display (Xvfb) did not start";
  }
  number.pop_back();
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  return {};
}

void VirtualDisplay::stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

}  // namespace ormelin
