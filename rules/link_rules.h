// Text rules of the links window: how copied entries are joined, and which address the link
// check asks for a link text. Free of GTK so they can be tested on their own.
#pragma once

#include <string>
#include <vector>

namespace ormelin {

// "Copy Selected" and "Copy Checked": CR LF between two taken texts, nothing before the first or
// after the last. An empty text still counts as a taken entry.
std::string join_between_lines(const std::vector<std::string>& texts);

// "Copy All": every text followed by CR LF, the last one included.
std::string join_as_lines(const std::vector<std::string>& texts);

// What the link check does with one link text.
struct LinkCheckAddress {
  bool requested = false;  // false: the check does not ask anyone, the link counts as not answering
  std::string address;     // the address asked for, when requested
};

// A text with a scheme keeps it: http and https links are asked for as written, links of any
// other scheme (mailto:, javascript:, tel:, data:, file:, ftp:, ...) are not asked for. A text
// without a scheme (a bare host and path, also "host:port/path") gets "http://" in front, unless
// it holds "http://" somewhere, in any letter case, when it is asked for as written. The text
// itself is never changed otherwise.
LinkCheckAddress link_check_address(const std::string& text);

}  // namespace ormelin
