/*
 * Reads the favourites from the disk for the menu, one folder level per call, and fetches the
 * address out of a chosen shortcut file. Nothing is kept between calls. Captions are cleaned for
 * display, while paths stay in the file system's own bytes, so a file is opened by its path and
 * never by its caption.
 */
#include "favourites/favourites_folder.h"

#include "rules/ascii_case.h"
#include "rules/shortcut_file.h"

#include <filesystem>
#include <stdexcept>

namespace ormelin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShortcutExtension = ".url";

// The name must be longer than the extension, so a file called just ".url" does not count and no
// caption is cut down to nothing; "News.URL" counts and is shown as "News".
bool has_shortcut_extension(const std::string& name) {
  return name.size() > kShortcutExtension.size() && ends_with_ignoring_ascii_case(name, kShortcutExtension);
}

std::string shortcut_caption(const std::string& file_name) {
  if (!has_shortcut_extension(file_name)) return readable_name(file_name);
  return readable_name(file_name.substr(0, file_name.size() - kShortcutExtension.size()));
}

}  // namespace

std::string favourites_folder_in(const std::string& home_folder) {
  return (fs::path(home_folder) / "Favorites").string();
}

std::vector<FavouriteEntry> list_favourites_level(const std::string& folder) {
  std::vector<FavouriteEntry> folders;
  std::vector<FavouriteEntry> shortcuts;
  std::error_code error;
  fs::directory_iterator names(folder, error);
  // An entry that disappears or cannot be examined while the level is read is left out; an
  // error in the middle ends the listing with what was read so far.
  for (; !error && names != fs::directory_iterator(); names.increment(error)) {
    const fs::directory_entry& entry = *names;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind_error;
    // The separate error code keeps one entry that cannot be examined from ending the loop, which
    // stops on `error`. Being tested first, a folder named "Old.url" is listed as a folder.
    if (entry.is_directory(kind_error)) {  // a link to a folder is a folder
      folders.push_back({FavouriteEntry::Kind::folder, readable_name(name), entry.path().string()});
    } else if (has_shortcut_extension(name)) {
      shortcuts.push_back({FavouriteEntry::Kind::shortcut, shortcut_caption(name), entry.path().string()});
    }
  }
  folders.insert(folders.end(), shortcuts.begin(), shortcuts.end());
  return folders;
}

std::string readable_name(const std::string& name) {
  std::string text = local_bytes_to_utf8(name);
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // replaced too, breaking every multi-byte UTF-8 character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) shown += "\xEF\xBF\xBD";
    else shown += c;
  }
  return shown;
}

std::string shortcut_address(const std::string& path) {
  const std::string address = read_shortcut_url(path);
  const std::string name = shortcut_caption(fs::path(path).filename().string());
  if (address.empty()) throw std::runtime_error("The shortcut \"" + name + "\" holds no address");
  if (is_script_address(address))
    throw std::runtime_error("The shortcut \"" + name +
                             "\" holds a javascript: address, which Ormelin does not run in the open page");
  return address;
}

}  // namespace ormelin
