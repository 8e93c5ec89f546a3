/*
 * Carries capture options across JSON in both directions, driven by the table below. On the
 * sending side, request_for writes the address, the picture type and the given options as an
 * object; on the receiving side, request_arguments turns such an object back into "--name=value"
 * texts and flag settings. Only the kind of each JSON value is judged here. Ranges and syntax are
 * left to the command line's own parser, so a width of 5 passes here as "--width=5" and is refused
 * there.
 */
#include "snap/request_fields.h"

#include "rules/glib_holders.h"

#include <algorithm>

namespace ormelin {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pointer type of the third column picks the branch that reads a field and the one that writes
// it, so a new option of an existing kind needs just a row. The second column must match the
// spelling kept in SnapOptions::given, because request_for finds given options by comparing the
// two.
constexpr RequestField kFields[] = {
    {"format", "--format", &SnapOptions::format},
    {"quality", "--quality", &SnapOptions::quality},
    {"width", "--width", &SnapOptions::width},
    {"height", "--height", &SnapOptions::height},
    {"scale", "--scale", &SnapOptions::scale},
    {"timeout", "--timeout", &SnapOptions::timeout_seconds},
    {"settle", "--settle", &SnapOptions::settle_seconds},
    {"delay", "--delay", &SnapOptions::delay_ms},
    {"wait_for", "--wait-for", &SnapOptions::wait_for},
    {"wait_until", "--wait-until", &SnapOptions::wait_until},
    {"javascript", "--javascript", &SnapOptions::javascript},
    {"hide", "--hide", &SnapOptions::hide},
    {"selector", "--selector", &SnapOptions::selector},
    {"max_height", "--max-height", &SnapOptions::max_height},
    {"omit_background", "--omit-background", &SnapOptions::omit_background},
    {"animations", "--animations", &SnapOptions::animations},
    {"user_agent", "--user-agent", &SnapOptions::user_agent},
    {"headers", "--header", &SnapOptions::headers},
    {"cookies", "--cookie", &SnapOptions::cookies},
};

// T is the type of the option's value, not of the pointer: holds<int> is true for "width".
template <typename T>
constexpr bool holds(const RequestField& field) {
  return std::holds_alternative<T SnapOptions::*>(field.value);
}

bool is_text(JsonNode* node) {
  return JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING;
}

// A scalar's text as the command line would have it; false for arrays, objects and null.
bool scalar_text(JsonNode* node, std::string& text) {
  // This comes first so that a null, an array or an object is refused before a value type is asked
  // for.
  if (!JSON_NODE_HOLDS_VALUE(node)) return false;
  switch (json_node_get_value_type(node)) {
    case G_TYPE_STRING: text = json_node_get_string(node); return true;
    case G_TYPE_INT64: text = std::to_string(json_node_get_int(node)); return true;
    case G_TYPE_DOUBLE: {
      // g_ascii_dtostr writes a point whatever the locale, which the option parser needs. A whole
      // double loses its fraction: 2.0 becomes "2" and suits an integer option, while 2.5 stays
      // "2.5" and is refused there.
      char buffer[G_ASCII_DTOSTR_BUF_SIZE];
      text = g_ascii_dtostr(buffer, sizeof buffer, json_node_get_double(node));
      return true;
    }
    case G_TYPE_BOOLEAN: text = json_node_get_boolean(node) ? "true" : "false"; return true;
    default: return false;
  }
}

// The arguments `node` gives for `field` into `read`, or the reason it cannot.
std::string field_arguments(const RequestField& field, JsonNode* node, RequestArguments& read) {
  const std::string name = field.name;
  // Name and value travel as one argument, so a value that starts with a dash is not taken for an
  // option. The parser splits at the first equals sign: "--cookie=a=b" gives the value "a=b".
  const auto argument = [&](const std::string& value) { read.arguments.push_back(std::string(field.option) + "=" + value); };
  std::string text;
  if (holds<int>(field) || holds<double>(field) || holds<std::string>(field)) {
    // Numbers and texts stand in for each other: 400 and "400" both give "--width=400". Booleans
    // are ruled out by hand, as scalar_text would turn them into "true" or "false".
    if (!scalar_text(node, text) || json_node_get_value_type(node) == G_TYPE_BOOLEAN)
      return "\"" + name + "\" takes " + (holds<std::string>(field) ? "a text" : "a number");
    argument(text);
    return {};
  }
  if (holds<bool>(field)) {
    if (!scalar_text(node, text) || (text != "true" && text != "false" && text != "1" && text != "0"))
      return "\"" + name + "\" takes true or false";
    // Flags bypass the arguments because the parser refuses a flag with a value, and
    // "--animations=false" could not be said there.
    read.flags.emplace_back(std::get<bool SnapOptions::*>(field.value), text == "true" || text == "1");
    return {};
  }
  if (holds<std::vector<std::string>>(field)) {
    // A single text counts as a list of one.
    if (is_text(node)) return argument(json_node_get_string(node)), std::string();
    if (!JSON_NODE_HOLDS_ARRAY(node)) return "\"" + name + "\" takes a list of texts";
    JsonArray* array = json_node_get_array(node);
    for (guint i = 0; i < json_array_get_length(array); ++i) {
      JsonNode* item = json_array_get_element(array, i);
      // Items ahead of a wrong one are already in read.arguments, so a caller must look at the
      // error before using them.
      if (!is_text(item)) return "\"" + name + "\" takes a list of texts";
      argument(json_node_get_string(item));
    }
    return {};
  }
  if (!JSON_NODE_HOLDS_OBJECT(node)) return "\"" + name + "\" takes an object of names and texts";
  JsonObject* object = json_node_get_object(node);
  // The list is freed here, but its names belong to the object, so g_list_free is enough.
  const Owned<GList, g_list_free> members(json_object_get_members(object));
  // Each option's parser splits at its own sign: {"Accept": "text/html"} becomes "--header=Accept:
  // text/html", and a cookie becomes "--cookie=name=value".
  const char* separator = std::string(field.option) == "--header" ? ": " : "=";
  for (GList* item = members.get(); item; item = item->next) {
    const char* key = static_cast<const char*>(item->data);
    JsonNode* value = json_object_get_member(object, key);
    if (!is_text(value)) return "\"" + name + "\" takes an object of names and texts";
    argument(std::string(key) + separator + json_node_get_string(value));
  }
  return {};
}

// Adds `field`'s value in `options` to `builder`.
void add_value(JsonBuilder* builder, const RequestField& field, const SnapOptions& options) {
  // The lambda is compiled once for each pointer type. With if constexpr the branches that do not
  // fit are dropped; a plain if would not compile, since a list cannot be passed as an int.
  std::visit(
      [&](auto member) {
        const auto& value = options.*member;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, int>) {
          json_builder_add_int_value(builder, value);
        } else if constexpr (std::is_same_v<Value, double>) {
          json_builder_add_double_value(builder, value);
        } else if constexpr (std::is_same_v<Value, std::string>) {
          json_builder_add_string_value(builder, value.c_str());
        } else if constexpr (std::is_same_v<Value, bool>) {
          json_builder_add_boolean_value(builder, value);
        } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
          json_builder_begin_array(builder);
          for (const auto& item : value) json_builder_add_string_value(builder, item.c_str());
          json_builder_end_array(builder);
        } else {
          json_builder_begin_object(builder);
          for (const auto& [key, item] : value) {
            json_builder_set_member_name(builder, key.c_str());
            json_builder_add_string_value(builder, item.c_str());
          }
          json_builder_end_object(builder);
        }
      },
      field.value);
}

}  // namespace

