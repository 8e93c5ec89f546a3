/*
 * Reads a whole file with GLib and accepts it as a token only if one non-empty line remains after
 * trimming.
 */
#include "snap/token_file.h"

#include "rules/glib_holders.h"

#include <glib.h>

namespace ormelin {

std::string read_token_file(const std::string& file, std::string& token) {
  gchar* contents = nullptr;
  gsize length = 0;
  ErrorHolder error;
  const bool read = g_file_get_contents(file.c_str(), &contents, &length, error.out());
  const OwnedChars owned(contents);
  if (!read) return "cannot read the token file " + file + ": " + error.get()->message;
  token.assign(contents, length);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) return "the token file " + file + " is empty";
  // Trailing line ends are already gone: "abc\r\n" has become "abc", while "a\nb" still holds one
  // and is refused.
  if (token.find_first_of("\r\n") != std::string::npos) return "the token file " + file + " holds more than one line";
  return {};
}

}  // namespace ormelin
