// Internet shortcut (.url) files: the address they hold, read by the same rules as the
// desktop's INI profile reader. No GTK here; GLib only converts the local code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ormelin {

// The longest value the profile reader hands back, in UTF-16 code units (its buffer holds
// 2,048 characters with the terminating zero).
inline constexpr std::size_t kMaxProfileValueLength = 2047;
// The most of a file that is read; the rest of a larger file is ignored.
inline constexpr std::size_t kMaxShortcutFileBytes = 1024 * 1024;

// The address in an Internet shortcut file: the value of "URL" in section "InternetShortcut".
// The empty text when the file is missing, unreadable, not a regular file, binary, or lacks
// the section or the key. Never blocks (a pipe named *.url is refused, not opened for reading).
std::string read_shortcut_url(const std::string& path);

// The value of `key` in `section` of INI text (UTF-8): section and key matched without regard
// to letter case, the first matching section and the first matching key in it win, lines
// beginning with ';' are comments, blanks around keys and values trimmed, one pair of enclosing
// double or single quotes removed, at most kMaxProfileValueLength UTF-16 units kept. The empty
// text when not found.
std::string ini_value(std::string_view text, std::string_view section, std::string_view key);

// The text of an INI file's bytes as UTF-8: a UTF-8 or UTF-16 byte-order mark decides;
// without one, valid UTF-8 is taken as it is and anything else as the local 8-bit code page.
// Sets `binary` when the bytes hold a zero byte outside UTF-16, as no text file does.
std::string ini_file_text(std::string_view bytes, bool* binary = nullptr);

// Bytes in the local 8-bit code page as UTF-8: the locale's character set when that is not
// UTF-8, otherwise (or when the locale's conversion fails) windows-1252, as a Windows
// program would read them. Valid UTF-8 comes back unchanged.
std::string local_bytes_to_utf8(std::string_view bytes);

// Whether an address would run script in the open page (a javascript: URL), as a browser's
// URL parser sees it: leading blanks and control characters skipped, tabs and line breaks
// ignored, the scheme in any letter case.
bool is_script_address(std::string_view address);

}  // namespace ormelin
