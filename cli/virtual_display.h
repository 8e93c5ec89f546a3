// A private X display (Xvfb) for running the engine on a machine without one.
#pragma once

#include "cli/child_process.h"

#include <string>

namespace ormelin {

class VirtualDisplay {
public:
  // Starts Xvfb and points DISPLAY at it. Returns an empty string on success, else why it
  // failed.
  std::string start();
  void stop() { m_server.stop(); }

private:
  ChildProcess m_server;
};

// True when the process has a display to draw on (X11 or Wayland).
bool has_display();

}  // namespace ormelin
