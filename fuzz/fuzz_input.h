// What the fuzz targets share: the input as text, cut into pieces, and a folder of their own.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace ormelin::fuzz {

inline std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// `whole` cut at every `separator` (a command line's arguments: at each NUL, as argv holds them).
inline std::vector<std::string> pieces(const std::string& whole, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = whole.find(separator, start)) != std::string::npos; start = end + 1)
    out.push_back(whole.substr(start, end - start));
  out.push_back(whole.substr(start));
  return out;
}

// Whether `text` is UTF-8; a NUL counts as a character (GLib's check refuses any).
inline bool is_utf8(std::string text) {
  for (char& c : text)
    if (c == '\0') c = ' ';
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Moves the process into an empty folder of its own, made once: a target whose reader looks
// for files by relative name (a --javascript file, a token file) finds none of the machine's.
inline const std::string& own_folder() {
  static const std::string folder = [] {
    char* made = g_dir_make_tmp("ormelin-fuzz-XXXXXX", nullptr);
    std::string path = made ? made : g_get_tmp_dir();
    g_free(made);
    if (chdir(path.c_str()) != 0) __builtin_trap();
    return path;
  }();
  return folder;
}

}  // namespace ormelin::fuzz
