// Text carried between C++ and the page's scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ormelin {

// `text` (UTF-8) as a JavaScript string literal in double quotes, safe to put into any script:
// quotes, backslashes, control characters, "<" and the two line separators escaped.
std::string javascript_string(const std::string& text);

// The arguments of a page script: a JSON object that the script reads as `args`, built from
// named values. Texts are written with javascript_string(), so no argument can end the script
// it is put into.
class ScriptArgs {
public:
  ScriptArgs& set(const std::string& name, long long value);
  ScriptArgs& set(const std::string& name, bool value);
  ScriptArgs& set(const std::string& name, const std::string& value);
  ScriptArgs& set(const std::string& name, const char* value) { return set(name, std::string(value)); }
  ScriptArgs& set(const std::string& name, const std::vector<std::string>& values);
  std::string json() const { return "{" + m_fields + "}"; }

private:
  ScriptArgs& add(const std::string& name, const std::string& value_text);
  std::string m_fields;
};

// The text run in the page for a script file: the body of an async function that finds its
// arguments in `args` (a const declared before it).
std::string script_with_args(std::string_view body, const ScriptArgs& args);

// The text of a JSON string value as scripts return it ("\"windows-1252\"" gives
// windows-1252); empty for anything else. Escapes are not decoded: for names such as
// character sets, which hold none.
std::string json_string(const std::string& json);

}  // namespace ormelin
