#include "browser/web_archive_reader.h"

#include <gtest/gtest.h>

namespace ormelin {
namespace {

// As Ormelin writes an archive: the page is the message's one body, quoted-printable, with its
// CR LF line ends kept as =0D.
const std::string kOwnArchive =
    "Snapshot-Content-Location: http://127.0.0.1:8080/cafe\n"
    "Subject: Caf\xC3\xA9\n"
    "Date: Tue, 15 Dec 2026 17:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/html; charset=windows-1252\n"
    "Content-Location: http://127.0.0.1:8080/cafe\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "<!DOCTYPE html>=0D\n"
    "<p>Caf=E9 =3D 5</p>=0D\n";

// As other browsers write one: multipart/related, the page named by "start" and not first,
// a picture in base64, a style sheet inside a nested multipart.
const std::string kRelatedArchive =
    "From: <Saved by a browser>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; type=\"text/html\"; start=\"<page@archive>\";\r\n"
    "\tboundary=\"----B\"\r\n"
    "\r\n"
    "------B\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Location: http://example.com/img/dot.png\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "------B\r\n"
    "Content-Type: text/html; charset=\"utf-8\"\r\n"
    "Content-ID: <page@archive>\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "Content-Location: http://example.com/dir/page.html\r\n"
    "\r\n"
    "<img src=3D\"../img/dot.png\">\r\n"
    "------B\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/css\r\n"
    "Content-Location: http://example.com/style.css\r\n"
    "\r\n"
    "p { color: teal; }\r\n"
    "--inner--\r\n"
    "------B--\r\n";

TEST(WebArchiveReader, ReadsOurOwnSinglePartArchiveBackByteForByte) {
  const WebArchiveContents contents = read_web_archive(kOwnArchive);
  ASSERT_EQ(contents.error, "");
  ASSERT_EQ(contents.parts.size(), 1u);
  EXPECT_EQ(contents.parts[0].location, "http://127.0.0.1:8080/cafe");
  EXPECT_EQ(contents.parts[0].mime_type, "text/html");
  EXPECT_EQ(contents.parts[0].charset, "windows-1252");
  EXPECT_EQ(contents.parts[0].data, "<!DOCTYPE html>\r\n<p>Caf\xE9 = 5</p>\r\n");
}

TEST(WebArchiveReader, MultipartRelatedGivesThePageFirstThenEveryResourceDecoded) {
  const WebArchiveContents contents = read_web_archive(kRelatedArchive);
  ASSERT_EQ(contents.error, "");
  ASSERT_EQ(contents.parts.size(), 3u);
  EXPECT_EQ(contents.parts[0].location, "http://example.com/dir/page.html");
  EXPECT_EQ(contents.parts[0].data, "<img src=\"../img/dot.png\">");  // the last line end is the boundary's
  EXPECT_EQ(contents.parts[0].charset, "utf-8");
  EXPECT_EQ(contents.parts[1].location, "http://example.com/img/dot.png");
  EXPECT_EQ(contents.parts[1].mime_type, "image/png");
  EXPECT_EQ(contents.parts[1].data, std::string("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(contents.parts[2].location, "http://example.com/style.css");
  EXPECT_EQ(contents.parts[2].data, "p { color: teal; }");
}

TEST(WebArchiveReader, WithoutStartTheFirstHtmlPartIsThePage) {
  std::string archive = kRelatedArchive;
  archive.replace(archive.find(" start=\"<page@archive>\";"), std::string(" start=\"<page@archive>\";").size(), "");
  const WebArchiveContents contents = read_web_archive(archive);
  ASSERT_EQ(contents.error, "");
  ASSERT_FALSE(contents.parts.empty());
  EXPECT_EQ(contents.parts[0].location, "http://example.com/dir/page.html");
}

TEST(WebArchiveReader, WhatIsNoArchiveOrHoldsNoPageIsAnErrorNotAPage) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"a page renamed", "<!DOCTYPE html><html><body><p>hello</p></body></html>\n"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"cut short after the header", kOwnArchive.substr(0, kOwnArchive.find("\n\n") + 2)},
      {"multipart with no parts", "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"x\"\n\n--x--\n"},
  };
  for (const auto& c : cases) {
    const WebArchiveContents contents = read_web_archive(c.bytes);
    EXPECT_NE(contents.error, "") << c.what;
    EXPECT_TRUE(contents.parts.empty()) << c.what;
  }
}

// A multipart/related archive: `levels` multiparts inside each other around one page, then
// `pictures` more parts beside it.
std::string archive_of(int levels, int pictures) {
  std::string text = "MIME-Version: 1.0\r\n";
  for (int i = 0; i < levels; ++i)
    text += "Content-Type: multipart/related; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) + "\r\n";
  text += "Content-Type: text/html\r\n\r\n<p>page</p>\r\n";
  for (int i = 0; i < pictures; ++i)
    text += "--b" + std::to_string(levels - 1) + "\r\nContent-Type: image/png\r\nContent-Location: http://a/" +
            std::to_string(i) + ".png\r\n\r\npng\r\n";
  for (int i = levels - 1; i >= 0; --i) text += "--b" + std::to_string(i) + "--\r\n";
  return text;
}

TEST(WebArchiveReader, BoundsOnNestingAndPartsOpenFilesUpToThemAndRefuseBeyond) {
  const struct {
    int levels, pictures;
    const char* error;  // "" when it opens
  } cases[] = {
      {kMaxArchiveNesting, 1, ""},
      {kMaxArchiveNesting + 1, 1, "more than 32 levels deep"},
      {20000, 0, "more than 32 levels deep"},
      {1, static_cast<int>(kMaxArchiveParts) - 1, ""},
      {1, static_cast<int>(kMaxArchiveParts), "more than 10000 parts"},
  };
  for (const auto& c : cases) {
    const WebArchiveContents contents = read_web_archive(archive_of(c.levels, c.pictures));
    if (*c.error) {
      EXPECT_NE(contents.error.find(c.error), std::string::npos) << c.levels << " " << c.pictures << ": " << contents.error;
      EXPECT_TRUE(contents.parts.empty());
    } else {
      EXPECT_EQ(contents.error, "") << c.levels << " " << c.pictures;
      ASSERT_EQ(contents.parts.size(), static_cast<std::size_t>(c.pictures) + 1);
      EXPECT_EQ(contents.parts[0].data, "<p>page</p>");
    }
  }
}

}  // namespace
}  // namespace ormelin
