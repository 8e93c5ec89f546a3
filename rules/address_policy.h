// Which addresses a page given by someone else may load, as far as the address's text tells:
// the rules of address_guard.h without the engine, for the programs that check addresses
// before any engine runs.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace ormelin {

struct AddressPolicy {
  // Hosts that may be loaded although their addresses are private, as an address writes them:
  // "intranet.example", "10.0.0.7:8080", "[fd00::1]:8443". Without a port, every port.
  std::vector<std::string> allowed_hosts;
};

// What kind of address an IP address text is when it is one a page must not reach
// ("loopback", "private", "link-local", "multicast", "unspecified", "reserved"), or "" for a
// public one. IPv6 addresses that carry an IPv4 address (v4-mapped, v4-compatible, NAT64,
// 6to4) are judged by the IPv4 address. Text that is no IP address gives "".
std::string private_address_kind(const std::string& ip);

// Why `uri` may not be loaded, as far as its text tells: its scheme (only http and https go
// out to the network; about:, data: and blob: stay inside the engine) or a host that is a
// private address or a local name ("localhost"). "" when it may, or when only resolving its
// host name can tell.
std::string address_refusal(const std::string& uri, const AddressPolicy& policy);

// What the guard shares with these rules.
struct ParsedAddress {
  std::string scheme;
  std::string host;  // without brackets
  int port = -1;     // the port it goes to, -1 for schemes without one
  bool ok = false;
};
ParsedAddress parse_address(const std::string& uri);
bool host_allowed(const ParsedAddress& address, const AddressPolicy& policy);
// private_address_kind() of an address already parsed.
std::string address_kind(GInetAddress* address);
// "a " or "an ", as `word` begins.
std::string article_for(const std::string& word);

}  // namespace ormelin
