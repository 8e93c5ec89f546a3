#include "rules/script_text.h"

#include <cstdio>

namespace ormelin {

std::string javascript_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || c == '<') {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  // U+2028 and U+2029 end a line in older engines' string literals; leave them escaped.
  for (const char* separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    for (auto at = out.find(separator); at != std::string::npos; at = out.find(separator, at))
      out.replace(at, 3, separator[2] == '\xA8' ? "\\u2028" : "\\u2029");
  }
  return out + "\"";
}

ScriptArgs& ScriptArgs::add(const std::string& name, const std::string& value_text) {
  if (!m_fields.empty()) m_fields += ",";
  m_fields += javascript_string(name) + ":" + value_text;
  return *this;
}

ScriptArgs& ScriptArgs::set(const std::string& name, long long value) { return add(name, std::to_string(value)); }

ScriptArgs& ScriptArgs::set(const std::string& name, bool value) { return add(name, value ? "true" : "false"); }

ScriptArgs& ScriptArgs::set(const std::string& name, const std::string& value) {
  return add(name, javascript_string(value));
}

ScriptArgs& ScriptArgs::set(const std::string& name, const std::vector<std::string>& values) {
  std::string list = "[";
  for (const auto& value : values) list += (list.size() > 1 ? "," : "") + javascript_string(value);
  return add(name, list + "]");
}

std::string script_with_args(std::string_view body, const ScriptArgs& args) {
  std::string text = "const args = " + args.json() + ";\n";
  text.append(body);
  return text;
}

std::string json_string(const std::string& json) {
  if (json.size() >= 2 && json.front() == '"' && json.back() == '"') return json.substr(1, json.size() - 2);
  return {};
}

}  // namespace ormelin
