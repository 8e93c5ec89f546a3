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

// The page's sizes arrive as a JSON array; a decimal point is read as one in every locale.
TEST(ScriptText, JsonNumberArrays) {
  using Numbers = std::vector<double>;
  EXPECT_EQ(json_numbers("[1200,20000.5,-3]"), Numbers({1200, 20000.5, -3}));
  EXPECT_EQ(json_numbers("[ 1, 2 ]"), Numbers({1, 2}));
  EXPECT_EQ(json_numbers("[]"), Numbers());
  for (const char* wrong : {"", "null", "1", "[1,null]", "[1,]", "[,1]", "[1 2]", "[1e400]", "[nan]", "[\"1\"]"})
    EXPECT_EQ(json_numbers(wrong), std::nullopt) << wrong;
}

}  // namespace ormelin
