/*
 * Reads a page list line by line into pairs split at the first space or tab, so a FILE may contain
 * spaces but a URL may not.
 */
#include "cli/batch_list.h"

#include <sstream>

namespace ormelin {

BatchList parse_batch_list(const std::string& text) {
  BatchList list;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  constexpr const char* kBlank = " \t\r\v\f";
  while (std::getline(in, line)) {
    ++number;
    const auto first = line.find_first_not_of(kBlank);
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(kBlank);
    const std::string content = line.substr(first, last - first + 1);
    const auto gap = content.find_first_of(" \t");
    if (gap == std::string::npos) {
      list.error = "line " + std::to_string(number) + ": \"" + content + "\" needs a URL and a FILE";
      list.targets.clear();
      return list;
    }
    // Always finds something: the content was trimmed, so a character that is not blank follows
    // the gap.
    const auto file_start = content.find_first_not_of(" \t", gap);
    list.targets.push_back({content.substr(0, gap), content.substr(file_start)});
  }
  return list;
}

}  // namespace ormelin
