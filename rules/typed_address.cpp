#include "rules/typed_address.h"

#include "rules/ascii_case.h"
#include "rules/glib_holders.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace ormelin {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Schemes of addresses that are never a host and a port: "tel:5551234" is one of them.
constexpr const char* kNeverHost[] = {"mailto", "javascript", "tel", "data", "file", "ftp"};

}  // namespace

std::string address_scheme(const std::string& text) {
  if (text.empty() || !ascii_alpha(text[0])) return {};
  std::size_t colon = 1;
  while (colon < text.size() && (ascii_alpha(text[colon]) || ascii_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return {};
  const std::string scheme = ascii_lower(text.substr(0, colon));
  for (const char* never : kNeverHost)
    if (scheme == never) return scheme;
  std::size_t after = colon + 1;
  while (after < text.size() && ascii_digit(text[after])) ++after;
  const bool port = after > colon + 1 &&
                    (after == text.size() || text[after] == '/' || text[after] == '?' || text[after] == '#');
  return port ? std::string() : scheme;
}

std::string loadable_address(const std::string& typed) {
  std::size_t begin = 0, end = typed.size();
  while (begin < end && is_space(typed[begin])) ++begin;
  while (end > begin && is_space(typed[end - 1])) --end;
  const std::string text = typed.substr(begin, end - begin);
  if (text.empty() || !address_scheme(text).empty()) return ascii_address(text);
  if (text[0] == '/') {
    // Characters a path may hold but an address may not ("#", "?", spaces) are escaped.
    if (const OwnedChars uri{g_filename_to_uri(text.c_str(), nullptr, nullptr)})
      return uri.get();
    return "file://" + text;
  }
  return ascii_address("http://" + text);
}

namespace {

void percent_encode_beyond_ascii(const std::string& text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

bool beyond_ascii(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::string ascii_address(const std::string& address) {
  if (!beyond_ascii(address)) return address;
  std::string out;
  // scheme://[userinfo@]host[:port] and the rest: only the host is written another way.
  const auto separator = address.find("://");
  const bool has_authority = separator != std::string::npos && separator > 0 &&
                             address_scheme(address.substr(0, separator) + ":").size() == separator;
  if (!has_authority) {
    percent_encode_beyond_ascii(address, out);
    return out;
  }
  const std::size_t start = separator + 3;
  std::size_t end = address.find_first_of("/?#\\", start);
  if (end == std::string::npos) end = address.size();
  const std::string authority = address.substr(start, end - start);
  out = address.substr(0, start);
  const auto at = authority.rfind('@');
  std::size_t host_start = 0;
  if (at != std::string::npos) {
    percent_encode_beyond_ascii(authority.substr(0, at + 1), out);
    host_start = at + 1;
  }
  std::size_t host_end = authority.size();
  if (authority.compare(host_start, 1, "[") != 0) {
    const auto colon = authority.find(':', host_start);
    if (colon != std::string::npos) host_end = colon;
  }
  const std::string host = authority.substr(host_start, host_end - host_start);
  // GLib reads the host up to its first NUL and hands bytes that are not UTF-8 back as they
  // are (a Latin-1 name from a command line): such a host is percent-encoded instead.
  const bool idna = beyond_ascii(host) && g_utf8_validate(host.data(), static_cast<gssize>(host.size()), nullptr);
  const OwnedChars ascii_host(idna ? g_hostname_to_ascii(host.c_str()) : nullptr);
  if (ascii_host && !beyond_ascii(ascii_host.get())) {
    out += ascii_host.get();
  } else {
    percent_encode_beyond_ascii(host, out);  // no host name: the engine will say so
  }
  percent_encode_beyond_ascii(authority.substr(host_end), out);
  percent_encode_beyond_ascii(address.substr(end), out);
  return out;
}

}  // namespace ormelin
