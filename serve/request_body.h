// A capture request's fields as they arrive: a POST's JSON body or a GET's query. The service
// reads every request through here before capture_request() reads what the fields ask for.
#pragma once

#include "rules/glib_holders.h"

#include <json-glib/json-glib.h>

#include <string>

namespace ormelin {

using JsonObjectRef = Owned<JsonObject, json_object_unref>;

struct RequestBody {
  JsonObjectRef fields;  // null when the body is refused
  std::string error;     // the one-line reason for a 400
};

// The JSON object of a POST's body (null: no body at all). Nesting and oversized numbers are
// refused before json-glib reads the text (rules/json_nesting.h).
RequestBody read_request_body(const std::string* body);

// A GET's query, as libsoup decodes it (names to texts; null: no query), as fields of texts.
JsonObjectRef query_fields(GHashTable* query);

}  // namespace ormelin
