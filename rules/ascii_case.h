// ASCII letter case, the same in every locale: for scheme names, character set names and file
// extensions, where the C library's locale-aware tolower() and toupper() could map other bytes
// (and do, in a Turkish 8-bit locale, for 'I' and 'i').
#pragma once

#include <string>
#include <string_view>

namespace ormelin {

// `text` with A-Z turned into a-z (ascii_lower) or a-z into A-Z (ascii_upper); other bytes kept.
std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);

// Comparisons that take A-Z and a-z as the same letters.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix);

}  // namespace ormelin
