// `ormelin-snap serve ...`: the command keeps the listening socket and the service going
// (serve_supervisor.h); its worker, the engine program started afresh, answers the requests.
#pragma once

#include "serve/serve_settings.h"
#include "serve/serve_supervisor.h"
#include "snap/snap_voice.h"

#include <string>
#include <vector>

namespace ormelin {

// The worker's part, which only the engine program has (serve/engine/serve_worker.h).
using ServeWorkerRun = int (*)(const ServeSettings& settings, const ServeWorkerStart& start, const SnapVoice& voice);

// `argv` as main has it (the command starts its worker, `engine`, with it), `arguments` those
// after "serve"; the lines go as `voice` writes them. In a worker, `run_worker` runs.
int serve_main(char** argv, const std::string& engine, const std::vector<std::string>& arguments,
               const SnapVoice& voice, ServeWorkerRun run_worker);

}  // namespace ormelin
