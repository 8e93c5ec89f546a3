/*
 * Runs dbus-daemon as a child and exports the address it prints. launch() yields the pipe's read
 * end, and use() consumes it, possibly in another object.
 */
#include "process/private_bus.h"

#include <cstdlib>
#include <unistd.h>

namespace ormelin {

int PrivateBus::launch() {
  int fd = -1;
  m_error = m_daemon.start_with_line(
      [](int fd) {
        // With --nofork the daemon remains the process m_daemon tracks, so stop() reaches it.
        return std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                        "--print-address=" + std::to_string(fd)};
      },
      fd);
  return fd;
}

std::string PrivateBus::use(int fd) {
  if (fd < 0) return m_error.empty() ? "cannot start dbus-daemon" : m_error;
  const std::string address = read_child_line(fd, 15000);
  ::close(fd);
  if (address.empty()) {
    m_daemon.stop();
    return "dbus-daemon did not start";
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
  return {};
}

}  // namespace ormelin
