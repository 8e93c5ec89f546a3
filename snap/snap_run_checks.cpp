/*
 * Turns each path into an identity that does not depend on its spelling, then compares these
 * identities to refuse a run whose pictures would collide. One map holds the files read, a second
 * fills up with the files written as the targets are walked in order. The first conflict ends the
 * walk and its message is returned.
 */
#include "snap/snap_run_checks.h"

#include "snap/picture_delivery.h"

#include "image/image_writer.h"
#include "staged/staged_file.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace ormelin {

std::string file_identity(const std::string& path) {
  struct stat info {};
  // stat() follows links, so a link and its target share one inode string. A missing file or
  // dangling link goes on to the path form below.
  if (::stat(path.c_str(), &info) == 0)
    return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  const std::string followed = follow_links(path);
  const auto slash = followed.find_last_of('/');
  // "a.png" gives folder ".", "/a.png" gives "/" (the part before the slash would be empty), and
  // "out/a.png" gives "out".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : followed.substr(0, slash);
  const std::string name = slash == std::string::npos ? followed : followed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  char real[PATH_MAX];
  // Without a real folder the path is compared as text.
  if (!::realpath(folder.c_str(), real)) return "path " + followed;
  return std::string("path ") + real + "/" + name;
}

std::string check_snap_outputs(const SnapOptions& options, const std::vector<SnapTarget>& targets,
                               const std::vector<std::string>& inputs) {
  std::map<std::string, std::string> read;  // identity, name as given
  // emplace keeps the first name when two inputs are the same file.
  for (const auto& input : inputs)
    if (std::string identity = file_identity(input); !identity.empty()) read.emplace(identity, input);
  std::map<std::string, std::string> written;
  for (const auto& target : targets) {
    const std::string forced = snap_forced_type(options, target.file);
    if (!image_type_to_save(target.file, forced)) {
      // A FIFO or a device (/dev/stdout) has the name it has: the type is chosen otherwise.
      if (PictureDelivery::is_passed_on(target.file))
        return "Cannot save \"" + target.file + "\": its name gives no picture type; choose one with --format " +
               "(jpg, png or bmp).";
      return unsupported_image_type_text(target.file);
    }
    if (target.file == "-") continue;
    const std::string identity = file_identity(target.file);
    if (identity.empty()) continue;  // refused when it is written
    if (const auto input = read.find(identity); input != read.end())
      return "Cannot save \"" + target.file + "\": it is " +
             (input->second == target.file ? std::string("also read by this run")
                                           : "\"" + input->second + "\", which this run reads") +
             "; choose another name.";
    // A failed emplace leaves the first target's name in place for the message.
    if (const auto [earlier, fresh] = written.emplace(identity, target.file); !fresh)
      return "Cannot save \"" + target.file + "\": " +
             (earlier->second == target.file ? std::string("it is named twice in this run")
                                             : "it is the same file as \"" + earlier->second + "\"") +
             "; every page needs a FILE of its own.";
  }
  return {};
}

}  // namespace ormelin
