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

TEST(ScriptText, JsonStringValue) {
  EXPECT_EQ(json_string("\"windows-1252\""), "windows-1252");
  EXPECT_EQ(json_string("null"), "");
  EXPECT_EQ(json_string("\""), "");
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
  EXPECT_EQ(script_with_args("return args;", ScriptArgs().set("top", 5LL)), "const args = {\"top\":5};\nreturn args;");
}

}  // namespace ormelin
