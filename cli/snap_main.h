// ormelin-snap is two programs that share one main (snap_main.cpp). The command, ormelin-snap,
// reads and checks the run, sends --server runs, and keeps the capture service going; it does
// without the engine's libraries, whose loading took a good part of a short run. The engine
// program, ormelin-snap-engine (installed among the program's private files), is what the
// command starts as the run's worker: it runs the display, the bus, GTK and the engine. A
// SnapProgram holds where the two differ (ormelin_snap.cpp, ormelin_snap_engine.cpp).
#pragma once

#include "process/process_group_split.h"
#include "serve/serve_main.h"
#include "snap/snap_options.h"
#include "snap/snap_voice.h"

#include <string>
#include <vector>

namespace ormelin {

struct SnapProgram {
  // The path of the engine program: the engine's own; for the command, the one beside it (a
  // build tree) or else the installed one.
  std::string (*engine_program)();
  // The run of `targets` in this process. The engine captures them; the command becomes the
  // engine program as the worker of the run, with `start`'s page list.
  int (*run_pages)(char** argv, const SnapOptions& options, const std::vector<SnapTarget>& targets,
                   const SplitStart& start, const SnapVoice& voice);
  // The capture service's worker, in the engine only.
  ServeWorkerRun run_serve_worker;
  // The user's warm engine (snap/engine/warm_engine.h), in the engine only; null in the command.
  int (*run_warm_engine)(const std::vector<std::string>& arguments, const std::string& build,
                         const SnapVoice& voice) = nullptr;
};

int snap_main(int argc, char** argv, const SnapProgram& program);

}  // namespace ormelin
