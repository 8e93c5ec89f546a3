// Pages that set a trap for a whole-page picture, taken with ormelin-snap: each picture is
// right, or the command fails with a message and writes nothing.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/picture_pages.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace ormelin::testing {

class SnapPicturesTest : public ::testing::Test {
protected:
  int snap(std::vector<std::string> arguments, std::string* error = nullptr) {
    arguments.insert(arguments.begin(), ORMELIN_SNAP_PATH);
    return run_command(arguments, error);
  }
  std::string path(const std::string& name) const { return m_folder.file(name); }

  TestServer m_server;
  TestFolder m_folder;
};

TEST_F(SnapPicturesTest, TrapsOfRealPagesGiveTheRightPicture) {
  constexpr int kWidth = 640, kHeight = 500;
  m_server.add("/attachment", {200, "application/octet-stream", "NOT A PICTURE"});
  m_server.add_headers("/attachment", {{"Content-Disposition", "attachment; filename=\"file.bin\""}});
  for (const auto& [name, content] : picture_page_resources()) {
    m_server.add("/" + name, {200, "image/svg+xml", content});
    std::ofstream(path(name)) << content;
  }
  for (const auto& page : picture_pages()) {
    SCOPED_TRACE(page.name);
    std::string address = m_server.url("/" + page.name);
    if (page.local_file) {
      std::ofstream(path(page.name)) << page.html;
      address = path(page.name);
    } else {
      m_server.add("/" + page.name, {200, "text/html", page.html});
    }
    int first_height = 0;
    for (int run = 0; run < page.runs; ++run) {
      std::string error;
      ASSERT_EQ(snap({"--width", std::to_string(kWidth), "--height", std::to_string(kHeight), address,
                      path("picture.png")}, &error), 0) << error;
      if (page.warns.empty())
        EXPECT_EQ(error, "");
      else
        EXPECT_NE(error.find(page.warns), std::string::npos) << error;
      const RgbImage image = read_image(path("picture.png"));
      EXPECT_EQ(image.width, kWidth);
      if (run == 0) {
        first_height = image.height;
        page.check(image, kWidth, kHeight);
      } else {
        EXPECT_EQ(image.height, first_height) << "run " << run;
      }
    }
  }
}

// The capture checks its own picture: a section of text that the engine left undrawn (the
// test makes it so, after the page was measured) ends the capture with the rows it spans and
// no file; the same page drawn whole passes the check. Also where the root element scrolls
// (the root sets an overflow of its own and the body is as high as the window).
TEST_F(SnapPicturesTest, PartLeftUndrawnIsRefused) {
  const std::pair<const char*, std::string> layouts[] = {
      {"document", ""},
      {"root-scroller", "html{overflow-x:hidden;overflow-y:scroll}html,body{height:100%}"},
  };
  for (const auto& [name, style] : layouts) {
    SCOPED_TRACE(name);
    m_server.add(std::string("/") + name, {200, "text/html", text_sections_page(style)});
    const std::string address = m_server.url(std::string("/") + name);
    std::string error;
    ASSERT_EQ(snap({"--width", "400", "--height", "300", address, path("whole.png")}, &error), 0) << error;
    EXPECT_EQ(error, "");
    setenv("ORMELIN_TEST_LEAVE_UNDRAWN", "#s5", 1);
    const int status = snap({"--width", "400", "--height", "300", address, path("part.png")}, &error);
    unsetenv("ORMELIN_TEST_LEAVE_UNDRAWN");
    EXPECT_EQ(status, 1);
    // Section 5's line of text lies in the band of rows 4864 to 5119.
    EXPECT_EQ(error, "ormelin-snap: Part of the page was not drawn (rows 4864\u20135119); nothing was saved.\n");
    EXPECT_EQ(m_folder.entries(), std::vector<std::string>{"whole.png"});
  }
}

// A page that never comes to rest (a clock) is taken at the settle bound, with the warning.
TEST_F(SnapPicturesTest, PageThatKeepsChangingIsTakenAtTheBoundWithAWarning) {
  m_server.add("/clock", {200, "text/html",
                          "<p id='clock'></p><script>addEventListener('load', () => setInterval(() =>"
                          " document.getElementById('clock').textContent = Date.now(), 40));</script>"});
  std::string error;
  ASSERT_EQ(snap({"--settle", "1", m_server.url("/clock"), path("clock.png")}, &error), 0) << error;
  EXPECT_NE(error.find("warning: the page had not settled after 1 seconds; captured as it stood"), std::string::npos)
      << error;
  EXPECT_EQ(m_folder.entries(), std::vector<std::string>{"clock.png"});
}

// A body that clips its own content where the root scrolls shows only the first screen: the
// picture, as high as the body's content, would be white below it, and is refused.
TEST_F(SnapPicturesTest, BodyClippedBelowTheFirstScreenIsRefused) {
  m_server.add("/clipped", {200, "text/html",
                            text_sections_page("html{overflow-y:scroll}html,body{height:100%}body{overflow:hidden}")});
  std::string error;
  EXPECT_EQ(snap({"--width", "400", "--height", "300", m_server.url("/clipped"), path("clipped.png")}, &error), 1);
  EXPECT_NE(error.find("Part of the page was not drawn (rows 768\u2013"), std::string::npos) << error;
  EXPECT_TRUE(m_folder.entries().empty());
}

// A local page that preloads its font with `crossorigin` (as rustdoc does) is drawn in that
// font, exactly as the same page without the preloads is, and a style sheet it preloads and
// turns on from the preload's load event (the loadCSS pattern) still applies. The page whose
// font file is missing proves the font makes a difference to the picture.
TEST_F(SnapPicturesTest, LocalPagesThatPreloadTheirFontsAreDrawnInThem) {
  {
    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    ASSERT_TRUE(font) << "the test needs fonts-dejavu-core";
    std::ofstream(path("face.ttf"), std::ios::binary) << font.rdbuf();
  }
  std::ofstream(path("green.css")) << "body { background: #00ff00 }";
  const auto page = [](const std::string& head, const std::string& font) {
    return "<!doctype html><html><head>" + head + "<style>@font-face { font-family: Probe; src: url(" + font +
           ") } p { font: 40px Probe, serif }</style></head><body><p>WWW iii ggg</p></body></html>";
  };
  std::ofstream(path("preloaded.html"))
      << page("<link rel=preload as=font type=font/ttf crossorigin href=face.ttf>"
              "<link rel=preload as=style href=green.css onload=\"this.rel='stylesheet'\">",
              "face.ttf");
  std::ofstream(path("plain.html")) << page("<link rel=stylesheet href=green.css>", "face.ttf");
  std::ofstream(path("missing.html")) << page("<link rel=stylesheet href=green.css>", "nothing.ttf");
  std::map<std::string, RgbImage> pictures;
  for (const std::string name : {"preloaded", "plain", "missing"}) {
    std::string error;
    ASSERT_EQ(snap({"--width", "500", "--height", "200", path(name + ".html"), path(name + ".png")}, &error), 0)
        << error;
    EXPECT_EQ(error.empty(), name != "missing") << name << ": " << error;
    pictures[name] = read_image(path(name + ".png"));
    EXPECT_EQ(pictures[name].pixel(2, 2), 0x00ff00u) << name;
  }
  EXPECT_TRUE(pictures["preloaded"].rgb == pictures["plain"].rgb) << "the preloaded font was not used";
  EXPECT_TRUE(pictures["plain"].rgb != pictures["missing"].rgb) << "the font made no difference";
}

}  // namespace ormelin::testing
