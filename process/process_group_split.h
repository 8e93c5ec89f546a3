// The terminal's Ctrl+C goes to every process of the foreground process group. The engine
// starts its page and network processes (and their sandbox) in the group of the process that
// runs it, where a Ctrl+C at the wrong moment (while one is starting) kills them under the
// engine's feet. So ormelin-snap splits in two before it starts anything: the command stays in
// the terminal's group and passes every signal that ends it on to a worker, which runs the
// display, the engine and the capture in a process group of its own and decides when its
// processes end.
//
// The worker is the engine program (cli/snap_main.h) started afresh (fork, then exec), not a
// bare fork: the command does without the engine's libraries, and in a process that has them,
// they have started threads of their own by the time main() runs (the engine allocator's
// scavenger); a forked copy of a process with threads can stop for good on a lock one of them
// held at the moment of the fork.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ormelin {

// How this process was started: by the user, or as the worker of a command.
struct SplitStart {
  bool worker = false;
  // The page list the command had read (standard input, a FIFO: they can be read only once).
  std::optional<std::string> page_list;
  // Where the display and the bus the command started for the worker report (see
  // WorkerHelpers), -1 for those it did not start.
  int display_fd = -1;
  int bus_fd = -1;
};

// What the command starts for its worker just before it, so that they come up while the
// worker loads: the display and the bus, which report through these descriptors. They end
// with `stop`, once the worker has.
struct WorkerHelpers {
  int display_fd = -1;
  int bus_fd = -1;
  std::function<void()> stop;
};

// Call first thing in main, after the signal handlers are installed. A worker also takes its
// marker out of the environment (the engine's processes do not inherit it) and lets the
// signals through that its command held back while it started.
SplitStart take_split_start();

// Starts the worker, `program`, with the command's own arguments and `page_list`. Returns -1 when no
// worker could be started (the command then does the run itself). Otherwise waits for the
// worker, passing on SIGINT, SIGTERM and SIGHUP (on Ctrl+Z the worker's group stops and goes
// on with the command), ends whatever is left of the worker's group, and returns the worker's
// exit status (128 + N when it was killed by signal N).
int split_from_terminal_group(const std::string& program, char** argv, const std::optional<std::string>& page_list,
                              WorkerHelpers helpers);

// Becomes `program` (the engine program) as a worker with `page_list`, in this process and process group
// (when no worker of its own could be started). Returns only when it could not: why.
std::string become_worker(const std::string& program, char** argv, const std::optional<std::string>& page_list);

}  // namespace ormelin
