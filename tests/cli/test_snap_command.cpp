// ormelin-snap run as a user runs it, against pages served on 127.0.0.1.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ormelin::testing {

namespace fs = std::filesystem;

class SnapCommandTest : public ::testing::Test {
protected:
  int snap(std::vector<std::string> arguments, std::string* error = nullptr) {
    arguments.insert(arguments.begin(), ORMELIN_SNAP_PATH);
    return run_command(arguments, error);
  }
  std::string path(const std::string& name) const { return m_folder.file(name); }
  // Names in the folder, to see that nothing (not even a temporary file) was left.
  std::vector<std::string> folder_entries() const { return m_folder.entries(); }

  // Every band's middle row and the rows 2 px inside its edges have the band's colour.
  static void expect_bands(const RgbImage& image, int height, int band, int tolerance) {
    ASSERT_EQ(image.height, height);
    for (int top = 0, index = 0; top < height; top += band, ++index) {
      const int bottom = std::min(top + band, height) - 1;
      for (const int y : {top + 2, (top + bottom) / 2, bottom - 2})
        for (const int x : {0, image.width / 2, image.width - 1})
          ASSERT_TRUE(colours_near(image.pixel(x, y), band_colour(index), tolerance))
              << "band " << index << " at " << x << "," << y << ": " << std::hex << image.pixel(x, y);
    }
  }

  TestServer m_server;
  TestFolder m_folder;
};

TEST_F(SnapCommandTest, WritesEveryTypeWithTheBandsInPlace) {
  m_server.add("/bands", {200, "text/html", band_page(3000)});
  for (const auto& [name, tolerance] : {std::pair{"page.png", 0}, {"page.bmp", 0}, {"page.jpg", 12}}) {
    std::string error;
    ASSERT_EQ(snap({"--width", "640", m_server.url("/bands"), path(name)}, &error), 0) << error;
    const RgbImage image = read_image(path(name));
    EXPECT_EQ(image.width, 640);
    expect_bands(image, 3000, 500, tolerance);
  }
}

TEST_F(SnapCommandTest, QualityReachesTheJpeg) {
  m_server.add("/mixed", {200, "text/html",
                          "<body style='margin:0'><h1>Text, edges and gradients</h1>"
                          "<div style='height:900px;background:linear-gradient(45deg,#f00,#0f0,#00f)'></div>"});
  std::string error;
  ASSERT_EQ(snap({"--width", "500", m_server.url("/mixed"), path("page.bmp")}, &error), 0) << error;
  for (const int quality : {30, 100}) {
    ASSERT_EQ(snap({"--width", "500", "--quality", std::to_string(quality), m_server.url("/mixed"), path("page.jpg")},
                   &error), 0) << error;
    EXPECT_TRUE(read_bytes(path("page.jpg")) == cjpeg_of(path("page.bmp"), quality, m_folder.path().string()))
        << "quality " << quality;
  }
}

TEST_F(SnapCommandTest, FailuresExitNonZeroWithOneLineAndNoFile) {
  m_server.add("/bands", {200, "text/html", band_page(1000)});
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{refused, path("refused.png")}, 1, "cannot load"},
      {{m_server.url("/missing"), path("missing.png")}, 1, "404"},
      {{m_server.url("/bands"), path("page.gif")}, 1, "PNG"},
      {{m_server.url("/bands"), path("no/such/folder/page.png")}, 1, "page.png"},
      {{"--quality", "0", m_server.url("/bands"), path("page.jpg")}, 2, "--quality"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(snap(c.arguments, &error), c.status) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("ormelin-snap: "), 0u) << error;
    EXPECT_TRUE(folder_entries().empty()) << folder_entries().front();
  }
  std::string error;
  EXPECT_EQ(snap({"--help"}, &error), 0);
}

TEST_F(SnapCommandTest, TallPageRefusedAsJpegAndWrittenAsPng) {
  m_server.add("/tall", {200, "text/html", band_page(66000, 3000)});
  std::string error;
  EXPECT_EQ(snap({"--width", "200", m_server.url("/tall"), path("tall.jpg")}, &error), 1);
  EXPECT_NE(error.find("65,500"), std::string::npos) << error;
  EXPECT_TRUE(folder_entries().empty());
  ASSERT_EQ(snap({"--width", "200", m_server.url("/tall"), path("tall.png")}, &error), 0) << error;
  expect_bands(read_image(path("tall.png")), 66000, 3000, 0);
}

