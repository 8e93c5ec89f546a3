// The engine program's run of the pages (the worker of a run, or the command itself when no
// worker could be started): on the display and bus `start` names if the command started them.
#pragma once

#include "process/process_group_split.h"
#include "snap/snap_options.h"
#include "snap/snap_voice.h"

#include <vector>

namespace ormelin {

// Returns the run's exit status.
int run_engine_pages(SnapOptions options, const std::vector<SnapTarget>& targets, const SplitStart& start,
                     const SnapVoice& voice);

}  // namespace ormelin
