// Text carried between C++ and the page's scripts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ormelin {

// `text` (UTF-8) as a JavaScript string literal in double quotes, safe to put into any script:
// quotes, backslashes, control characters, "<" and the two line separators escaped.
std::string javascript_string(const std::string& text);

// The text of a JSON string value as scripts return it ("\"windows-1252\"" gives
// windows-1252); empty for anything else. Escapes are not decoded: for names such as
// character sets, which hold none.
std::string json_string(const std::string& json);

// The numbers of a JSON array of numbers as scripts return it ("[1200,20000.5,-3]"), read the
// same whatever the user's locale; nullopt for anything else, a number that is not finite
// included.
std::optional<std::vector<double>> json_numbers(const std::string& json);

}  // namespace ormelin
