#include "rules/json_nesting.h"

namespace ormelin {

bool json_nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // An unbalanced close is the parser's to refuse; it does not make the rest shallower.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::string json_first_oversized_integer(std::string_view text) {
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    if (!digit && c != '-') continue;
    // A number: its sign, its digits, and whether a fraction or an exponent makes it a double.
    std::size_t end = i + (c == '-' ? 1 : 0);
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t digits = end - i - (c == '-' ? 1 : 0);
    const bool whole = end >= text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
    // 19 digits can already pass the largest 64-bit integer (9,223,372,036,854,775,807).
    if (whole && digits >= 19) {
      const std::string written(text.substr(i, end - i));
      const std::string magnitude = c == '-' ? written.substr(1) : written;
      if (digits > 19 || magnitude > (c == '-' ? "9223372036854775808" : "9223372036854775807")) return written;
    }
    i = end == i ? i : end - 1;
  }
  return {};
}

}  // namespace ormelin
