// The capture a request asks for. A request's fields are the command line's options under JSON
// names (snap/request_fields.h), checked by the same parser, so a bad value gets the command
// line's own message.
#pragma once

#include "serve/serve_settings.h"
#include "snap/snap_options.h"

#include <json-glib/json-glib.h>

#include <optional>
#include <string>

namespace ormelin {

struct CaptureRequest {
  std::optional<SnapOptions> options;  // url and format set; the file is the service's to choose
  std::string error;                   // the one-line reason for a 400
};

// The capture `fields` asks for (POST's JSON object, or GET's query as texts) on top of the
// service's defaults.
CaptureRequest capture_request(JsonObject* fields, const ServeSettings& settings);

}  // namespace ormelin
