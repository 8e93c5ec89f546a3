// Text carried between C++ and the page's scripts.
#pragma once

#include <chrono>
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

// A script file compiled into the program (cmake/EmbedScripts.cmake): its path in the source
// tree and its text.
struct EmbeddedScript {
  std::string_view file;
  std::string_view text;
};

// How long the page has to answer one of the browser's own commands (find, save, edit mode):
// they touch the document only, so a page that takes longer is stuck in a script of its own.
inline constexpr std::chrono::milliseconds kOwnScriptBound{5000};

// A script ready to run in a page: the body of an async function, the file it comes from (the
// engine names it in its errors), how many of its lines come before that file's first line,
// and how long the page has to answer before the call ends with an error.
struct PageScript {
  std::string text;
  std::string file;
  int lines_before = 0;
  std::chrono::milliseconds bound = kOwnScriptBound;

  PageScript& within(std::chrono::milliseconds time) {
    bound = time;
    return *this;
  }
};

// `script` ready to run: after `prelude` (code it uses, such as shared helpers) and `args`,
// a const it reads its arguments from.
PageScript page_script(const EmbeddedScript& script, const ScriptArgs& args = {}, std::string_view prelude = {});

// The error text of `script` ("FILE:LINE:COLUMN: ..."), its line counted in the file rather
// than in the text that ran (without the place when that is before the file); any other text
// as it is.
std::string error_in_script_file(const std::string& message, const PageScript& script);

}  // namespace ormelin
