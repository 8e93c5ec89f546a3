#include "rules/text_rules.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(ErrorReportText, FullStopFollowsTheLastCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"Interface not supported", "Interface not supported."},
      {"Access denied.", "Access denied."},
      {"Document not loaded!", "Document not loaded!"},
      {"Failed (code 5)", "Failed (code 5)"},
      {"Trailing blank ", "Trailing blank "},
      {"Ends in a digit 7", "Ends in a digit 7."},
      {"Colon:", "Colon:."},
      {"Slash/", "Slash/."},  // '/' sorts after '.'
      {"Comma,", "Comma,"},   // ',' sorts before '.'
      {"", ""},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(error_report_text(message), shown) << message;
}

TEST(DefaultExtension, AddedOnlyWhenTheNameHasNone) {
  EXPECT_EQ(with_default_extension("/tmp/page", "jpg"), "/tmp/page.jpg");
  EXPECT_EQ(with_default_extension("/tmp/page.png", "jpg"), "/tmp/page.png");
  EXPECT_EQ(with_default_extension("/tmp/page.", "jpg"), "/tmp/page.");
  EXPECT_EQ(with_default_extension("/tmp/dir.d/page", "bmp"), "/tmp/dir.d/page.bmp");
}


TEST(FileNameRules, WhatCountsAsAnExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"/tmp/page.gif", true},  {"/tmp/a.mp4", true},          {"/tmp/Release 2.5 notes", false},
      {"/tmp/v1.2", false},     {"/tmp/report.final", false},  {"/tmp/dir.d/page", false},
      {"/tmp/.hidden", false},  {"/tmp/page.", false},         {"page.JPG", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(has_extension_of_a_type(name), expected) << name;
}

}  // namespace ormelin
