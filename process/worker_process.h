// The start of ormelin-snap's worker programs (the engine program of a run, the service's
// worker): a fresh program (fork, then exec) in a process group of its own, which ends with
// the command. Between fork and exec the child of a process with threads may make
// async-signal-safe calls only, so everything it needs is made before the fork.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ormelin {

// SIGINT, SIGTERM and SIGHUP: the signals that end a run.
sigset_t ending_signals();

// A worker's first step once its handlers are installed: the signals its command held back
// while it started are let through (one that came meanwhile is delivered now).
void let_ending_signals_through();

struct WorkerProcess {
  pid_t pid = -1;     // -1 when none was started
  std::string error;  // why not
};

// Starts `program` with `argv` and `environment`. Its standard input is /dev/null, `keep` are
// the descriptors it inherits, the terminal's SIGTTOU and SIGTTIN do not stop it, it gets
// SIGTERM when the command dies, and the ending signals stay held back until it lets them
// through. Returns once the program runs (or could not be run).
WorkerProcess start_worker_process(const std::string& program, char** argv, const std::vector<std::string>& environment,
                                   const std::vector<int>& keep);

// The command's environment with each (name, value) of `markers` set, in place of any such
// name it had.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& markers);

}  // namespace ormelin
