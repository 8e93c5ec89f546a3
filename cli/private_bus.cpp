/*
 * Starts a D-Bus session daemon, reads the address it prints and puts it in the environment for
 * this process and children started later.
 */
#include "cli/private_bus.h"

#include <cstdlib>

namespace ormelin {

std::string PrivateBus::start() {
  std::string address;
  const std::string error = m_daemon.start_and_read_line(
      [](int fd) {
        return std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                        "--print-address=" + std::to_string(fd)};
      },
      15000, address);
  if (!error.empty()) return error;
  if (address.empty()) return "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // Accessibility traffic goes to the same private bus.
  setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
  return {};
}

}  // namespace ormelin
