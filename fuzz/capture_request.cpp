// A request to the capture service, through the service's own path: "GET " and a query string
// (decoded by libsoup, as its server does), or else a POST's body; then what it asks for, on
// top of a service's defaults.
#include "fuzz/fuzz_input.h"
#include "rules/glib_holders.h"
#include "serve/capture_request.h"
#include "serve/request_body.h"

#include "rules/json_nesting.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// How deep the object json-glib built nests arrays and objects (the object itself is 1): never
// past the bound checked before json-glib read the text, or the bound reads the text otherwise
// than json-glib does, and a deeper text would end the service on json-glib's stack.
int depth_of(JsonObject* object) {
  int deepest = 1;
  std::vector<std::pair<JsonNode*, int>> todo;
  const auto add = [&](GList* nodes, int depth) {
    for (GList* item = nodes; item; item = item->next) todo.emplace_back(static_cast<JsonNode*>(item->data), depth);
    g_list_free(nodes);
  };
  add(json_object_get_values(object), 1);
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    if (JSON_NODE_HOLDS_ARRAY(node)) add(json_array_get_elements(json_node_get_array(node)), depth + 1);
    else if (JSON_NODE_HOLDS_OBJECT(node)) add(json_object_get_values(json_node_get_object(node)), depth + 1);
    else continue;
    deepest = std::max(deepest, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ormelin::ServeSettings settings = *ormelin::parse_serve_arguments({}).settings;
  const std::string input = ormelin::fuzz::text(data, size);
  if (input.rfind("GET ", 0) == 0) {
    const std::string query = input.substr(4);
    if (query.find('\0') != std::string::npos) return -1;  // no address holds one
    const ormelin::HashTableRef decoded(soup_form_decode(query.c_str()));
    const ormelin::JsonObjectRef fields = ormelin::query_fields(decoded.get());
    ormelin::capture_request(fields.get(), settings);
    return 0;
  }
  const ormelin::RequestBody body = ormelin::read_request_body(&input);
  if (body.fields) {
    if (depth_of(body.fields.get()) > ormelin::kJsonNestingLimit) __builtin_trap();
    const ormelin::CaptureRequest request = ormelin::capture_request(body.fields.get(), settings);
    if (request.options.has_value() == !request.error.empty()) __builtin_trap();
  } else if (body.error.empty()) {
    __builtin_trap();
  }
  return 0;
}
