// How deep a JSON text nests, found before a JSON library reads it. json-glib (1.6 on Debian
// 12) goes one call deeper for each level and has no bound of its own: a text of a few hundred
// thousand '[' ends the reading program on its stack. Every reader of JSON that others write
// (the service's requests, its answers to --server, the page scripts' answers) asks this first.
#pragma once

#include <string>
#include <string_view>

namespace ormelin {

// Deeper than any JSON this program reads or sends: a request, an answer, a script's object.
constexpr int kJsonNestingLimit = 64;

// Whether `text` opens more than `limit` arrays or objects inside each other, counting only
// brackets outside strings. It reads no further than the first level past the limit.
bool json_nests_deeper_than(std::string_view text, int limit = kJsonNestingLimit);

// The first whole number in `text` (outside strings) too long for a 64-bit integer, as it is
// written there, or the empty text. json-glib reads such a number as a wrong one (-1, 1) and
// keeps no trace of what was written, so it is looked for before the library reads the text.
std::string json_first_oversized_integer(std::string_view text);

}  // namespace ormelin
