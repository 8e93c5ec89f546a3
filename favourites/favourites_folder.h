// favourites/: the favourites menu. The user's Favorites folder is read one level at a time
// (favourites_folder.h, no GTK) and shown by FavouritesMenu (favourites_menu.h), which drops
// down under the favourites tool button.
#pragma once

#include <string>
#include <vector>

namespace ormelin {

// One entry of a level of the favourites: a sub-folder or an Internet shortcut file.
struct FavouriteEntry {
  enum class Kind { folder, shortcut };
  Kind kind;
  std::string caption;  // UTF-8: the folder's name, or the shortcut's file name without ".url"
  std::string path;     // the full path as the file system spells it (bytes, maybe not UTF-8)

  bool operator==(const FavouriteEntry&) const = default;
};

// The folder the menu lists: "Favorites" in `home_folder`.
std::string favourites_folder_in(const std::string& home_folder);

// One level, read from the disk now: every sub-folder, then every file whose extension is
// ".url" in any letter case, each group in the order the file system returns the names; names
// beginning with "." are left out. Empty when the folder holds nothing to show or cannot be
// read.
std::vector<FavouriteEntry> list_favourites_level(const std::string& folder);

// A file or folder name as the menu shows it: UTF-8 as it is, other bytes read in the local
// code page; control characters become U+FFFD so a caption stays on one line.
std::string readable_name(const std::string& name);

// The address a shortcut file holds, ready to be opened; throws std::runtime_error, naming
// the shortcut, when it holds no address or a javascript: address (which would run in
// whatever page is open).
std::string shortcut_address(const std::string& path);

}  // namespace ormelin
