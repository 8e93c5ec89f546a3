// The fields of a capture request (`ormelin-snap serve`'s POST /capture and GET /capture): the
// command line's capture options under JSON names. One table, read by the service and written
// by `--server`, so the two cannot disagree on a field.
#pragma once

#include "snap/snap_options.h"

#include <json-glib/json-glib.h>

#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ormelin {

struct RequestField {
  const char* name;    // in the request
  const char* option;  // on the command line
  // Where the option's value is kept; its type is the JSON value's: a number, a text, true or
  // false, a list of texts, an object of names and texts.
  std::variant<int SnapOptions::*, double SnapOptions::*, std::string SnapOptions::*, bool SnapOptions::*,
               std::vector<std::string> SnapOptions::*, std::vector<std::pair<std::string, std::string>> SnapOptions::*>
      value;
};

// Every field of a request but "url".
std::span<const RequestField> request_fields();

// What a request's fields say, as a command line says it.
struct RequestArguments {
  std::vector<std::string> arguments;  // "--width=400", ... in the request's order
  // The flags the request sets either way (a command line can only turn them on).
  std::vector<std::pair<bool SnapOptions::*, bool>> flags;
  std::string error;  // an unknown field or a value of the wrong kind; the rest is then unset
};
RequestArguments request_arguments(JsonObject* fields);

// The request for `url` as `format` with every option the command line gave
// (SnapOptions::given), whatever its value: a service's own defaults fill in only the rest.
JsonNode* request_for(const SnapOptions& options, const std::string& url, const std::string& format);

}  // namespace ormelin
