/*
 * Gathers completions for typed text from remembered addresses and a folder listing, then derives
 * the inline tail from them. History goes first in the merged list, so its most recent longer
 * match wins over file system entries in completion_tail.
 */
#include "rules/address_suggestions.h"

#include "rules/ascii_case.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ormelin {

namespace {

constexpr const char* kFileScheme = "file://";

}  // namespace

void AddressHistory::remember(const std::string& address) {
  if (address.empty()) return;
  // Erasing first moves a repeated address to the front instead of listing it twice.
  std::erase(m_addresses, address);
  m_addresses.insert(m_addresses.begin(), address);
}

std::vector<std::string> file_system_suggestions(const std::string& typed, std::size_t limit) {
  std::string path = typed;
  std::string prefix;
  if (typed.rfind(kFileScheme, 0) == 0) {
    prefix = kFileScheme;
    path = typed.substr(prefix.size());
  }
  if (path.empty() || path[0] != '/') return {};
  const auto slash = path.find_last_of('/');
  // With /usr/lo typed, the folder is /usr/ and the start is lo; a trailing slash leaves the start
  // empty, which matches every name that is not hidden.
  const std::string folder = path.substr(0, slash + 1);
  const std::string start = path.substr(slash + 1);

  std::vector<std::string> found;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return {};
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(start, 0) != 0) continue;
    if (start.empty() && name[0] == '.') continue;  // hidden entries only when asked for
    std::error_code type_error;
    const bool is_folder = entry.is_directory(type_error);
    found.push_back(prefix + folder + name + (is_folder ? "/" : ""));
  }
  // Sorting before the cut makes the limit keep the first names in byte order, not whichever the
  // directory happened to yield first.
  std::sort(found.begin(), found.end());
  if (found.size() > limit) found.resize(limit);
  return found;
}

std::vector<std::string> address_suggestions(const AddressHistory& history, const std::string& typed) {
  std::vector<std::string> result;
  if (typed.empty()) return result;
  for (const auto& address : history.addresses())
    if (starts_with_ignoring_ascii_case(address, typed)) result.push_back(address);
  for (auto& entry : file_system_suggestions(typed))
    if (std::find(result.begin(), result.end(), entry) == result.end()) result.push_back(std::move(entry));
  return result;
}

std::string completion_tail(const std::vector<std::string>& suggestions, const std::string& typed) {
  // A suggestion equal in length to the typed text is passed over, since its tail would be empty
  // and hide a longer one behind it.
  for (const auto& suggestion : suggestions)
    if (suggestion.size() > typed.size() && starts_with_ignoring_ascii_case(suggestion, typed))
      return suggestion.substr(typed.size());
  return {};
}

}  // namespace ormelin
