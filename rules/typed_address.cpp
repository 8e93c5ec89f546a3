#include "rules/typed_address.h"

#include "rules/ascii_case.h"

#include <glib.h>

namespace ormelin {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Schemes of addresses that are never a host and a port: "tel:5551234" is one of them.
constexpr const char* kNeverHost[] = {"mailto", "javascript", "tel", "data", "file", "ftp"};

}  // namespace

std::string address_scheme(const std::string& text) {
  if (text.empty() || !ascii_alpha(text[0])) return {};
  std::size_t colon = 1;
  while (colon < text.size() && (ascii_alpha(text[colon]) || ascii_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return {};
  const std::string scheme = ascii_lower(text.substr(0, colon));
  for (const char* never : kNeverHost)
    if (scheme == never) return scheme;
  std::size_t after = colon + 1;
  while (after < text.size() && ascii_digit(text[after])) ++after;
  const bool port = after > colon + 1 &&
                    (after == text.size() || text[after] == '/' || text[after] == '?' || text[after] == '#');
  return port ? std::string() : scheme;
}

std::string loadable_address(const std::string& typed) {
  std::size_t begin = 0, end = typed.size();
  while (begin < end && is_space(typed[begin])) ++begin;
  while (end > begin && is_space(typed[end - 1])) --end;
  const std::string text = typed.substr(begin, end - begin);
  if (text.empty() || !address_scheme(text).empty()) return text;
  if (text[0] == '/') {
    // Characters a path may hold but an address may not ("#", "?", spaces) are escaped.
    if (gchar* uri = g_filename_to_uri(text.c_str(), nullptr, nullptr)) {
      std::string address = uri;
      g_free(uri);
      return address;
    }
    return "file://" + text;
  }
  return "http://" + text;
}

}  // namespace ormelin
