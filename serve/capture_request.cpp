#include "serve/capture_request.h"

#include "rules/address_policy.h"
#include "snap/request_fields.h"

namespace ormelin {

CaptureRequest capture_request(JsonObject* fields, const ServeSettings& settings) {
  JsonNode* url_node = json_object_get_member(fields, "url");
  if (!url_node) return {std::nullopt, "the request has no \"url\""};
  if (!JSON_NODE_HOLDS_VALUE(url_node) || json_node_get_value_type(url_node) != G_TYPE_STRING)
    return {std::nullopt, "\"url\" takes a text"};
  const std::string url = json_node_get_string(url_node);

  RequestArguments read = request_arguments(fields);
  if (!read.error.empty()) return {std::nullopt, read.error};
  std::vector<std::string>& own = read.arguments;

  // The service's options, then the request's: the later value counts, as on a command line.
  std::vector<std::string> all = settings.snap_arguments;
  all.insert(all.end(), own.begin(), own.end());
  all.insert(all.end(), {"--", url, "picture.png"});
  SnapParse merged = parse_snap_arguments(all);
  if (!merged.options) return {std::nullopt, merged.error};
  SnapOptions options = *merged.options;
  // Lists the request gives replace the service's (whose scripts are read already); a
  // request's scripts are always code, never files.
  own.insert(own.end(), {"--", url, "picture.png"});
  const SnapParse alone = parse_snap_arguments(own);
  if (!alone.options) return {std::nullopt, alone.error};
  for (const auto& field : request_fields()) {
    const auto replace = [&](auto member) {
      options.*member = (json_object_has_member(fields, field.name) ? *alone.options : settings.defaults).*member;
    };
    if (const auto* list = std::get_if<std::vector<std::string> SnapOptions::*>(&field.value)) replace(*list);
    if (const auto* pairs = std::get_if<std::vector<std::pair<std::string, std::string>> SnapOptions::*>(&field.value))
      replace(*pairs);
  }
  for (const auto& [flag, value] : read.flags) options.*flag = value;

  // No request holds a view longer than the service's own time bound allows: its time bound,
  // its settling and its delay each fit inside it.
  const int bound = settings.defaults.timeout_seconds;
  const auto beyond = [&](const char* name, long long seconds) {
    return "\"" + std::string(name) + "\" can be at most " + std::to_string(bound) +
           " seconds in this service (start it with --timeout for more); it was " + std::to_string(seconds);
  };
  if (options.timeout_seconds > bound) return {std::nullopt, beyond("timeout", options.timeout_seconds)};
  if (options.settle_seconds > bound) return {std::nullopt, beyond("settle", options.settle_seconds)};
  if (options.delay_ms > 1000LL * bound)
    return {std::nullopt, "\"delay\" can be at most " + std::to_string(1000LL * bound) +
                              " milliseconds in this service (start it with --timeout for more); it was " +
                              std::to_string(options.delay_ms)};

  // The display's scale is the service's: a request can draw smaller, not sharper.
  const int display = snap_scale(settings.defaults.scale).display;
  if (options.scale > display)
    return {std::nullopt, "\"scale\" can be at most " + std::to_string(display) +
                              " in this service (start it with --scale for more)"};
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

}  // namespace ormelin
