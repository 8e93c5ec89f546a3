// The user's warm engine: the engine program kept running (display, bus, GTK, the engine's
// network and page processes) on $XDG_RUNTIME_DIR/ormelin-snap/engine.sock, so that a run of
// ormelin-snap that finds it costs what a page costs, not what a start costs.
//
// A run hands the engine its command line, page list, working folder, standard output and
// standard error (snap/warm_client.h); the engine runs it as a job with them in place of its
// own, through the same capture as a run's worker (engine_run.h), so that files, lines and
// exit status are a cold run's. One job at a time: a run that comes meanwhile is told "busy"
// and runs cold. Views are kept from job to job, and a view forgets what its page stored
// before it takes the next, as in a batch. Only the user who runs the engine is served
// (SO_PEERCRED). The engine ends after --keep-warm seconds without a job (a run's
// --keep-warm renews the time), at SIGTERM, or when the program it was started from has been
// replaced on disk.
#pragma once

#include "snap/snap_voice.h"

#include <string>
#include <vector>

namespace ormelin {

// The engine program's `warm-engine` command: its options are
//   --keep-warm SECONDS  idle seconds before it ends (0: never; a run's value replaces it)
//   --display-scale N    the display's scale (a run asking another one runs cold)
//   --ready-fd FD        where "ready" is written once the socket listens (or another
//                        engine is there), for the run that started it
// Under systemd's socket activation (LISTEN_FDS) the socket is systemd's. Returns the exit
// status. `build` is this program's engine_build_identity(), which a run must bring.
int run_warm_engine(const std::vector<std::string>& arguments, const std::string& build, const SnapVoice& voice);

}  // namespace ormelin
