#include "rules/address_policy.h"

#include "rules/glib_holders.h"
#include "rules/ascii_case.h"

#include <cstring>

namespace ormelin {

namespace {

std::string ipv4_kind(const guint8* b) {
  if (b[0] == 0) return "unspecified";
  if (b[0] == 127) return "loopback";
  if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168)) return "private";
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return "private";  // carrier-grade NAT, 100.64.0.0/10
  if (b[0] == 169 && b[1] == 254) return "link-local";
  if ((b[0] & 0xf0) == 224) return "multicast";
  if ((b[0] & 0xf0) == 240) return "reserved";  // and the broadcast address
  if (b[0] == 192 && b[1] == 0 && b[2] == 0) return "reserved";
  if (b[0] == 198 && (b[1] & 0xfe) == 18) return "reserved";  // network equipment tests
  return {};
}

std::string ipv6_kind(const guint8* b) {
  static constexpr guint8 zeros[16] = {};
  static constexpr guint8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr guint8 nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, zeros, 16) == 0) return "unspecified";
  if (std::memcmp(b, zeros, 15) == 0 && b[15] == 1) return "loopback";
  // An IPv4 address in IPv6 clothes reaches that IPv4 address.
  if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zeros, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
    return ipv4_kind(b + 12);
  if (b[0] == 0x20 && b[1] == 0x02) return ipv4_kind(b + 2);  // 6to4
  if ((b[0] & 0xfe) == 0xfc) return "private";                 // unique local, fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local";
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "private";  // the old site-local
  if (b[0] == 0xff) return "multicast";
  return {};
}

}  // namespace

std::string address_kind(GInetAddress* address) {
  const guint8* bytes = g_inet_address_to_bytes(address);
  return g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4 ? ipv4_kind(bytes) : ipv6_kind(bytes);
}

std::string article_for(const std::string& word) {
  return std::string("aeiou").find(word.front()) == std::string::npos ? "a " : "an ";
}

ParsedAddress parse_address(const std::string& uri) {
  ParsedAddress parsed;
  const UriRef owned(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  GUri* guri = owned.get();
  if (!guri) return parsed;
  parsed.ok = true;
  parsed.scheme = ascii_lower(g_uri_get_scheme(guri));
  if (const char* host = g_uri_get_host(guri)) parsed.host = ascii_lower(host);
  parsed.port = g_uri_get_port(guri);
  if (parsed.port < 0) parsed.port = parsed.scheme == "https" ? 443 : parsed.scheme == "http" ? 80 : -1;
  return parsed;
}

bool host_allowed(const ParsedAddress& address, const AddressPolicy& policy) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + address.host + "]" : address.host;
  const std::string with_port = host + ":" + std::to_string(address.port);
  for (const auto& allowed : policy.allowed_hosts) {
    const std::string lower = ascii_lower(allowed);
    if (lower == host || lower == with_port || (!ipv6 && lower == "[" + address.host + "]")) return true;
  }
  return false;
}

namespace {

bool is_local_name(const std::string& host) {
  const std::string suffix = ".localhost";
  return host == "localhost" ||
         (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

std::string private_address_kind(const std::string& ip) {
  const auto address = adopt(g_inet_address_new_from_string(ip.c_str()));
  if (!address) return {};
  return address_kind(address.get());
}

std::string address_refusal(const std::string& uri, const AddressPolicy& policy) {
  const ParsedAddress address = parse_address(uri);
  if (!address.ok) return "it is not a valid address";
  if (address.scheme == "about" || address.scheme == "data" || address.scheme == "blob") return {};
  if (address.scheme != "http" && address.scheme != "https")
    return address.scheme + ": addresses are not loaded";
  if (host_allowed(address, policy)) return {};
  if (is_local_name(address.host)) return address.host + " names this machine";
  if (const std::string kind = private_address_kind(address.host); !kind.empty())
    return address.host + " is " + article_for(kind) + kind + " address";
  return {};
}

}  // namespace ormelin
