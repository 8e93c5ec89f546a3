#include "process/virtual_display.h"

#include <cstdlib>
#include <unistd.h>

namespace ormelin {

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

int VirtualDisplay::launch() {
  // The views' windows are small whatever the page's size (they show a corner of the view),
  // so the screen need not hold a page. Xvfb writes its display number once it accepts
  // connections.
  int fd = -1;
  m_error = m_server.start_with_line(
      [](int fd) {
        return std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp", "-noreset"};
      },
      fd);
  return fd;
}

std::string VirtualDisplay::use(int fd) {
  if (fd < 0) {
    if (m_error.empty()) return "cannot start Xvfb";
    return m_error == "not installed" ? "there is no display and Xvfb is not installed (Debian package xvfb)"
                                      : "cannot start Xvfb: " + m_error;
  }
  const std::string number = read_child_line(fd, 15000);
  ::close(fd);
  if (number.empty()) {
    m_server.stop();
    return "the private display (Xvfb) did not start";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  return {};
}

}  // namespace ormelin
