/*
 * Copies the text through, swapping the addresses found in the map as it goes. One index marks how
 * far the input has been copied while another searches ahead, so the text between two
 * replacements, unmatched addresses included, moves in one append.
 */
#include "rules/address_rewrite.h"

#include <cstring>

namespace ormelin {

namespace {

bool ends_address(char c) {
  // Where plain char is signed, the cast keeps bytes from 0x80 up, as in UTF-8 letters, from
  // ending the address.
  return c == '"' || c == '\'' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' ||
         static_cast<unsigned char>(c) <= ' ';
}

bool starts_address(const std::string& text, std::size_t at) {
  return text.compare(at, 5, "http:") == 0 || text.compare(at, 6, "https:") == 0;
}

}  // namespace

std::string rewrite_addresses(const std::string& text, const std::unordered_map<std::string, std::string>& inside) {
  if (inside.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find("http"); at != std::string::npos; at = text.find("http", at)) {
    if (!starts_address(text, at)) {
      at += 4;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !ends_address(text[end])) ++end;
    const std::string address = text.substr(at, end - at);
    const std::size_t hash = address.find('#');
    auto found = inside.find(address);
    if (found == inside.end() && hash != std::string::npos) found = inside.find(address.substr(0, hash));
    if (found != inside.end()) {
      out.append(text, copied, at - copied);
      out += found->second;
      // A shorter key matched without the fragment: a 10-byte key and a 12-byte address leave the
      // last two bytes, such as #c, to append.
      if (found->first.size() < address.size()) out.append(address, found->first.size());  // the fragment
      copied = end;
    }
    at = end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace ormelin
