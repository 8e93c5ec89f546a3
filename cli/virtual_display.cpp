#include "cli/virtual_display.h"

#include <cstdlib>

namespace ormelin {

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

std::string VirtualDisplay::start() {
  // The views' windows are small whatever the page's size (they show a corner of the view),
  // so the screen need not hold a page. Xvfb writes its display number once it accepts
  // connections.
  std::string number;
  const std::string error = m_server.start_and_read_line(
      [](int fd) {
        return std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp", "-noreset"};
      },
      15000, number);
  if (!error.empty())
    return error == "not installed" ? "there is no display and Xvfb is not installed (Debian package xvfb)"
                                    : "cannot start Xvfb: " + error;
  if (number.empty()) return "the private display (Xvfb) did not start";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  return {};
}

}  // namespace ormelin
