/*
 * Tells paths from addresses by whether the text starts with a scheme. Text without one must name
 * an existing file and becomes a file: address; a javascript: address and a file: address whose
 * file is missing are refused; the rest passes through ascii_address. A refusal fills the error
 * and leaves the address empty, so callers test the error first.
 */
#include "snap/snap_address.h"

#include "rules/glib_holders.h"
#include "rules/ascii_case.h"
#include "rules/typed_address.h"

#include <glib.h>
#include <gio/gio.h>


namespace ormelin {

namespace {

// The scheme of `text` ("http", "file", ...) in lower case, or "" when it has none. The URL
// parser skips leading spaces and control characters, so the check does too.
std::string scheme_of(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
  std::size_t end = start;
  // A path such as "a:b.html" counts as having the scheme "a"; written "./a:b.html" it has none
  // and is looked up as a file.
  if (end >= text.size() || !g_ascii_isalpha(text[end])) return {};
  while (end < text.size() && (g_ascii_isalnum(text[end]) || text[end] == '+' || text[end] == '-' || text[end] == '.'))
    ++end;
  if (end >= text.size() || text[end] != ':') return {};
  return ascii_lower(text.substr(start, end - start));
}

std::string uri_of_path(const std::string& path) {
  // A relative path is resolved against the current directory.
  const auto file = adopt(g_file_new_for_commandline_arg(path.c_str()));
  return take_string(g_file_get_uri(file.get()));
}

}  // namespace

SnapAddress resolve_snap_address(const std::string& text) {
  const std::string scheme = scheme_of(text);
  if (scheme == "javascript")
    return {{}, "cannot capture a javascript: address: it runs a script and shows no page"};
  if (scheme.empty()) {
    if (g_file_test(text.c_str(), G_FILE_TEST_EXISTS)) return {uri_of_path(text), {}};
    return {{}, "no such file: " + text + " (a web address needs its scheme, as in http://" + text + ")"};
  }
  if (scheme == "file") {
    const OwnedChars path(g_filename_from_uri(text.c_str(), nullptr, nullptr));
    const bool missing = path && !g_file_test(path.get(), G_FILE_TEST_EXISTS);
    const std::string shown = path ? path.get() : text;
    if (missing) return {{}, "no such file: " + shown};
  }
  return {ascii_address(text), {}};
}

}  // namespace ormelin
