#include "cli/virtual_display.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ormelin {

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

std::string VirtualDisplay::start() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::string("cannot start Xvfb: ") + std::strerror(errno);
  // The views' windows are small whatever the page's size (they show a corner of the view),
  // so the screen need not hold a page.
  const std::string error = m_server.start(
      {"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
       "-noreset"},
      pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!error.empty()) {
    ::close(pipe_fds[0]);
    return error == "not installed" ? "there is no display and Xvfb is not installed (Debian package xvfb)"
                                    : "cannot start Xvfb: " + error;
  }
  // Xvfb writes its display number once it accepts connections.
  const std::string number = read_line_from_child(pipe_fds[0], 15000);
  ::close(pipe_fds[0]);
  if (number.empty()) {
    stop();
    return "the private display (Xvfb) did not start";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  return {};
}

}  // namespace ormelin
