// `--server URL` (or ORMELIN_SNAP_SERVER): a run whose pages a capture service captures.
#pragma once

#include <string>
#include <vector>

namespace ormelin {

// Whether this run goes to a service: --server among the options, or ORMELIN_SNAP_SERVER set.
bool uses_capture_service(const std::vector<std::string>& arguments);
// The run with its pages captured by the service; files, messages and exit status as a local run.
int remote_main(std::vector<std::string> arguments, int say_fd);

}  // namespace ormelin
