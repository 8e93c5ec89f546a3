// The nesting bound in front of every JSON reader, and the readers behind it.
#include "rules/json_nesting.h"
#include "rules/script_object.h"

#include <gtest/gtest.h>

#include <string>

namespace ormelin {
namespace {

std::string nested(int levels, const char* open = "[", const char* close = "]") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    bool deeper;
  };
  const Case cases[] = {
      {"", false},
      {"{}", false},
      {nested(kJsonNestingLimit), false},
      {nested(kJsonNestingLimit + 1), true},
      {nested(kJsonNestingLimit + 1, "{\"a\":", "}"), true},
      {std::string(300000, '['), true},                     // never closed
      {"{\"a\": \"" + std::string(500, '[') + "\"}", false},  // brackets in a string
      {"[\"\\\"" + std::string(500, '[') + "\"]", false},   // an escaped quote stays in it
      {"[\"\\\\\"" + std::string(500, '[') + "]", true},    // an escaped backslash does not
      {std::string(500, ']') + nested(3), false},           // stray closes make nothing shallower
      // json-glib skips comments and takes single-quoted strings: a '"' in either opens no
      // string, so what follows is read, and counted.
      {"/* \" */" + std::string(500, '['), true},
      {"['\"', " + std::string(500, '[') + "]", true},
      {"['" + std::string(500, '[') + "']", false},
      {"/* " + std::string(500, '[') + " */ []", false},
  };
  for (const Case& each : cases)
    EXPECT_EQ(json_nests_deeper_than(each.text), each.deeper) << each.text.substr(0, 80);
}

TEST(JsonNesting, WholeNumbersTooLongForSixtyFourBitsAreNamedAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"width\": 99999999999999999999999}", "99999999999999999999999"},
      {"[9223372036854775807, -9223372036854775808]", ""},
      {"[9223372036854775808]", "9223372036854775808"},
      {"[-9223372036854775809]", "-9223372036854775809"},
      {"[1e400, 12345678901234567890.5, 1234567890123456789012e3]", ""},  // doubles are json-glib's
      {"{\"a\": \"99999999999999999999999\"}", ""},                         // a text
      {"{\"a\": \"\\\"99999999999999999999999\"}", ""},                    // an escaped quote in it
      {"/* \" */ [99999999999999999999999]", "99999999999999999999999"},  // a comment's quote
      {"", ""},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(json_first_oversized_integer(text), number) << text;
}

// A page's script answering with an object nested past reading is refused like any text that
// is not an object, instead of taking the reader's stack.
TEST(JsonNesting, ScriptAnswersTooDeepAreNotRead) {
  EXPECT_FALSE(ScriptObject::parse("{\"a\": " + std::string(300000, '[') + std::string(300000, ']') + "}"));
  EXPECT_FALSE(ScriptObject::parse(std::string(300000, '[')));
  const auto shallow = ScriptObject::parse("{\"a\": " + nested(10) + "}");
  ASSERT_TRUE(shallow);
  EXPECT_TRUE(shallow->has("a"));
}

}  // namespace
}  // namespace ormelin
