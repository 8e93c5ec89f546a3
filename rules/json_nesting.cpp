#include "rules/json_nesting.h"

namespace ormelin {

namespace {

// Where the string or comment that starts at `at` ends (just past it), or `at` itself when none
// starts there. The text is walked as json-glib 1.6's scanner reads it, since that is what the
// bound must match: besides "..." strings with backslash escapes it takes '...' strings (no
// escapes) and skips /* ... */ comments. A '"' inside one of those opens no string for it, so
// brackets after it are read, and counted here.
std::size_t past_string_or_comment(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '"') {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return text.size();
  }
  if (c == '\'') {
    const auto end = text.find('\'', at + 1);
    return end == std::string_view::npos ? text.size() : end + 1;
  }
  if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
    const auto end = text.find("*/", at + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return at;
}

}  // namespace

bool json_nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t past = past_string_or_comment(text, i); past != i) {
      i = past;
      continue;
    }
    switch (text[i++]) {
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
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t past = past_string_or_comment(text, i); past != i) {
      i = past;
      continue;
    }
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (!digit && c != '-') {
      ++i;
      continue;
    }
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
    i = end == i ? i + 1 : end;
  }
  return {};
}

}  // namespace ormelin
