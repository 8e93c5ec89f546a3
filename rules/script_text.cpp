/*
 * Writes C++ values as JavaScript literals, puts them in front of a script file's text, and maps
 * error positions back to that file. ScriptArgs gathers the fields in one string, which
 * page_script() writes out as the first line. The lines added before the file are counted in the
 * PageScript, and error_in_script_file() needs that same PageScript to subtract them.
 */
#include "rules/script_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ormelin {

std::string javascript_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, because a UTF-8 byte from 0x80 up may be negative as a char and would pass for a
    // control character below.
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
    // Both separators are three bytes long and differ only in the last, which picks the escape.
    for (auto at = out.find(separator); at != std::string::npos; at = out.find(separator, at))
      out.replace(at, 3, separator[2] == '\xA8' ? "\\u2028" : "\\u2029");
  }
  return out + "\"";
}

ScriptArgs& ScriptArgs::add(const std::string& name, const std::string& value_text) {
  // `value_text` goes in as it stands, so it must already be a finished literal.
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
  // A size above 1 means an item follows the "[": even an empty text adds its two quotes.
  for (const auto& value : values) list += (list.size() > 1 ? "," : "") + javascript_string(value);
  return add(name, list + "]");
}

PageScript page_script(const EmbeddedScript& script, const ScriptArgs& args, std::string_view prelude) {
  PageScript ready;
  ready.file = std::string(script.file);
  ready.text = "const args = " + args.json() + ";\n";
  ready.text.append(prelude);
  // Without this break the file's first line would join the prelude's last one and the count below
  // would be one short.
  if (!prelude.empty() && prelude.back() != '\n') ready.text += '\n';
  ready.lines_before = static_cast<int>(std::count(ready.text.begin(), ready.text.end(), '\n'));
  ready.text.append(script.text);
  return ready;
}

std::string error_in_script_file(const std::string& message, const PageScript& script) {
  const std::string head = script.file + ":";
  if (message.rfind(head, 0) != 0) return message;
  std::size_t end = head.size();
  long long line = 0;
  // The bound keeps `line` from overflowing; digits left over then fail the ':' test and the
  // message is returned unchanged.
  while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])) && line < 1000000000)
    line = line * 10 + (message[end++] - '0');
  if (end == head.size() || end >= message.size() || message[end] != ':') return message;
  // With 3 lines before the file, "a.js:10:5: x" becomes "a.js:7:5: x", and "a.js:3:5: x" becomes
  // "x".
  line -= script.lines_before;
  if (line >= 1) return head + std::to_string(line) + message.substr(end);
  // In the prelude (the arguments, the helpers, a condition the user gave): no line of the
  // file, so no place at all rather than a wrong one.
  const std::size_t text = message.find(": ", end);
  return text == std::string::npos ? message : message.substr(text + 2);
}

}  // namespace ormelin
