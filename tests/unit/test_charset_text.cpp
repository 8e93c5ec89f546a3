#include "rules/charset_text.h"

#include <gtest/gtest.h>

namespace ormelin {
namespace {

struct EncodeCase {
  const char* charset;
  std::string markup;
  std::string bytes;
};

TEST(CharsetText, EncodesIntoThePagesSetWithReferencesForWhatItCannotHold) {
  const EncodeCase cases[] = {
      {"windows-1252", "<p>caf\xC3\xA9 \xE2\x82\xAC</p>", "<p>caf\xE9 \x80</p>"},
      // U+0151 (o double acute) is not in windows-1252; U+1F600 is beyond the basic plane.
      {"windows-1252", "\xC5\x91 \xF0\x9F\x98\x80", "&#337; &#128512;"},
      {"ISO-8859-2", "\xC5\x91 \xC3\xA6", "\xF5 &#230;"},
      {"UTF-8", "\xC5\x91", "\xC5\x91"},
      {"Shift_JIS", "\xE6\x97\xA5 \xC3\xA9", "\x93\xFA &#233;"},
      // A reference in ISO-2022-JP is written after switching back to ASCII.
      {"ISO-2022-JP", "\xE6\x97\xA5\xC3\xA9", "\x1B$BF|\x1B(B&#233;"},
      {"UTF-16LE", "a\xC3\xA9", std::string("\xFF\xFE" "a\0\xE9\0", 6)},
      {"x-user-defined", "a\xEF\x9E\x80\xC3\xA9", "a\x80&#233;"},
  };
  for (const auto& c : cases) {
    const EncodedText encoded = encode_with_references(c.markup, c.charset);
    EXPECT_EQ(encoded.bytes, c.bytes) << c.charset << ": " << c.markup;
    EXPECT_EQ(encoded.charset, c.charset);
  }
}

TEST(CharsetText, UnknownSetIsWrittenAsUtf8AndSaysSo) {
  const EncodedText encoded = encode_with_references("\xC3\xA9", "replacement");
  EXPECT_EQ(encoded.bytes, "\xC3\xA9");
  EXPECT_EQ(encoded.charset, "UTF-8");
}

struct DecodeCase {
  const char* charset;
  std::string bytes;
  std::string text;
};

TEST(CharsetText, DecodesServedBytesWithThePagesSet) {
  const DecodeCase cases[] = {
      {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"windows-1252", "\x81", "\xC2\x81"},  // undefined in the set: its C1 control, as the web reads it
      {"ISO-8859-1", "\x80", "\xE2\x82\xAC"},  // the web reads Latin-1 as windows-1252
      {"UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"UTF-8", "a\xC3", "a\xEF\xBF\xBD"},
      {"windows-1252", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},  // a byte order mark decides
      {"Shift_JIS", "\x93\xFA", "\xE6\x97\xA5"},
      {"no-such-set", "\xC3\xA9", "\xC3\xA9"},
      // Beyond U+10FFFF is no character, though the C library's UTF-8 lets it through.
      {"UTF-8", "a\xF7\x82\x8C\x9A" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"no-such-set", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_to_utf8(c.bytes, c.charset), c.text) << c.charset;
}

TEST(CharsetText, EncodedTextDecodesToTheSameCharactersOrTheirReferences) {
  const std::string markup = "<p title=\"\xC3\xA9\">Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xD0\x96</p>";
  const std::string back = decode_to_utf8(encode_with_references(markup, "windows-1252").bytes, "windows-1252");
  EXPECT_EQ(back, "<p title=\"\xC3\xA9\">Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 &#1046;</p>");
}

}  // namespace
}  // namespace ormelin

namespace ormelin {
namespace {

TEST(QuotedPrintable, KeepsEveryByteLineEndsIncluded) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\n", "a=0D\nb\n"},
      {"x = 1 \nend", "x =3D 1=20\nend=\n"},   // a blank before a line end, no line end at the end
      {"caf\xE9\t\n", "caf=E9=09\n"},
      {std::string(80, 'y') + "\n", std::string(75, 'y') + "=\n" + std::string(5, 'y') + "\n"},
      {"", ""},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(quoted_printable(bytes), encoded) << bytes;
}

}  // namespace
}  // namespace ormelin
