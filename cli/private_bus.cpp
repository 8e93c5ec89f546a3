#include "cli/private_bus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ormelin {

std::string PrivateBus::start() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::strerror(errno);
  const std::string error = m_daemon.start(
      {"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=" + std::to_string(pipe_fds[1])},
      pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!error.empty()) {
    ::close(pipe_fds[0]);
    return error;
  }
  const std::string address = read_line_from_child(pipe_fds[0], 15000);
  ::close(pipe_fds[0]);
  if (address.empty()) {
    stop();
    return "dbus-daemon did not start";
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
  return {};
}

}  // namespace ormelin
