// The absolute addresses in a web archive's HTML and CSS that lead to the archive's own parts,
// rewritten to lead into the archive.
#pragma once

#include <string>
#include <unordered_map>

namespace ormelin {

// `text` with every http: or https: address that `inside` holds (as a whole, or up to its
// "#fragment", which is kept) replaced by what it maps to. An address ends where a quote,
// white space, a bracket or a backslash does. One pass over the text, one lookup an address:
// an archive of thousands of parts costs what its size does.
std::string rewrite_addresses(const std::string& text, const std::unordered_map<std::string, std::string>& inside);

}  // namespace ormelin
