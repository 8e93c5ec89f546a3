/*
 * Builds the service's settings in one pass over the arguments and a chain of checks. The pass
 * takes out the service's own options and leaves the rest, in order, in snap_arguments, which are
 * then parsed as one capture command line into the defaults. Loading the pages' inputs, reading
 * the token file and the rule on addresses other than loopback follow in that order. A step that
 * fails returns its message at once; help and version return early with settings.
 */
#include "serve/serve_settings.h"

#include "rules/glib_holders.h"
#include "snap/batch_run.h"
#include "snap/token_file.h"

#include <gio/gio.h>

#include <charconv>

namespace ormelin {

namespace {

// Brackets around an IPv6 host are optional, as the last colon divides: "[::1]:80" and "::1:80"
// both give "::1" and 80. A host name other than localhost is refused, not resolved.
std::optional<std::pair<std::string, int>> parse_listen(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host == "localhost") host = "127.0.0.1";
  int number = -1;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) return std::nullopt;
  if (!g_hostname_is_ip_address(host.c_str())) return std::nullopt;
  return std::pair{host, number};
}

bool is_loopback(const std::string& host) {
  const auto address = adopt(g_inet_address_new_from_string(host.c_str()));
  return address && g_inet_address_get_is_loopback(address.get());
}

}  // namespace

ServeParse parse_serve_arguments(const std::vector<std::string>& arguments) {
  ServeSettings settings;
  std::string token_file;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto equals = argument.find('=');
    // Only an argument with leading dashes is cut at "=", so "--listen=[::1]:80" is known as
    // "--listen" and a page address with a query stays whole.
    const std::string name = argument.rfind("--", 0) == 0 ? argument.substr(0, equals) : argument;
    const bool takes_value = name == "--listen" || name == "--queue" || name == "--token-file" || name == "--allow-host";
    if (name == "--allow-private") {
      if (equals != std::string::npos) return {std::nullopt, "--allow-private takes no value"};
      settings.allow_private = true;
      continue;
    }
    if (!takes_value) {
      // A capture option's separate value lands here too: "--width" and "800" stay neighbours, as
      // the parser needs them.
      settings.snap_arguments.push_back(argument);
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 >= arguments.size()) return {std::nullopt, name + " needs a value"};
      value = arguments[++i];
    }
    if (name == "--listen") {
      const auto listen = parse_listen(value);
      if (!listen) return {std::nullopt, "--listen takes HOST:PORT with HOST an IP address, not \"" + value + "\""};
      settings.host = listen->first;
      settings.port = listen->second;
    } else if (name == "--queue") {
      int queue = -1;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), queue);
      // "-3" parses and fails on the range; "5x" stops at the x, short of the end. 0 is allowed.
      if (error != std::errc() || end != value.data() + value.size() || queue < 0 || queue > 10000)
        return {std::nullopt, "--queue takes a whole number from 0 to 10000, not \"" + value + "\""};
      settings.queue = queue;
    } else if (name == "--token-file") {
      token_file = value;
    } else {
      if (value.empty()) return {std::nullopt, "--allow-host needs a value that is not empty"};
      settings.policy.allowed_hosts.push_back(value);
    }
  }
  for (const auto& argument : settings.snap_arguments)
    if (argument == "--batch" || argument.rfind("--batch=", 0) == 0)
      return {std::nullopt, "serve takes no --batch: the pages come in requests"};
  // A copy, so that the page and file added next do not end up in the stored snap_arguments.
  std::vector<std::string> snap = settings.snap_arguments;
  snap.insert(snap.end(), {"--", "about:blank", "picture.png"});
  const SnapParse parsed = parse_snap_arguments(snap);
  if (!parsed.options) return {std::nullopt, parsed.error};
  if (parsed.options->help || parsed.options->version) {
    settings.defaults = *parsed.options;
    return {settings, {}};
  }
  if (parsed.options->targets.size() != 1) return {std::nullopt, "serve takes no URL or FILE: the pages come in requests"};
  // A parsed max_picture_bytes of 0 counts as none given and becomes 1 << 30, that is 1073741824;
  // another value stays. The limit goes into `defaults` alone, so snap_arguments do not carry it.
  settings.defaults = *parsed.options;
  // A stranger's request draws no picture larger than this unless the service says otherwise.
  if (settings.defaults.max_picture_bytes == 0) settings.defaults.max_picture_bytes = kServiceMaxPictureBytes;
  std::vector<SnapTarget> targets;
  std::vector<std::string> inputs;  // a service writes no files, so what it reads clashes with nothing
  if (std::string error = load_snap_pages(settings.defaults, targets, inputs); !error.empty())
    return {std::nullopt, error};
  if (!token_file.empty())
    if (std::string error = read_token_file(token_file, settings.token); !error.empty()) return {std::nullopt, error};
  // Needs the token already read. An address that cannot be parsed would count as not loopback,
  // and so ask for a token.
  if (!is_loopback(settings.host) && settings.token.empty())
    return {std::nullopt, "listening on " + settings.host + ", which is not a loopback address, needs --token-file"};
  return {settings, {}};
}

}  // namespace ormelin
