// `ormelin-snap serve`: its command line, and the capture a request asks for. A request's
// fields are the command line's options under JSON names, checked by the same parser, so a
// bad value gets the command line's own message.
#pragma once

#include "snap/snap_options.h"
#include "platform/address_guard.h"

#include <json-glib/json-glib.h>

#include <optional>
#include <string>
#include <vector>

namespace ormelin {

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

// Reads the token from `file`: its one line, trailing spaces and line end left out. Returns
// "" or why it cannot (unreadable, empty, more than one line).
std::string read_token_file(const std::string& file, std::string& token);

// The arguments after "serve".
ServeParse parse_serve_arguments(const std::vector<std::string>& arguments);

struct CaptureRequest {
  std::optional<SnapOptions> options;  // url and format set; the file is the service's to choose
  std::string error;                   // the one-line reason for a 400
};

// The capture `fields` asks for (POST's JSON object, or GET's query as texts) on top of the
// service's defaults.
CaptureRequest capture_request(JsonObject* fields, const ServeSettings& settings);

// The JSON fields for a capture with `options`: those that differ from a plain command line's
// (what `--server` sends; the service's own defaults fill in the rest).
JsonNode* capture_request_fields(const SnapOptions& options, const std::string& url, const std::string& format);

}  // namespace ormelin
