/*
 * Turns outside input into capture options. parse_serve_arguments reads the service's command
 * line, capture_request one request's JSON object, and capture_request_fields goes the other way,
 * from options to JSON. The first two build a snap argument list and hand it to
 * parse_snap_arguments. ServeSettings links them: it keeps the capture options both as given and
 * as parsed defaults, and capture_request needs both. Errors come back as text beside an empty
 * optional.
 */
#include "serve/serve_request.h"

#include "snap/batch_run.h"
#include "rules/glib_holders.h"

#include <glib.h>
#include <gio/gio.h>

#include <charconv>
#include <cstring>

namespace ormelin {

namespace {

// How a field's JSON value becomes command-line arguments.
enum class Kind { number, text, flag, list, pairs };

struct Field {
  const char* name;    // in the request
  const char* option;  // on the command line
  Kind kind;
};

// A request name missing here, "url" apart, is refused as unknown. capture_request_fields spells
// the same names in its own calls, so a new row needs a line there too.
constexpr Field kFields[] = {
    {"format", "--format", Kind::text},          {"quality", "--quality", Kind::number},
    {"width", "--width", Kind::number},          {"height", "--height", Kind::number},
    {"scale", "--scale", Kind::number},          {"timeout", "--timeout", Kind::number},
    {"settle", "--settle", Kind::number},        {"delay", "--delay", Kind::number},
    {"wait_for", "--wait-for", Kind::text},      {"wait_until", "--wait-until", Kind::text},
    {"javascript", "--javascript", Kind::list},  {"hide", "--hide", Kind::list},
    {"selector", "--selector", Kind::text},      {"max_height", "--max-height", Kind::number},
    {"omit_background", "--omit-background", Kind::flag}, {"animations", "--animations", Kind::flag},
    {"user_agent", "--user-agent", Kind::text},  {"headers", "--header", Kind::pairs},
    {"cookies", "--cookie", Kind::pairs},
};

const Field* field_named(const std::string& name) {
  for (const auto& field : kFields)
    if (name == field.name) return &field;
  return nullptr;
}

// A scalar's text as the command line would have it; false for arrays, objects and null.
bool scalar_text(JsonNode* node, std::string& text) {
  if (!JSON_NODE_HOLDS_VALUE(node)) return false;
  switch (json_node_get_value_type(node)) {
    case G_TYPE_STRING: text = json_node_get_string(node); return true;
    case G_TYPE_INT64: text = std::to_string(json_node_get_int(node)); return true;
    case G_TYPE_DOUBLE: {
      char buffer[G_ASCII_DTOSTR_BUF_SIZE];
      // g_ascii_dtostr writes a point whatever the locale, so 1.5 stays "1.5" even where the
      // decimal sign is a comma.
      text = g_ascii_dtostr(buffer, sizeof buffer, json_node_get_double(node));
      return true;
    }
    case G_TYPE_BOOLEAN: text = json_node_get_boolean(node) ? "true" : "false"; return true;
    default: return false;
  }
}

// The arguments `node` gives for `field`, or the reason it cannot.
std::string field_arguments(const Field& field, JsonNode* node, std::vector<std::string>& arguments,
                            std::optional<bool>& flag) {
  const std::string name = field.name;
  std::string text;
  switch (field.kind) {
    case Kind::number:
    case Kind::text:
      // Numbers and texts pass alike because a GET query brings texts: 800 and "800" both give
      // --width=800. Whether the text is a usable number is left to parse_snap_arguments. Booleans
      // get through scalar_text, hence their own refusal.
      if (!scalar_text(node, text) || json_node_get_value_type(node) == G_TYPE_BOOLEAN)
        return "\"" + name + "\" takes " + (field.kind == Kind::number ? "a number" : "a text");
      arguments.push_back(std::string(field.option) + "=" + text);
      return {};
    case Kind::flag:
      if (!scalar_text(node, text) || (text != "true" && text != "false" && text != "1" && text != "0"))
        return "\"" + name + "\" takes true or false";
      // Goes back through `flag` and not as an argument, so that capture_request can tell false
      // from absent.
      flag = text == "true" || text == "1";
      return {};
    case Kind::list:
      if (JSON_NODE_HOLDS_ARRAY(node)) {
        JsonArray* array = json_node_get_array(node);
        for (guint i = 0; i < json_array_get_length(array); ++i) {
          JsonNode* item = json_array_get_element(array, i);
          if (!JSON_NODE_HOLDS_VALUE(item) || json_node_get_value_type(item) != G_TYPE_STRING)
            return "\"" + name + "\" takes a list of texts";
          arguments.push_back(std::string(field.option) + "=" + json_node_get_string(item));
        }
        return {};
      }
      // A lone text counts as a list of one: ".ad" for "hide" gives --hide=.ad, as does [".ad"].
      if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING)
        return "\"" + name + "\" takes a list of texts";
      arguments.push_back(std::string(field.option) + "=" + json_node_get_string(node));
      return {};
    case Kind::pairs: {
      if (!JSON_NODE_HOLDS_OBJECT(node)) return "\"" + name + "\" takes an object of names and texts";
      JsonObject* object = json_node_get_object(node);
      // The list has to be freed here, while its keys belong to the object. A bad value therefore
      // sets `error` and leaves the loop instead of returning, so that g_list_free is reached.
      GList* members = json_object_get_members(object);
      std::string error;
      for (GList* item = members; item && error.empty(); item = item->next) {
        const char* key = static_cast<const char*>(item->data);
        JsonNode* value = json_object_get_member(object, key);
        if (!JSON_NODE_HOLDS_VALUE(value) || json_node_get_value_type(value) != G_TYPE_STRING) {
          error = "\"" + name + "\" takes an object of names and texts";
          break;
        }
        // With headers, "Accept" and "text/html" give "--header=Accept: text/html"; with cookies,
        // "id" and "7" give "--cookie=id=7".
        const char* separator = name == "headers" ? ": " : "=";
        arguments.push_back(std::string(field.option) + "=" + key + separator + json_node_get_string(value));
      }
      g_list_free(members);
      return error;
    }
  }
  return {};
}

std::optional<std::pair<std::string, int>> parse_listen(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon divides, so an IPv6 address works without brackets when a port follows:
    // "::1:8480" gives "::1" and 8480.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host == "localhost") host = "127.0.0.1";
  int number = -1;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // `end` must reach the end of the text, or "80x" would pass as 80. An empty port is already an
  // error to from_chars, and 65536 fits an int but not the range.
  if (error != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) return std::nullopt;
  if (!g_hostname_is_ip_address(host.c_str())) return std::nullopt;
  return std::pair{host, number};
}

bool is_loopback(const std::string& host) {
  const auto address = adopt(g_inet_address_new_from_string(host.c_str()));
  return address && g_inet_address_get_is_loopback(address.get());
}

}  // namespace