// A page cut into pieces must give the same picture as in one piece: fixed elements once, at
// the place they stand on the first screen, sticky ones in place, viewport units kept.
TEST_F(SnapCommandTest, PiecesJoinToTheSamePicture) {
  const std::string extra =
      "<div style='position:fixed;top:0;left:0;width:300px;height:60px;background:#123456'></div>"
      "<div style='position:fixed;bottom:0;right:0;width:200px;height:40px;background:#654321'></div>"
      "<div style='position:sticky;top:0;height:30px;width:400px;background:#abcdef'></div>"
      "<div style='height:50vh;background:#999999'></div>";
  m_server.add("/fixed", {200, "text/html", band_page(6000, 500, extra)});
  std::string error;
  const std::vector<std::string> common = {"--width", "600", "--height", "500", m_server.url("/fixed")};
  auto whole = common, pieces = common;
  whole.push_back(path("whole.png"));
  pieces.push_back(path("pieces.png"));
  ASSERT_EQ(snap(whole, &error), 0) << error;
  setenv("ORMELIN_MAX_PIECE_BYTES", std::to_string(600 * 4 * 1100).c_str(), 1);
  const int status = snap(pieces, &error);
  unsetenv("ORMELIN_MAX_PIECE_BYTES");
  ASSERT_EQ(status, 0) << error;

  const RgbImage a = read_image(path("whole.png")), b = read_image(path("pieces.png"));
  ASSERT_EQ(a.height, 30 + 250 + 6000);
  EXPECT_TRUE(a.rgb == b.rgb);
  EXPECT_EQ(a.pixel(10, 40), 0x123456u);    // fixed header under the sticky bar's height
  EXPECT_EQ(a.pixel(10, 10), 0xabcdefu);    // sticky bar at its own place
  EXPECT_EQ(a.pixel(10, 100), 0x999999u);   // 50vh of a 500 px window
  EXPECT_EQ(a.pixel(10, 290), 0xff0000u);
  EXPECT_EQ(a.pixel(590, 480), 0x654321u);  // bottom-anchored: at the first screen's bottom
  EXPECT_EQ(a.pixel(590, a.height - 5), band_colour(11));  // and nowhere else
}

// The picture holds the page with its margins; a page shorter than the window gives a
// picture as high as its content.
TEST_F(SnapCommandTest, PictureIsThePageWithItsMargins) {
  m_server.add("/short", {200, "text/html",
                          "<!DOCTYPE html><html><body><div style='height:100px;background:#0000ff'></div></body></html>"});
  std::string error;
  ASSERT_EQ(snap({"--width", "400", "--height", "300", m_server.url("/short"), path("short.png")}, &error), 0)
      << error;
  const RgbImage image = read_image(path("short.png"));
  EXPECT_EQ(image.width, 400);
  EXPECT_EQ(image.height, 116);
  EXPECT_EQ(image.pixel(4, 50), 0xffffffu);
  EXPECT_EQ(image.pixel(10, 50), 0x0000ffu);
  EXPECT_EQ(image.pixel(389, 50), 0x0000ffu);
  EXPECT_EQ(image.pixel(395, 50), 0xffffffu);
  EXPECT_EQ(image.pixel(200, 112), 0xffffffu);
}

// A page given as a file path, whose dialogs nobody is there to answer: they are dismissed
// (confirm answers no) and the page goes on.
TEST_F(SnapCommandTest, FilePathsAndScriptDialogs) {
  {
    std::ofstream page(path("page.html"));
    page << "<!DOCTYPE html><body style='margin:0'><div id='box' style='height:200px'></div><script>"
            "alert('hello'); document.getElementById('box').style.background ="
            " confirm('sure?') ? '#ff0000' : '#0000ff';</script></body>";
  }
  std::string error;
  ASSERT_EQ(snap({"--width", "300", "--height", "200", path("page.html"), path("page.png")}, &error), 0) << error;
  EXPECT_EQ(read_image(path("page.png")).pixel(100, 100), 0x0000ffu);
}

// Stopped while it writes, it leaves nothing behind.
TEST_F(SnapCommandTest, InterruptedCaptureLeavesNoFile) {
  m_server.add("/bands", {200, "text/html", band_page(20000)});
  setenv("ORMELIN_MAX_PIECE_BYTES", std::to_string(400 * 4 * 1000).c_str(), 1);  // many pieces
  std::string error;
  const int status = run_command({ORMELIN_SNAP_PATH, "--width", "400", m_server.url("/bands"), path("page.png")},
                                 &error, 120000, [&] { return folder_entries().empty() ? 0 : SIGTERM; });
  unsetenv("ORMELIN_MAX_PIECE_BYTES");
  EXPECT_EQ(status, 1) << error;
  EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
  EXPECT_TRUE(folder_entries().empty());
}

// Content that loads lazily or on scroll is in the picture.
TEST_F(SnapCommandTest, LazyContentIsLoadedBeforeCapture) {
  m_server.add("/green.svg", {200, "image/svg+xml",
                              "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                              "<rect width='100' height='100' fill='#00ff00'/></svg>"});
  const std::string body =
      "<div style='height:4000px;background:#ffffff'></div>"
      "<img loading='lazy' src='/green.svg' width='100' height='100' style='display:block'>"
      "<div id='later' style='height:100px;background:#ff0000'></div>"
      "<div style='height:3000px'></div>"
      "<script>new IntersectionObserver((entries) => { if (entries[0].isIntersecting)"
      " document.getElementById('later').style.background = '#0000ff'; })"
      ".observe(document.getElementById('later'));</script>";
  m_server.add("/lazy", {200, "text/html",
                         "<!DOCTYPE html><html><body style='margin:0'>" + body + "</body></html>"});
  std::string error;
  ASSERT_EQ(snap({"--width", "400", "--height", "300", m_server.url("/lazy"), path("lazy.png")}, &error), 0)
      << error;
  const RgbImage image = read_image(path("lazy.png"));
  EXPECT_EQ(image.pixel(50, 4050), 0x00ff00u);
  EXPECT_EQ(image.pixel(50, 4150), 0x0000ffu);
}

}  // namespace ormelin::testing
