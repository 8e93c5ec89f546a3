#include "cli/snap_options.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(SnapArguments, OptionsAndPositionals) {
  const auto parsed = parse_snap_arguments({"--quality", "75", "--width=800", "--verbose", "http://a/", "out.png"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->quality, 75);
  EXPECT_TRUE(parsed.options->verbose);
  EXPECT_EQ(parsed.options->width, 800);
  EXPECT_EQ(parsed.options->url, "http://a/");
  EXPECT_EQ(parsed.options->file, "out.png");

  const auto defaults = parse_snap_arguments({"http://a/", "out.jpg"});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->quality, 90);
  EXPECT_FALSE(defaults.options->verbose);

  const auto dashed = parse_snap_arguments({"--", "http://a/", "-out.png"});
  ASSERT_TRUE(dashed.options) << dashed.error;
  EXPECT_EQ(dashed.options->file, "-out.png");
}

TEST(SnapArguments, MistakesAreNamed) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"http://a/"}, "URL and FILE are required"},
      {{"http://a/", "b.png", "c.png"}, "too many arguments"},
      {{"--quality", "0", "u", "f.jpg"}, "--quality takes a whole number from 1 to 100"},
      {{"--quality", "high", "u", "f.jpg"}, "--quality takes a whole number"},
      {{"--width"}, "--width needs a value"},
      {{"--colour", "u", "f.png"}, "unknown option --colour"},
  };
  for (const auto& [arguments, error] : cases) {
    const auto parsed = parse_snap_arguments(arguments);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
  }
}

TEST(SnapArguments, HelpStopsTheParsing) {
  const auto parsed = parse_snap_arguments({"--bogus", "--help"});
  EXPECT_FALSE(parsed.options);  // the first mistake is reported before --help is seen
  const auto help = parse_snap_arguments({"--help", "--bogus"});
  ASSERT_TRUE(help.options);
  EXPECT_TRUE(help.options->help);
}

}  // namespace ormelin
