// ormelin-snap is two programs built from the same main (snap_main.cpp). The command,
// ormelin-snap, reads and checks the run, sends --server runs, and keeps the capture service
// going; it does without the engine's libraries, whose loading took a good part of a short
// run. The engine program, ormelin-snap-engine (installed among the program's private files),
// is what the command starts as the run's worker: it runs the display, the bus, GTK and the
// engine. These functions are where the two differ; each program defines them its own way
// (snap_front.cpp, snap_engine.cpp).
#pragma once

#include "process/process_group_split.h"
#include "serve/serve_request.h"
#include "serve/serve_supervisor.h"
#include "snap/snap_options.h"

#include <optional>
#include <string>
#include <vector>

namespace ormelin {

// How the command's own lines are written (see snap_main.cpp).
struct SnapVoice {
  int& say_fd;                          // standard error as the command was given it
  void (*say)(const std::string& line);  // one line, "ormelin-snap: " before it
  void (*keep_quiet)();                  // the libraries' chatter to /dev/null from now on
};

// The path of the engine program: the engine's own; for the command, the one beside it (a
// build tree) or else the installed one.
std::string engine_program();

// The run of `targets` in this process. The engine captures them (display, bus, GTK, engine),
// on the display and bus `start` names if the command started them; the command becomes the
// engine program as the worker of the run, with `start`'s page list.
int run_snap_pages(char** argv, SnapOptions options, const std::vector<SnapTarget>& targets,
                   const SplitStart& start, const SnapVoice& voice);

// The capture service's worker (serve_supervisor.h), in the engine only.
int run_serve_worker(const ServeSettings& settings, const ServeWorkerStart& start, const SnapVoice& voice);

}  // namespace ormelin
