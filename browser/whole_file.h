// Files that appear whole or not at all: the bytes go to a temporary file beside the target,
// which is renamed over the target only once everything is written. A failure leaves no
// partial file and keeps the file it was to replace.
#pragma once

#include <stdexcept>
#include <string>

namespace ormelin {

// Thrown with the text `Cannot create file "PATH". REASON`, REASON being the system's.
class FileCreateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::string file_create_error_text(const std::string& path, const std::string& reason);

// Writes `bytes` to `path`, replacing any file there; throws FileCreateError.
void write_whole_file(const std::string& path, const std::string& bytes);

}  // namespace ormelin
