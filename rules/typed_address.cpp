#include "rules/typed_address.h"

#include <glib.h>

#include <cctype>

namespace ormelin {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "scheme:" at the start (RFC 3986: a letter, then letters, digits, "+", "-", "."), unless what
// follows the colon is a port: digits up to the end, a "/", "?" or "#".
bool has_scheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  std::size_t colon = 1;
  while (colon < text.size() && (std::isalnum(static_cast<unsigned char>(text[colon])) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return false;
  std::size_t end = colon + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  const bool port = end > colon + 1 && (end == text.size() || text[end] == '/' || text[end] == '?' || text[end] == '#');
  return !port;
}

}  // namespace

std::string loadable_address(const std::string& typed) {
  std::size_t begin = 0, end = typed.size();
  while (begin < end && is_space(typed[begin])) ++begin;
  while (end > begin && is_space(typed[end - 1])) --end;
  const std::string text = typed.substr(begin, end - begin);
  if (text.empty() || has_scheme(text)) return text;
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
