// The terminal's Ctrl+C goes to every process of the foreground process group. The engine
// starts its page and network processes (and their sandbox) in the group of the process that
// runs it, where a Ctrl+C at the wrong moment (while one is starting) kills them under the
// engine's feet. So ormelin-snap splits in two before it starts anything: the command stays in
// the terminal's group and passes every signal that ends it on to a worker, which runs the
// display, the engine and the capture in a process group of its own and decides when its
// processes end.
#pragma once

namespace ormelin {

// Forks the worker. Returns -1 in the worker, which goes on with the run (as does the command
// when no worker could be started). In the command, waits for the worker, passing on SIGINT,
// SIGTERM and SIGHUP (on Ctrl+Z the worker's group stops and goes on with the command), ends
// whatever is left of the worker's group, and returns the worker's exit status (128 + N when
// it was killed by signal N).
int split_from_terminal_group();

}  // namespace ormelin
