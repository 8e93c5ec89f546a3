#include "rules/address_for_log.h"

#include <algorithm>

namespace ormelin {

std::string address_for_log(const std::string& address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return address;
  const auto authority = scheme_end + 3;
  const auto authority_end = std::min(address.find_first_of("/?#", authority), address.size());
  const auto at = address.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string::npos || at < authority) return address;
  return address.substr(0, authority) + address.substr(at + 1);
}

std::string text_for_log(std::string text, const std::string& address) {
  const std::string shown = address_for_log(address);
  if (address.empty() || shown == address) return text;
  for (auto at = text.find(address); at != std::string::npos; at = text.find(address, at + shown.size()))
    text.replace(at, address.size(), shown);
  return text;
}

}  // namespace ormelin
