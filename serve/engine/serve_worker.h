// The capture service's worker (serve/serve_supervisor.h), which only the engine program runs.
#pragma once

#include "serve/serve_settings.h"
#include "serve/serve_supervisor.h"
#include "snap/snap_voice.h"

namespace ormelin {

// Answers requests on `start`'s socket until stopped; returns the exit status.
int run_serve_worker(const ServeSettings& settings, const ServeWorkerStart& start, const SnapVoice& voice);

}  // namespace ormelin
