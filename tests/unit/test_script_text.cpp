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

}  // namespace ormelin
