// `ormelin-snap serve`'s command line: where it listens, who may ask, what pages may load, and
// the capture options that are every request's defaults.
#pragma once

#include "rules/address_policy.h"
#include "snap/snap_options.h"

#include <optional>
#include <string>
#include <vector>

namespace ormelin {

// The service's largest picture unless --max-picture-bytes says otherwise: 1 GiB of pixels,
// a 1280-pixel-wide page about 200,000 pixels tall.
inline constexpr long long kServiceMaxPictureBytes = 1LL << 30;

struct ServeSettings {
  std::string host = "127.0.0.1";  // an IP address
  int port = 8480;
  int queue = 32;               // requests waiting for a view beyond those being captured
  std::string token;            // from --token-file; empty: none asked for
  bool allow_private = false;   // pages may load file: and private addresses
  AddressPolicy policy;         // --allow-host
  std::vector<std::string> snap_arguments;  // the capture options, as given
  SnapOptions defaults;         // those options parsed, scripts read
};

struct ServeParse {
  std::optional<ServeSettings> settings;
  std::string error;
};

// The arguments after "serve".
ServeParse parse_serve_arguments(const std::vector<std::string>& arguments);

}  // namespace ormelin