std::span<const RequestField> request_fields() { return kFields; }

// Stops at the first field that is unknown or of the wrong kind, with the arguments read so far
// still in the result.
RequestArguments request_arguments(JsonObject* fields) {
  RequestArguments read;
  const Owned<GList, g_list_free> members(json_object_get_members(fields));
  for (GList* item = members.get(); item; item = item->next) {
    const std::string name = static_cast<const char*>(item->data);
    // The address is no option, so it is left for the caller to read.
    if (name == "url") continue;
    const auto field = std::find_if(std::begin(kFields), std::end(kFields),
                                    [&](const RequestField& candidate) { return name == candidate.name; });
    if (field == std::end(kFields)) {
      read.error = "unknown field \"" + name + "\"";
      return read;
    }
    if (std::string error = field_arguments(*field, json_object_get_member(fields, name.c_str()), read);
        !error.empty()) {
      read.error = std::move(error);
      return read;
    }
  }
  return read;
}

// The caller owns the returned node and must free it with json_node_unref; the builder goes away
// here.
JsonNode* request_for(const SnapOptions& options, const std::string& url, const std::string& format) {
  const auto owner = adopt(json_builder_new());
  JsonBuilder* builder = owner.get();
  json_builder_begin_object(builder);
  json_builder_set_member_name(builder, "url");
  json_builder_add_string_value(builder, url.c_str());
  json_builder_set_member_name(builder, "format");
  json_builder_add_string_value(builder, format.c_str());
  for (const auto& field : kFields) {
    // Already written above from the parameter, which may come from the file's extension when no
    // --format was given.
    if (std::string(field.name) == "format") continue;
    // Options without a row in the table, such as --jobs, are never sent, even when given.
    if (std::find(options.given.begin(), options.given.end(), field.option) == options.given.end()) continue;
    json_builder_set_member_name(builder, field.name);
    add_value(builder, field, options);
  }
  json_builder_end_object(builder);
  return json_builder_get_root(builder);
}

}  // namespace ormelin
