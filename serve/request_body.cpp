/*
 * Turns either form of a capture request into one JsonObject, so what reads the fields need not
 * know which it was. The two scans of the raw text come before the parser, and the first check
 * that fails ends the reading with a null object and its reason.
 */
#include "serve/request_body.h"

#include "rules/json_nesting.h"

namespace ormelin {

RequestBody read_request_body(const std::string* body) {
  if (body && json_nests_deeper_than(*body))
    return {nullptr, "the body nests deeper than " + std::to_string(kJsonNestingLimit) + " levels"};
  if (body)
    if (const std::string number = json_first_oversized_integer(*body); !number.empty())
      return {nullptr, "the number " + number + " is too large"};
  const auto parser = adopt(json_parser_new());
  ErrorHolder error;
  // A null body skips both scans and stops here with `error` unset, which picks "it is empty".
  if (!body || !json_parser_load_from_data(parser.get(), body->data(), static_cast<gssize>(body->size()), error.out()))
    return {nullptr, "the body is not JSON: " + (error ? error.message() : std::string("it is empty"))};
  JsonNode* root = json_parser_get_root(parser.get());
  if (!root || !JSON_NODE_HOLDS_OBJECT(root)) return {nullptr, "the body must be a JSON object"};
  // The parser owns the root and goes on return, so the object needs its own reference.
  return {JsonObjectRef(json_object_ref(json_node_get_object(root))), {}};
}

JsonObjectRef query_fields(GHashTable* query) {
  JsonObjectRef fields(json_object_new());
  if (query) {
    GHashTableIter iter;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&iter, query);
    // Values stay texts: width=800 becomes "800", not a number. Without a query the object is
    // empty, not null.
    while (g_hash_table_iter_next(&iter, &key, &value))
      json_object_set_string_member(fields.get(), static_cast<const char*>(key), static_cast<const char*>(value));
  }
  return fields;
}

}  // namespace ormelin
