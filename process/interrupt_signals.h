// The signals that end ormelin-snap early (SIGINT, SIGTERM, SIGHUP), noted from the first
// moment of the run so that every end, however early, cleans up what the command started.
#pragma once

namespace ormelin {

class InterruptSignals {
public:
  // Installs the handlers. Call first thing in main, before any process or thread starts.
  static void install();
  // The first signal received, or 0.
  static int received();
  // Becomes readable once a signal has been received: for poll() and the main loop. Each
  // signal writes its number there as one byte.
  static int fd();
  // The terminal's Ctrl+Z (SIGTSTP) also comes through fd(), without counting as received:
  // for a command that passes it on instead of stopping at once.
  static void wake_on_stop();
};

}  // namespace ormelin
