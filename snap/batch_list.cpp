#include "snap/batch_list.h"

#include <algorithm>
#include <cstdio>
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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A control character has no place in an address or a file name that is meant: a NUL
    // would cut the name short, a line feed would split it.
    const auto control = std::find_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
    });
    if (control != line.end()) {
      char code[8];
      std::snprintf(code, sizeof code, "%02X", static_cast<unsigned char>(*control));
      list.error = "line " + std::to_string(number) + ": holds a control character (0x" + code + ")";
      list.targets.clear();
      return list;
    }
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
    const auto file_start = content.find_first_not_of(" \t", gap);
    list.targets.push_back({content.substr(0, gap), content.substr(file_start)});
  }
  return list;
}

}  // namespace ormelin
