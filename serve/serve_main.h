// The two ways ormelin-snap works with a capture service: `ormelin-snap serve` runs one, and
// `--server URL` (or ORMELIN_SNAP_SERVER) sends a run's pages to one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ormelin {

struct SnapVoice;

// `ormelin-snap serve ...`: `argv` as main has it (the command starts its worker with it),
// `arguments` those after "serve"; the lines go as `voice` writes them.
int serve_main(char** argv, const std::vector<std::string>& arguments, const SnapVoice& voice);

// Whether this run goes to a service: --server among the options, or ORMELIN_SNAP_SERVER set.
bool uses_capture_service(const std::vector<std::string>& arguments);
// The run with its pages captured by the service; files, messages and exit status as a local run.
int remote_main(std::vector<std::string> arguments, int say_fd);

}  // namespace ormelin
