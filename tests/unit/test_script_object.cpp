#include "rules/script_object.h"

#include "rules/script_text.h"

#include <gtest/gtest.h>

namespace ormelin {

// The capture's measurements come back as one object; each field is read by its name and
// only as the type it must have.
TEST(ScriptObject, FieldsAreReadByNameAndType) {
  const auto answer = ScriptObject::parse(
      R"({"pictureWidth":1280,"pictureHeight":20000.5,"timedOut":false,"scroller":"unfolded",)"
      R"("pixelRatio":1.25,"place":[0,2],"links":["a","b\u00e9"],"inner":{"top":-3},"empty":null})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->number("pictureWidth"), 1280.0);
  EXPECT_EQ(answer->number("pictureHeight"), 20000.5);
  EXPECT_EQ(answer->number("pixelRatio"), 1.25);
  EXPECT_EQ(answer->boolean("timedOut"), false);
  EXPECT_EQ(answer->string("scroller"), "unfolded");
  EXPECT_EQ(answer->numbers("place"), (std::vector<double>{0, 2}));
  EXPECT_EQ(answer->strings("links"), (std::vector<std::string>{"a", "b\xC3\xA9"}));
  ASSERT_TRUE(answer->object("inner"));
  EXPECT_EQ(answer->object("inner")->number("top"), -3.0);
  EXPECT_TRUE(answer->has("empty"));
  EXPECT_FALSE(answer->has("missing"));
  // Missing, null or of another type: nothing, never a default that looks like an answer.
  EXPECT_EQ(answer->number("missing"), std::nullopt);
  EXPECT_EQ(answer->number("empty"), std::nullopt);
  EXPECT_EQ(answer->number("scroller"), std::nullopt);
  EXPECT_EQ(answer->number("timedOut"), std::nullopt);
  EXPECT_EQ(answer->boolean("pictureWidth"), std::nullopt);
  EXPECT_EQ(answer->string("pictureWidth"), std::nullopt);
  EXPECT_EQ(answer->numbers("links"), std::nullopt);
  EXPECT_EQ(answer->strings("place"), std::nullopt);
  EXPECT_EQ(answer->object("place"), std::nullopt);
}

TEST(ScriptObject, OnlyAnObjectIsAnAnswer) {
  for (const char* wrong : {"", "null", "1", "[1,2]", "\"text\"", "{", "{\"a\":}", "{\"a\":1,}", "{a:1}"})
    EXPECT_FALSE(ScriptObject::parse(wrong)) << wrong;
  EXPECT_TRUE(ScriptObject::parse("{}"));
  EXPECT_TRUE(ScriptObject::parse(" { \"a\" : [ ] } "));
}

TEST(ScriptObject, NumbersOutsideWhatADoubleHoldsAreNoNumbers) {
  const auto answer = ScriptObject::parse(R"({"huge":1e400,"list":[1,1e400],"big":9007199254740993})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->number("huge"), std::nullopt);
  EXPECT_EQ(answer->numbers("list"), std::nullopt);
  EXPECT_TRUE(answer->number("big"));
}

// What the C++ side sends in is what a script can read back.
TEST(ScriptObject, ReadsBackTheArgumentsItWasGiven) {
  const auto args = ScriptObject::parse(
      ScriptArgs().set("selector", "a\"b\\c</x>\n\xE2\x80\xA8").set("n", -7LL).set("on", true).json());
  ASSERT_TRUE(args);
  EXPECT_EQ(args->string("selector"), "a\"b\\c</x>\n\xE2\x80\xA8");
  EXPECT_EQ(args->number("n"), -7.0);
  EXPECT_EQ(args->boolean("on"), true);
}

}  // namespace ormelin
