// The shared secret between a capture service and its clients: one line of a file.
#pragma once

#include <string>

namespace ormelin {

// Reads the token from `file`: its one line, trailing spaces and line end left out. Returns
// "" or why it cannot (unreadable, empty, more than one line).
std::string read_token_file(const std::string& file, std::string& token);

}  // namespace ormelin
