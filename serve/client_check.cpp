/*
 * Judges a request by its method, path and headers alone, keeping no state. The checks run in
 * order and the first that fails gives the refusal: signs of a web page, then the Host when no
 * token is required, then the media type of a capture POST. A request that passes them gets status
 * 0.
 */
#include "serve/client_check.h"

#include "rules/ascii_case.h"
#include "rules/glib_holders.h"

#include <gio/gio.h>

namespace ormelin {

namespace {

// The host part of a Host header: "[::1]:8480" gives "::1", "Localhost:80" gives "localhost".
std::string host_name_of(const std::string& value) {
  std::string host = value;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    // For "[::1]:8480", close is 4 and the three characters from 1 are kept; without a closing
    // bracket the text stays whole and parses as no address.
    host = close == std::string::npos ? host : host.substr(1, close - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
    // Only a lone colon starts a port: a bare "::1" has several and stays whole.
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') host.pop_back();
  return ascii_lower(host);
}

bool names_loopback(const std::string& host) {
  if (host == "localhost") return true;
  // Parses numeric addresses without a name lookup; any other name gives null and so counts as not
  // loopback.
  const auto address = adopt(g_inet_address_new_from_string(host.c_str()));
  return address && g_inet_address_get_is_loopback(address.get());
}

// The media type of a Content-Type value, without its parameters, in lower case.
std::string media_type_of(const std::string& value) {
  std::string type = value.substr(0, value.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  return ascii_lower(type);
}

}  // namespace

ClientRefusal check_client(const std::string& method, const std::string& path,
                           const std::function<std::optional<std::string>(const char*)>& header, bool token_required) {
  // An Origin refuses the request even beside a Sec-Fetch-Site of "none".
  const auto origin = header("Origin");
  const auto site = header("Sec-Fetch-Site");
  // "none": the user's own action, as typing the address into the browser.
  if (origin || (site && ascii_lower(*site) != "none"))
    return {403, "requests sent by web pages are refused (the request carries " +
                     std::string(origin ? "Origin" : "Sec-Fetch-Site") + ")",
            "forbidden"};
  if (!token_required) {
    if (const auto host = header("Host"); host && !names_loopback(host_name_of(*host)))
      return {403, "this service answers to localhost only, not to the Host \"" + *host + "\"", "forbidden"};
  }
  if (method == "POST" && path == "/capture") {
    const auto type = header("Content-Type");
    if (!type || media_type_of(*type) != "application/json")
      return {415, "a POST to /capture is JSON, sent with Content-Type: application/json", "bad_request"};
  }
  return {};
}

}  // namespace ormelin
