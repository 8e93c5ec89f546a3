#include "rules/shortcut_file.h"

#include "rules/ascii_case.h"
#include "rules/glib_holders.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace ormelin {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

void append_utf8(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, g_unichar_to_utf8(c, buffer));
}

// windows-1252 above 0x7F: 0x80 to 0x9F differ from Latin-1; the five bytes the code page
// leaves undefined stay the control characters of the same number, as Windows maps them.
constexpr gunichar kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string windows_1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    if (byte < 0x80) out += static_cast<char>(byte);
    else if (byte < 0xA0) append_utf8(out, kWindows1252High[byte - 0x80]);
    else append_utf8(out, byte);
  }
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  const std::size_t units = bytes.size() / 2;  // an odd last byte is no character
  auto unit = [&](std::size_t i) -> gunichar {
    const auto high = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 0 : 1)]);
    const auto low = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 1 : 0)]);
    return (high << 8) | low;
  };
  for (std::size_t i = 0; i < units; ++i) {
    gunichar c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // half a pair
    }
    append_utf8(out, c);
  }
  return out;
}

// At most `limit` UTF-16 code units of UTF-8 text; a character is never cut in half.
std::string cut_to_utf16_units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    const std::size_t width = c >= 0x10000 ? 2 : 1;
    if (units + width > limit) break;
    units += width;
    p = g_utf8_next_char(p);
  }
  return std::string(text.substr(0, p - text.data()));
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string local_bytes_to_utf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), bytes.size(), nullptr)) return std::string(bytes);
  const char* charset = nullptr;
  if (!g_get_charset(&charset)) {
    gsize written = 0;
    const OwnedChars converted(g_convert(bytes.data(), bytes.size(), "UTF-8", charset, nullptr, &written, nullptr));
    if (converted) return std::string(converted.get(), written);
  }
  return windows_1252_to_utf8(bytes);
}

std::string ini_file_text(std::string_view bytes, bool* binary) {
  if (binary) *binary = false;
  if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.find('\0') != std::string_view::npos) {
    if (binary) *binary = true;
    return {};
  }
  return local_bytes_to_utf8(bytes);
}

std::string ini_value(std::string_view text, std::string_view section, std::string_view key) {
  bool in_section = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.rfind(']');
      if (close == std::string_view::npos) continue;  // not a section header
      // Only the first section of the name is searched.
      if (in_section) return {};
      in_section = equal_ignoring_ascii_case(line.substr(1, close - 1), section);
      continue;
    }
    if (!in_section) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || !equal_ignoring_ascii_case(trimmed(line.substr(0, equals)), key)) continue;
    std::string_view value = trimmed(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return cut_to_utf16_units(value, kMaxProfileValueLength);
  }
  return {};
}

std::string read_shortcut_url(const std::string& path) {
  // Non-blocking, so a pipe or device never holds the window; only regular files are read.
  FileCloser file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  struct stat status {};
  if (file.fd < 0 || fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  // Room for the size the file says it has and a byte more (to see it grown meanwhile), made
  // larger while it fills, up to the bound: a shortcut of 100 bytes takes no megabyte.
  std::string bytes;
  bytes.resize(std::min(kMaxShortcutFileBytes, static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() == kMaxShortcutFileBytes) break;
      bytes.resize(std::min(kMaxShortcutFileBytes, bytes.size() * 2));
    }
    const ssize_t got = read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return {};
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // A file larger than the bound: its last line, cut short by the bound, is left out. A line
  // break byte never sits inside a UTF-8 sequence, so the rest stays valid UTF-8.
  const bool cut = filled == kMaxShortcutFileBytes && status.st_size > static_cast<off_t>(filled);
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (cut && !utf16) bytes.resize(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
  bool binary = false;
  std::string text = ini_file_text(bytes, &binary);
  if (binary) return {};
  if (cut && utf16) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return ini_value(text, "InternetShortcut", "URL");
}

bool is_script_address(std::string_view address) {
  std::string scheme;
  bool started = false;
  for (const char c : address) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (!started && static_cast<unsigned char>(c) <= 0x20) continue;
    started = true;
    scheme += c;
    if (scheme.size() == 11) break;
  }
  return equal_ignoring_ascii_case(scheme, "javascript:");
}

}  // namespace ormelin
