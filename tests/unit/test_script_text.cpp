#include "rules/script_text.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(ScriptText, StringLiteralsCannotEndTheScriptTheyArePutInto) {
  const struct {
    const char* text;
    const char* literal;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\r", "\"line\\nbreak\\r\""},
      {"</script>", "\"\\u003c/script>\""},
      {"\x01", "\"\\u0001\""},
      {"caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(javascript_string(c.text), c.literal) << c.text;
}

// A script's arguments are one JSON object that is also the script's own text: nothing in a
// name or a value can end the declaration it is put into.
TEST(ScriptText, ArgumentsAreOneObjectLiteral) {
  const ScriptArgs args = ScriptArgs()
                              .set("limitMs", 10000LL)
                              .set("scrollThrough", false)
                              .set("selector", "a[title=\"x\"]</script>")
                              .set("selectors", std::vector<std::string>{"#a", "b\n"});
  EXPECT_EQ(args.json(),
            "{\"limitMs\":10000,\"scrollThrough\":false,\"selector\":\"a[title=\\\"x\\\"]\\u003c/script>\","
            "\"selectors\":[\"#a\",\"b\\n\"]}");
  EXPECT_EQ(ScriptArgs().json(), "{}");
  const PageScript ready = page_script({"x/step.js", "return args;"}, ScriptArgs().set("top", 5LL), "const a = 1;");
  EXPECT_EQ(ready.text, "const args = {\"top\":5};\nconst a = 1;\nreturn args;");
  EXPECT_EQ(ready.file, "x/step.js");
  EXPECT_EQ(ready.lines_before, 2);
}

// The engine counts lines in the text that ran; an error names the line of the file.
TEST(ScriptText, ErrorsNameTheLineOfTheFile) {
  const PageScript ready = page_script({"x/step.js", "a;\nb;\nthrow 1;"}, {}, "helper();\n");
  const struct {
    std::string engine, shown;
  } cases[] = {
      {"x/step.js:5:7: Error: boom", "x/step.js:3:7: Error: boom"},
      {"x/step.js:2:1: ReferenceError: helper", "ReferenceError: helper"},  // in the prelude
      {"other.js:5:1: Error", "other.js:5:1: Error"},
      {"x/step.js:", "x/step.js:"},
      {"x/step.js:99999999999999999999:1: x", "x/step.js:99999999999999999999:1: x"},
      {"The page did not answer.", "The page did not answer."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_in_script_file(c.engine, ready), c.shown) << c.engine;
}

}  // namespace ormelin
