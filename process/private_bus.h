// A session message bus of the command's own. The engine needs one (it hands the bus to its
// sandboxed page process); without it, the libraries would start a desktop bus of their own
// that outlives the command. The same bus stands in for the accessibility bus, so none is
// started either.
#pragma once

#include "process/child_process.h"

#include <string>

namespace ormelin {

class PrivateBus {
public:
  // Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS and AT_SPI_BUS_ADDRESS at it.
  // Returns an empty string, or why it could not.
  std::string start() { return use(launch()); }
  // As VirtualDisplay's: starts dbus-daemon without waiting, the descriptor its address comes
  // through (-1: it could not start); use() waits for it and sets the variables. Closes `fd`.
  int launch();
  std::string use(int fd);
  void stop() { m_daemon.stop(); }
  void ask_to_end() { m_daemon.ask_to_end(); }
  // As ChildProcess's: the process handed on across an exec, and taken over there.
  pid_t release() { return m_daemon.release(); }
  void adopt(pid_t pid) { m_daemon.adopt(pid); }

private:
  ChildProcess m_daemon;
  std::string m_error;  // why launch() could not start dbus-daemon
};

}  // namespace ormelin
