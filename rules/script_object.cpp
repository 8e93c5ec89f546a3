/*
 * Parses a JSON text with json-glib and hands out its fields by name, checking the type before
 * each typed read. parse() wraps the root object in a Node, and object() does the same for a
 * nested one, so both give a ScriptObject with the same readers. Each reader looks its field up
 * with member() and turns a missing field or a wrong type into nullopt.
 */
#include "rules/script_object.h"

#include "rules/json_nesting.h"

#include "rules/glib_holders.h"

#include <json-glib/json-glib.h>

#include <cmath>
#include <memory>

namespace ormelin {

// Holds one reference to a JSON node that is an object.
struct ScriptObject::Node {
  Owned<JsonNode, json_node_unref> node;
  // The pointer passed in is only borrowed, so the Node takes a reference of its own and stays
  // valid after the parser or the outer ScriptObject is gone.
  explicit Node(JsonNode* n) : node(json_node_ref(n)) {}
  JsonObject* object() const { return json_node_get_object(node.get()); }
};

namespace {

// The member `name` of `object`, or null when there is none.
JsonNode* member(const ScriptObject::Node& node, const std::string& name) {
  return json_object_get_member(node.object(), name.c_str());
}

std::optional<double> read_number(JsonNode* node) {
  if (!node || !JSON_NODE_HOLDS_VALUE(node)) return std::nullopt;
  const GType type = json_node_get_value_type(node);
  double value = 0;
  // json-glib stores 3 as an integer and 3.5 as a double, so both types are taken; an integer
  // beyond 2^53 may be rounded here.
  if (type == G_TYPE_INT64)
    value = static_cast<double>(json_node_get_int(node));
  else if (type == G_TYPE_DOUBLE)
    value = json_node_get_double(node);
  else
    return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> read_string(JsonNode* node) {
  if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING)
    return std::nullopt;
  const char* text = json_node_get_string(node);
  return std::string(text ? text : "");
}

// All or nothing: [1, "a"] read as numbers gives nullopt at the second item, while [] gives an
// empty vector.
template <typename Item>
std::optional<std::vector<Item>> read_array(JsonNode* node, std::optional<Item> (*read)(JsonNode*)) {
  if (!node || !JSON_NODE_HOLDS_ARRAY(node)) return std::nullopt;
  JsonArray* array = json_node_get_array(node);
  std::vector<Item> items;
  const guint length = json_array_get_length(array);
  items.reserve(length);
  for (guint i = 0; i < length; ++i) {
    auto item = read(json_array_get_element(array, i));
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

std::optional<ScriptObject> ScriptObject::parse(const std::string& json) {
  // With the default limit, 64 levels pass and the 65th is refused before the parser sees the
  // text.
  if (json_nests_deeper_than(json)) {
    g_debug("ormelin: a script's answer nests deeper than %d levels", kJsonNestingLimit);
    return std::nullopt;
  }
  const ObjectRef<JsonParser> parser(json_parser_new_immutable());
  std::optional<ScriptObject> result;
  GError* error = nullptr;
  const bool parsed = json_parser_load_from_data(parser.get(), json.data(), static_cast<gssize>(json.size()), &error);
  // Owned only after the call, since the parser writes through the plain pointer; both outcomes
  // below then free it.
  const Owned<GError, g_error_free> owned_error(error);
  if (parsed) {
    JsonNode* root = json_parser_get_root(parser.get());
    // A parsed text can still have no root, or a root that is an array or a plain value; the
    // result stays nullopt then.
    if (root && JSON_NODE_HOLDS_OBJECT(root)) result = ScriptObject(std::make_shared<Node>(root));
  } else {
    g_debug("ormelin: a script's answer is not JSON: %s", error->message);
  }
  return result;
}

// A field holding null counts as present here, though every typed reader gives nullopt for it.
bool ScriptObject::has(const std::string& name) const { return member(*m_node, name) != nullptr; }

std::optional<double> ScriptObject::number(const std::string& name) const {
  return read_number(member(*m_node, name));
}

std::optional<bool> ScriptObject::boolean(const std::string& name) const {
  JsonNode* node = member(*m_node, name);
  if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_BOOLEAN)
    return std::nullopt;
  return json_node_get_boolean(node) != FALSE;
}

std::optional<std::string> ScriptObject::string(const std::string& name) const {
  return read_string(member(*m_node, name));
}

std::optional<ScriptObject> ScriptObject::object(const std::string& name) const {
  JsonNode* node = member(*m_node, name);
  if (!node || !JSON_NODE_HOLDS_OBJECT(node)) return std::nullopt;
  return ScriptObject(std::make_shared<Node>(node));
}

std::optional<std::vector<double>> ScriptObject::numbers(const std::string& name) const {
  return read_array<double>(member(*m_node, name), read_number);
}

std::optional<std::vector<std::string>> ScriptObject::strings(const std::string& name) const {
  return read_array<std::string>(member(*m_node, name), read_string);
}

}  // namespace ormelin