std::string read_token_file(const std::string& file, std::string& token) {
  gchar* contents = nullptr;
  gsize length = 0;
  ErrorHolder error;
  const bool read = g_file_get_contents(file.c_str(), &contents, &length, error.out());
  const OwnedChars owned(contents);
  if (!read) return "cannot read the token file " + file + ": " + error.get()->message;
  token.assign(contents, length);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) return "the token file " + file + " is empty";
  // Has to come after the trimming: a line end that closes the file is gone by now, so a break
  // still found lies between two lines.
  if (token.find_first_of("\r\n") != std::string::npos) return "the token file " + file + " holds more than one line";
  return {};
}

// Sorts the arguments first and parses the capture options afterwards, all together. The first
// failure returns its message without settings.
ServeParse parse_serve_arguments(const std::vector<std::string>& arguments) {
  ServeSettings settings;
  std::string token_file;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto equals = argument.find('=');
    // With no "=", `equals` is npos and substr keeps the whole argument; "--queue=5" gives
    // "--queue". Without leading dashes nothing is cut, so "a=b" stays whole.
    const std::string name = argument.rfind("--", 0) == 0 ? argument.substr(0, equals) : argument;
    const bool takes_value = name == "--listen" || name == "--queue" || name == "--token-file" || name == "--allow-host";
    if (name == "--allow-private") {
      if (equals != std::string::npos) return {std::nullopt, "--allow-private takes no value"};
      settings.allow_private = true;
      continue;
    }
    if (!takes_value) {
      settings.snap_arguments.push_back(argument);
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 >= arguments.size()) return {std::nullopt, name + " needs a value"};
      // Steps `i` over the value, so the next round does not take it for an argument, even if it
      // starts with "--".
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
  std::vector<std::string> snap = settings.snap_arguments;
  // Adds a page and a file so that the options parse as a full command line before any request
  // exists. They go into a copy, because capture_request appends its own pair to snap_arguments.
  snap.insert(snap.end(), {"--", "about:blank", "picture.png"});
  const SnapParse parsed = parse_snap_arguments(snap);
  if (!parsed.options) return {std::nullopt, parsed.error};
  // Leaves before the token is read or demanded, so --help works even beside an address that would
  // need one.
  if (parsed.options->help || parsed.options->version) {
    settings.defaults = *parsed.options;
    return {settings, {}};
  }
  if (parsed.options->targets.size() != 1) return {std::nullopt, "serve takes no URL or FILE: the pages come in requests"};
  settings.defaults = *parsed.options;
  std::vector<SnapTarget> targets;
  std::vector<std::string> inputs;  // a service writes no files, so what it reads clashes with nothing
  if (std::string error = load_snap_pages(settings.defaults, targets, inputs); !error.empty())
    return {std::nullopt, error};
  if (!token_file.empty())
    if (std::string error = read_token_file(token_file, settings.token); !error.empty()) return {std::nullopt, error};
  if (!is_loopback(settings.host) && settings.token.empty())
    return {std::nullopt, "listening on " + settings.host + ", which is not a loopback address, needs --token-file"};
  return {settings, {}};
}

