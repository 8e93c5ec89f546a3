/*
 * Runs two sets of text rules over fixed tables: how copied link texts are joined into lines, and
 * which address a link check asks for. Each test hands a row's input to the function and repeats
 * it in the failure message, so a broken row can be told from its neighbours. Rows share no state,
 * so one can be added or moved on its own.
 */
#include "rules/link_rules.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(LinkCopyRules, CrLfBetweenTakenEntriesOrAfterEach) {
  struct Case {
    std::vector<std::string> texts;
    const char* between;
    const char* as_lines;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"A"}, "A", "A\r\n"},
      {{"A", "B"}, "A\r\nB", "A\r\nB\r\n"},
      {{"", "B"}, "\r\nB", "\r\nB\r\n"},  // an empty text still takes its place
      {{"A", ""}, "A\r\n", "A\r\n\r\n"},
      {{"A", "A", "C"}, "A\r\nA\r\nC", "A\r\nA\r\nC\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_between_lines(c.texts), c.between) << ::testing::PrintToString(c.texts);
    EXPECT_EQ(join_as_lines(c.texts), c.as_lines) << ::testing::PrintToString(c.texts);
  }
}

TEST(LinkCheckAddress, SchemeKeptBareTextPrefixedOtherSchemesNotAsked) {
  struct Case {
    const char* text;
    bool requested;
    const char* address;
  };
  const Case cases[] = {
      {"http://example.test/a", true, "http://example.test/a"},
      {"HTTP://Example.test/A", true, "HTTP://Example.test/A"},  // case kept, not prefixed
      {"https://example.test/a", true, "https://example.test/a"},
      {"https://example.test/?u=http://x", true, "https://example.test/?u=http://x"},
      {"example.test/path", true, "http://example.test/path"},
      {"Example.Test/Path", true, "http://Example.Test/Path"},
      {"127.0.0.1:8080/path", true, "http://127.0.0.1:8080/path"},
      {"localhost:8080/path", true, "http://localhost:8080/path"},  // host and port, no scheme
      {"localhost:8080", true, "http://localhost:8080"},
      {"example.test/go?to=http://x", true, "example.test/go?to=http://x"},  // holds http://
      {"", true, "http://"},
      {"mailto:someone@example.test", false, ""},
      {"MAILTO:someone@example.test", false, ""},
      {"javascript:void(0)", false, ""},
      {"tel:5551234", false, ""},
      {"data:text/plain,hi", false, ""},
      {"file:///etc/hostname", false, ""},
      {"ftp://example.test/file", false, ""},
      {"about:blank", false, ""},
      {"mailto:x@example.test?body=http://y", false, ""},
  };
  for (const auto& c : cases) {
    const LinkCheckAddress got = link_check_address(c.text);
    EXPECT_EQ(got.requested, c.requested) << c.text;
    // The address of a refused row is not compared, so the empty strings there promise nothing
    // about what comes back.
    if (c.requested) {
      EXPECT_EQ(got.address, c.address) << c.text;
    }
  }
}

}  // namespace ormelin
