#include "rules/link_rules.h"

#include <algorithm>

namespace ormelin {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Schemes of links that never answer over HTTP; "tel:5551234" is one, not a host and port.
constexpr const char* kNotRequested[] = {"mailto", "javascript", "tel", "data", "file", "ftp"};

// The text's scheme in lower case, or "" when it has none. Apart from the schemes above,
// "name:digits" followed by the end, '/', '?' or '#' is a host and port, not a scheme.
std::string scheme_of(const std::string& text) {
  if (text.empty() || !ascii_alpha(text[0])) return {};
  std::size_t colon = 1;
  while (colon < text.size() && (ascii_alpha(text[colon]) || ascii_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return {};
  const std::string scheme = ascii_lower(text.substr(0, colon));
  for (const char* never : kNotRequested)
    if (scheme == never) return scheme;
  std::size_t after = colon + 1;
  while (after < text.size() && ascii_digit(text[after])) ++after;
  const bool port = after > colon + 1 &&
                    (after == text.size() || text[after] == '/' || text[after] == '?' || text[after] == '#');
  return port ? std::string() : scheme;
}

}  // namespace

std::string join_between_lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += texts[i];
  }
  return joined;
}

std::string join_as_lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += text + "\r\n";
  return joined;
}

LinkCheckAddress link_check_address(const std::string& text) {
  const std::string scheme = scheme_of(text);
  if (!scheme.empty()) return {scheme == "http" || scheme == "https", text};
  if (ascii_lower(text).find("http://") != std::string::npos) return {true, text};
  return {true, "http://" + text};
}

}  // namespace ormelin
