// The engine program's run of the pages (the worker of a run, or the command itself when no
// worker could be started): on the display and bus `start` names if the command started them.
#pragma once

#include "process/process_group_split.h"
#include "snap/snap_options.h"
#include "snap/snap_voice.h"

#include <functional>
#include <vector>

namespace ormelin {

// Returns the run's exit status.
int run_engine_pages(SnapOptions options, const std::vector<SnapTarget>& targets, const SplitStart& start,
                     const SnapVoice& voice);

class SnapViewPool;

// What ends a capture early: a descriptor that becomes readable (or hung up) when it may have
// come, and the signal number it stands for, 0 while none has come (asked without waiting).
struct CaptureInterrupt {
  int fd = -1;
  std::function<int()> received;
};

// The capture of `targets` on an engine that runs already (display, bus, GTK), in views from
// `views`: the selectors checked, then the pages. The same for a run's worker and for the
// user's warm engine, so that a job there is the run it stands for. Returns the exit status.
int capture_pages(SnapViewPool& views, const SnapOptions& options, const std::vector<SnapTarget>& targets,
                  const SnapVoice& voice, const CaptureInterrupt& interrupt);

}  // namespace ormelin
