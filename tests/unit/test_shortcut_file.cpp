/*
 * Writes shortcut files byte by byte into a test folder and checks the address read back from
 * each, so encodings, line ends and kinds of file are met on disk. An empty string is expected
 * both for a file without an address and for one that cannot be read. The last two tests call the
 * byte conversion and the script check directly, with no file.
 */
#include "rules/shortcut_file.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ormelin {

namespace {

// Low byte first, whatever the byte order of the machine. A character above U+FFFF is two units
// here: U+1F600 is D83D DE00 and goes out as 3D D8 00 DE, so the reader has to join the pair
// again.
std::string utf16le_with_mark(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string utf16be_with_mark(const std::u16string& text) {
  std::string bytes = "\xFE\xFF";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return bytes;
}

// Binary mode keeps line ends and zero bytes as given. The stream is a temporary that closes with
// the statement, so the bytes are written out before the reader opens the file.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(ReadShortcutUrl, AddressByTheProfileReadersRules) {
  const std::string long_value(3000, 'a');
  // The explicit length of 10 keeps the three zero bytes, which would otherwise end the text. \x7F
  // has a literal of its own because the E after it would be taken as another hex digit.
  const std::string junk = std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10) + "[InternetShortcut]\nURL=http://x/\n\x00\xFF";
  struct Case {
    const char* name;
    std::string bytes;
    std::string address;
  };
  // Blanks around a value go before its quotes do, so blanks inside the quotes survive. The first
  // match is final even when it yields nothing: a later key or section does not make up for an
  // empty one.
  const Case cases[] = {
      {"plain", "[InternetShortcut]\r\nURL=http://example.test/\r\n", "http://example.test/"},
      {"LF line ends", "[InternetShortcut]\nURL=http://example.test/a\n", "http://example.test/a"},
      {"no final line end", "[InternetShortcut]\nURL=http://example.test/b", "http://example.test/b"},
      {"mixed case section and key", "[internetSHORTCUT]\r\nuRl=http://example.test/c\r\n", "http://example.test/c"},
      {"blanks", "  [InternetShortcut]  \r\n \t URL \t=  http://example.test/d \t\r\n", "http://example.test/d"},
      {"double quotes", "[InternetShortcut]\nURL=\" http://example.test/e \"\n", " http://example.test/e "},
      {"single quotes", "[InternetShortcut]\nURL='http://example.test/f'\n", "http://example.test/f"},
      {"one pair of quotes only", "[InternetShortcut]\nURL=\"\"http://g\"\"\n", "\"http://g\""},
      {"unmatched quote kept", "[InternetShortcut]\nURL=\"http://h\n", "\"http://h"},
      {"lone quote kept", "[InternetShortcut]\nURL=\"\n", "\""},
      {"3,000 characters cut to 2,047", "[InternetShortcut]\nURL=" + long_value + "\n", long_value.substr(0, 2047)},
      {"missing section", "[Other]\nURL=http://example.test/\n", ""},
      {"missing key", "[InternetShortcut]\nIconIndex=0\nURLs=http://x/\n", ""},
      {"key in the wrong section", "[InternetShortcut]\nIconIndex=0\n[Other]\nURL=http://x/\n", ""},
      {"two URL keys: the first wins", "[InternetShortcut]\nURL=http://first/\nURL=http://second/\n", "http://first/"},
      {"two sections: the first wins", "[InternetShortcut]\nIconIndex=1\n[InternetShortcut]\nURL=http://x/\n", ""},
      {"keys before any section", "URL=http://outside/\n[InternetShortcut]\nURL=http://inside/\n", "http://inside/"},
      {"comments", "; URL=http://comment/\n[InternetShortcut]\n;URL=http://commented/\n  ; x\nURL=http://kept/\n",
       "http://kept/"},
      {"empty value", "[InternetShortcut]\nURL=\nURL=http://second/\n", ""},
      {"value with an equals sign", "[InternetShortcut]\nURL=http://x/?a=b&c=d\n", "http://x/?a=b&c=d"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF[InternetShortcut]\nURL=http://x/caf\xC3\xA9\n", "http://x/caf\xC3\xA9"},
      {"local 8-bit code page", "[InternetShortcut]\nURL=http://x/caf\xE9\x80\n", "http://x/caf\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16 little-endian with a byte-order mark",
       utf16le_with_mark(u"[InternetShortcut]\r\nURL=http://x/caf\u00E9\U0001F600\r\n"),
       "http://x/caf\xC3\xA9\xF0\x9F\x98\x80"},
      {"UTF-16 big-endian with a byte-order mark", utf16be_with_mark(u"[InternetShortcut]\nURL=http://x/be\n"),
       "http://x/be"},
      {"binary file", junk, ""},
      {"empty file", "", ""},
  };
  testing::TestFolder folder;
  int number = 0;
  for (const auto& c : cases) {
    const std::string path = folder.file("case" + std::to_string(++number) + ".url");
    write_file(path, c.bytes);
    EXPECT_EQ(read_shortcut_url(path), c.address) << c.name;
  }
}

TEST(ReadShortcutUrl, EmptyForWhatIsNoReadableFile) {
  testing::TestFolder folder;
  EXPECT_EQ(read_shortcut_url(folder.file("missing.url")), "");
  std::filesystem::create_directory(folder.file("folder.url"));
  EXPECT_EQ(read_shortcut_url(folder.file("folder.url")), "");
  // A pipe would block a reader that waits for a writer.
  ASSERT_EQ(mkfifo(folder.file("pipe.url").c_str(), 0600), 0);
  EXPECT_EQ(read_shortcut_url(folder.file("pipe.url")), "");
  // Root can read a file whatever its permission bits say, so the locked case would find the
  // address.
  if (geteuid() != 0) {
    write_file(folder.file("locked.url"), "[InternetShortcut]\nURL=http://x/\n");
    std::filesystem::permissions(folder.file("locked.url"), std::filesystem::perms::none);
    EXPECT_EQ(read_shortcut_url(folder.file("locked.url")), "");
  }
}

TEST(ReadShortcutUrl, HugeFileReadOnlyUpToTheBound) {
  testing::TestFolder folder;
  const std::string path = folder.file("huge.url");
  // The address near the start is found; a key beyond the bound is never seen.
  std::string text = "[InternetShortcut]\nIconIndex=0\n";
  // Each filler line is a comment of 2 + 97 + 1 = 100 bytes, adding size but no key.
  const std::string filler = "; " + std::string(97, 'x') + "\n";
  while (text.size() < kMaxShortcutFileBytes + 1000) text += filler;
  write_file(path, text + "URL=http://too-far/\n");
  EXPECT_EQ(read_shortcut_url(path), "");
  write_file(path, "[InternetShortcut]\nURL=http://near/\n" + text);
  EXPECT_EQ(read_shortcut_url(path), "http://near/");
  // A key line cut by the bound is not read as a shorter address.
  std::string cut = "[InternetShortcut]\n";
  // The header takes 19 bytes, and the padding with its line end brings the text to 13 bytes short
  // of the bound. Just the first 13 bytes of the key line fit, ending after the letters cu.
  cut += std::string(kMaxShortcutFileBytes - cut.size() - 14, ';') + "\n";
  write_file(path, cut + "URL=http://cut-short/\n");
  EXPECT_EQ(read_shortcut_url(path), "");
}

TEST(LocalBytes, ValidUtf8KeptElseWindows1252) {
  // These bytes are also legal Windows-1252, where the last two would be two characters, so UTF-8
  // has to be tried first.
  EXPECT_EQ(local_bytes_to_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(local_bytes_to_utf8("caf\xE9"), "caf\xC3\xA9");
  // 0x81 has no character in Windows-1252 and becomes U+0081 instead of being dropped.
  EXPECT_EQ(local_bytes_to_utf8("\x80\x81\x9F\xFF"), "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xBF");
}

// Leading blanks and control characters are skipped, and tabs or line ends inside the word are
// ignored, as browsers do when parsing an address. The colon is required, and the word counts only
// at the start.
TEST(ScriptAddress, JavascriptInAnySpelling) {
  const std::pair<const char*, bool> cases[] = {
      {"javascript:alert(1)", true},
      {"JavaScript:void(0)", true},
      {"  \x01javascript:x", true},
      {"java\tscr\nipt:x", true},
      {"javascript", false},
      {"http://x/javascript:", false},
      {"vbscript:x", false},
      {"", false},
  };
  for (const auto& [address, script] : cases) EXPECT_EQ(is_script_address(address), script) << address;
}

}  // namespace ormelin