// Parses twice: the service's arguments followed by the request's for the single values, then the
// request's alone for its lists. Flags, the scale limit, the format and the address check then
// work on the merged options.
CaptureRequest capture_request(JsonObject* fields, const ServeSettings& settings) {
  JsonNode* url_node = json_object_get_member(fields, "url");
  if (!url_node) return {std::nullopt, "the request has no \"url\""};
  if (!JSON_NODE_HOLDS_VALUE(url_node) || json_node_get_value_type(url_node) != G_TYPE_STRING)
    return {std::nullopt, "\"url\" takes a text"};
  const std::string url = json_node_get_string(url_node);

  std::vector<std::string> own;  // the request's arguments
  std::vector<std::pair<const Field*, bool>> flags;
  GList* members = json_object_get_members(fields);
  std::string error;
  for (GList* item = members; item && error.empty(); item = item->next) {
    const std::string name = static_cast<const char*>(item->data);
    if (name == "url") continue;
    const Field* field = field_named(name);
    if (!field) {
      error = "unknown field \"" + name + "\"";
      break;
    }
    std::optional<bool> flag;
    error = field_arguments(*field, json_object_get_member(fields, name.c_str()), own, flag);
    if (flag) flags.emplace_back(field, *flag);
  }
  g_list_free(members);
  if (!error.empty()) return {std::nullopt, error};

  // The service's options, then the request's: the later value counts, as on a command line.
  std::vector<std::string> all = settings.snap_arguments;
  all.insert(all.end(), own.begin(), own.end());
  // With --width=1280 from the service and 800 in the request, the list holds --width=1280, then
  // --width=800, and 800 counts. The "--" ends the options, so a url with a leading dash is not
  // read as one.
  all.insert(all.end(), {"--", url, "picture.png"});
  SnapParse merged = parse_snap_arguments(all);
  if (!merged.options) return {std::nullopt, merged.error};
  SnapOptions options = *merged.options;
  // Lists the request gives replace the service's; scripts are always code, never files.
  own.insert(own.end(), {"--", url, "picture.png"});
  // This parse sees the request's entries only. With --hide=.ad on the service and ["#nav"] in the
  // request, just "#nav" is hidden.
  const SnapParse alone = parse_snap_arguments(own);
  if (!alone.options) return {std::nullopt, alone.error};
  // When the request has no scripts, the service's come from `defaults`, where they are already
  // read; the merged parse starts again from the arguments as given.
  options.javascript = json_object_has_member(fields, "javascript") ? alone.options->javascript
                                                                    : settings.defaults.javascript;
  if (json_object_has_member(fields, "hide")) options.hide = alone.options->hide;
  if (json_object_has_member(fields, "headers")) options.headers = alone.options->headers;
  if (json_object_has_member(fields, "cookies")) options.cookies = alone.options->cookies;
  // Applied after the merge, so that false can switch off what the service has on. A name other
  // than "animations" falls to omit_background, which holds only while kFields has these two
  // flags.
  for (const auto& [field, value] : flags)
    (std::strcmp(field->name, "animations") == 0 ? options.animations : options.omit_background) = value;

  // The display's scale is the service's: a request can draw smaller, not sharper.
  const int display = snap_scale(settings.defaults.scale).display;
  // Checked on the merged value: if `display` is 2, a scale of 1 or 2 passes and 3 gets the error.
  if (options.scale > display)
    return {std::nullopt, "\"scale\" can be at most " + std::to_string(display) +
                              " in this service (start it with --scale for more)"};
  // The result's format is never empty: the merged value, else the service's, else png.
  if (options.format.empty()) options.format = settings.defaults.format.empty() ? "png" : settings.defaults.format;
  options.url = url;
  options.targets.clear();
  options.batch_list.clear();
  if (!settings.allow_private)
    if (const std::string reason = address_refusal(url, settings.policy); !reason.empty())
      return {std::nullopt, "refused " + url + ": " + reason +
                                " (the service loads these only when started with --allow-private)"};
  return {options, {}};
}

