// A private X display (Xvfb) for running the engine on a machine without one.
#pragma once

#include <string>
#include <sys/types.h>

namespace ormelin {

class VirtualDisplay {
public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts Xvfb with a screen of at least width x height and points DISPLAY at it.
  // Returns an empty string on success, else why it failed.
  std::string start(int width, int height);
  void stop();

private:
  pid_t m_pid = -1;
};

// True when the process has a display to draw on (X11 or Wayland).
bool has_display();

}  // namespace ormelin
