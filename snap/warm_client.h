// A run's side of the user's warm engine (snap/engine/warm_engine.h): it finds the engine on
// its socket, or starts it when the run asks for one (--keep-warm SECONDS, or
// ORMELIN_SNAP_KEEP_WARM in the environment), and hands it the whole run: its command line,
// its page list, its working folder, its standard output and error. The engine writes the
// files and the lines itself, so they are those of a run here; this side passes the ending
// signals on and ends with the job's exit status.
//
// Whenever the engine cannot take the run (none there, another build or environment, busy
// with another run, gone in the middle), the run goes on cold by itself, saying why only
// with --verbose.
#pragma once

#include "snap/snap_options.h"

#include <optional>
#include <string>
#include <vector>

namespace ormelin {

struct WarmRun {
  std::vector<std::string> arguments;     // the command line after the program's name
  std::optional<std::string> page_list;  // the --batch list as the command read it
  int keep_warm = -1;                     // seconds asked for; -1: none (only an engine there serves)
  int display_scale = 1;
  std::string engine_program;  // what is started as the engine
  std::string build;           // engine_build_identity() of that program
  bool verbose = false;
  void (*say)(const std::string& line) = nullptr;
  int page_memory_mb = 4096;  // the engine's bound for its pages' processes, fixed at its start
};

// The exit status of the run when the warm engine ran it (or a signal ended it meanwhile);
// nullopt when it is to run cold.
std::optional<int> run_in_warm_engine(const WarmRun& run);

// The seconds a run asks the engine to stay warm: --keep-warm, else ORMELIN_SNAP_KEEP_WARM,
// else -1. `error` is set for a value of the environment that is no whole number of seconds.
int keep_warm_seconds(const SnapOptions& options, std::string& error);

}  // namespace ormelin