// The caller owns the returned node and has to unref it. `url` and `format` are written in every
// case and come from the parameters, not from `options`.
JsonNode* capture_request_fields(const SnapOptions& options, const std::string& url, const std::string& format) {
  // The yardstick for what to send: a number equal to its default is left out, even if it was
  // typed, and the service's default then applies.
  const SnapOptions plain;
  const auto owner = adopt(json_builder_new());
  JsonBuilder* builder = owner.get();
  json_builder_begin_object(builder);
  json_builder_set_member_name(builder, "url");
  json_builder_add_string_value(builder, url.c_str());
  json_builder_set_member_name(builder, "format");
  json_builder_add_string_value(builder, format.c_str());
  const auto number = [&](const char* name, int value, int plain_value) {
    if (value == plain_value) return;
    json_builder_set_member_name(builder, name);
    json_builder_add_int_value(builder, value);
  };
  const auto text = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    json_builder_set_member_name(builder, name);
    json_builder_add_string_value(builder, value.c_str());
  };
  const auto list = [&](const char* name, const std::vector<std::string>& values) {
    // An empty list must stay absent, since capture_request takes a member that is present, even
    // an empty one, as replacing the service's list.
    if (values.empty()) return;
    json_builder_set_member_name(builder, name);
    json_builder_begin_array(builder);
    for (const auto& value : values) json_builder_add_string_value(builder, value.c_str());
    json_builder_end_array(builder);
  };
  const auto pairs = [&](const char* name, const std::vector<std::pair<std::string, std::string>>& values) {
    if (values.empty()) return;
    json_builder_set_member_name(builder, name);
    json_builder_begin_object(builder);
    for (const auto& [key, value] : values) {
      json_builder_set_member_name(builder, key.c_str());
      json_builder_add_string_value(builder, value.c_str());
    }
    json_builder_end_object(builder);
  };
  const auto flag = [&](const char* name, bool value) {
    if (!value) return;
    json_builder_set_member_name(builder, name);
    json_builder_add_boolean_value(builder, TRUE);
  };
  // Names must match kFields letter for letter, or capture_request refuses them: timeout_seconds
  // goes out as "timeout".
  number("quality", options.quality, plain.quality);
  number("width", options.width, plain.width);
  number("height", options.height, plain.height);
  number("timeout", options.timeout_seconds, plain.timeout_seconds);
  number("settle", options.settle_seconds, plain.settle_seconds);
  number("delay", options.delay_ms, plain.delay_ms);
  number("max_height", options.max_height, plain.max_height);
  // Kept apart from `number`, whose int parameter would cut 1.5 to 1.
  if (options.scale != plain.scale) {
    json_builder_set_member_name(builder, "scale");
    json_builder_add_double_value(builder, options.scale);
  }
  text("wait_for", options.wait_for);
  text("wait_until", options.wait_until);
  text("selector", options.selector);
  text("user_agent", options.user_agent);
  list("javascript", options.javascript);
  list("hide", options.hide);
  pairs("headers", options.headers);
  pairs("cookies", options.cookies);
  flag("omit_background", options.omit_background);
  flag("animations", options.animations);
  json_builder_end_object(builder);
  return json_builder_get_root(builder);
}

}  // namespace ormelin
