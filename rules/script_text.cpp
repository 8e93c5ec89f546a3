#include "rules/script_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ormelin {

std::string javascript_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || c == '<') {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  // U+2028 and U+2029 end a line in older engines' string literals; leave them escaped.
  for (const char* separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    for (auto at = out.find(separator); at != std::string::npos; at = out.find(separator, at))
      out.replace(at, 3, separator[2] == '\xA8' ? "\\u2028" : "\\u2029");
  }
  return out + "\"";
}

std::string json_string(const std::string& json) {
  if (json.size() >= 2 && json.front() == '"' && json.back() == '"') return json.substr(1, json.size() - 2);
  return {};
}

std::optional<std::vector<double>> json_numbers(const std::string& json) {
  if (json.size() < 2 || json.front() != '[' || json.back() != ']') return std::nullopt;
  const char* at = json.data() + 1;
  const char* const end = json.data() + json.size() - 1;
  const auto skip_spaces = [&] {
    while (at < end && *at == ' ') ++at;
  };
  std::vector<double> numbers;
  skip_spaces();
  while (at < end) {
    double value = 0;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    numbers.push_back(value);
    at = next;
    skip_spaces();
    if (at == end) break;
    if (*at != ',') return std::nullopt;
    ++at;
    skip_spaces();
    if (at == end) return std::nullopt;  // a comma with nothing after it
  }
  return numbers;
}

}  // namespace ormelin
