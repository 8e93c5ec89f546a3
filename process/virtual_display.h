// A private X display (Xvfb) for running the engine on a machine without one.
#pragma once

#include "process/child_process.h"

#include <string>

namespace ormelin {

class VirtualDisplay {
public:
  // Starts Xvfb and points DISPLAY at it. Returns an empty string on success, else why it
  // failed.
  std::string start() { return use(launch()); }
  // Starts Xvfb without waiting for it: the descriptor its display number comes through, for
  // use() here or in another process (the command starts its worker's display so that it
  // comes up while the worker loads); -1 when it could not start (use(-1) says why).
  int launch();
  // Points DISPLAY at the display whose number comes through `fd` (from launch()), waiting for
  // it; "" or why not. Closes `fd`.
  std::string use(int fd);
  void stop() { m_server.stop(); }
  void ask_to_end() { m_server.ask_to_end(); }
  // As ChildProcess's: the process handed on across an exec, and taken over there.
  pid_t release() { return m_server.release(); }
  void adopt(pid_t pid) { m_server.adopt(pid); }

private:
  ChildProcess m_server;
  std::string m_error;  // why launch() could not start Xvfb
};

// True when the process has a display to draw on (X11 or Wayland).
bool has_display();

}  // namespace ormelin
