#include "browser/whole_file.h"

#include "image/image_writer.h"
#include "staged/staged_file.h"

namespace ormelin {

std::string file_create_error_text(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + path + "\". " + reason;
}

// The picture files' staging serves here too: links followed, permissions kept, special
// files written directly; only the wording of the error differs.
void write_whole_file(const std::string& path, const std::string& bytes) {
  try {
    StagedFile file(path);
    file.write(bytes.data(), bytes.size());
    file.commit();
  } catch (const StagedFileError& error) {
    throw FileCreateError(file_create_error_text(path, error.reason().empty() ? error.what() : error.reason()));
  }
}

}  // namespace ormelin
