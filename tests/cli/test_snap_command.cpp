// ormelin-snap run as a user runs it, against pages served on 127.0.0.1.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
      {{m_server.url("/bands"), path("page.gif")}, 2, "PNG"},
      {{m_server.url("/bands"), path("no/such/folder/page.png")}, 1, "page.png"},
      {{"--quality", "0", m_server.url("/bands"), path("page.jpg")}, 2, "--quality"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(snap(c.arguments, &error), c.status) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("ormelin-snap: "), 0u) << error;
    // One line: the command's own, and nothing from the libraries or the engine.
    const bool usage_hint = error.find("Try 'ormelin-snap --help'") != std::string::npos;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), usage_hint ? 2 : 1) << error;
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

// Stopped while it writes (its file, open in the folder, has no name yet), it leaves nothing
// behind. The page takes 50 ms over each piece, so the writing lasts a while.
TEST_F(SnapCommandTest, InterruptedCaptureLeavesNoFile) {
  const std::string slow =
      "<script>new MutationObserver(() => { const end = Date.now() + 50; while (Date.now() < end) {} })"
      ".observe(document.documentElement, { childList: true, subtree: true, characterData: true });</script>";
  m_server.add("/bands", {200, "text/html", band_page(20000, 500, slow)});
  setenv("ORMELIN_MAX_PIECE_BYTES", std::to_string(400 * 4 * 1000).c_str(), 1);  // many pieces
  const std::string marker = std::to_string(getpid()) + "-writing";
  setenv("ORMELIN_TEST_RUN", marker.c_str(), 1);
  // Whether a process of the run has a file open in the test's folder.
  const auto writing = [&] {
    for (const auto& process : processes_with_environment("ORMELIN_TEST_RUN=" + marker)) {
      std::error_code error;
      const fs::path fds = "/proc/" + process.substr(0, process.find(' ')) + "/fd";
      for (const auto& fd : fs::directory_iterator(fds, error))
        if (fs::read_symlink(fd.path(), error).string().rfind(m_folder.path().string() + "/", 0) == 0) return true;
    }
    return false;
  };
  std::string error;
  const int status = run_command({ORMELIN_SNAP_PATH, "--width", "400", m_server.url("/bands"), path("page.png")},
                                 &error, 120000, [&] { return writing() ? SIGTERM : 0; });
  unsetenv("ORMELIN_MAX_PIECE_BYTES");
  unsetenv("ORMELIN_TEST_RUN");
  EXPECT_EQ(status, 128 + SIGTERM) << error;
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

// A long page that watches its sections as they come into view is seen whole in a moment,
// not a screen at a time: the same picture every run, with no warning.
TEST_F(SnapCommandTest, LongWatchedPageIsTheSameEveryRun) {
  std::string sections;
  for (int i = 0; i < 100; ++i) sections += "<section style='height:1000px;background:#ff0000'></section>";
  m_server.add("/watched", {200, "text/html",
                            "<!DOCTYPE html><html><body style='margin:0'>" + sections +
                                "<script>const seen = new IntersectionObserver((entries) => { for (const entry of entries)"
                                " if (entry.isIntersecting) entry.target.style.background = '#0000ff'; });"
                                "for (const section of document.querySelectorAll('section')) seen.observe(section);"
                                "</script></body></html>"});
  for (const char* name : {"one.png", "two.png"}) {
    std::string error;
    ASSERT_EQ(snap({"--width", "300", "--height", "600", m_server.url("/watched"), path(name)}, &error), 0) << error;
    EXPECT_EQ(error, "");
    const RgbImage image = read_image(path(name));
    EXPECT_EQ(image.height, 100000) << name;
    EXPECT_EQ(image.pixel(150, 99500), 0x0000ffu) << name;
  }
}

// A request still in flight after loading is waited for within --settle, and the page
// measured again; only one still unfinished at the bound gives the warning.
TEST_F(SnapCommandTest, RequestsInFlightAreWaitedForAndWarnedAbout) {
  m_server.add("/slow", {200, "text/plain", "late", 1500});
  m_server.add("/never", {200, "text/plain", "too late", 20000});
  const auto page = [](const std::string& resource) {
    return "<!DOCTYPE html><body style='margin:0'><div style='height:200px;background:#ff0000'></div><script>"
           "window.addEventListener('load', () => fetch('" + resource + "').then(() => {"
           " const more = document.createElement('div'); more.style.cssText = 'height:300px;background:#0000ff';"
           " document.body.appendChild(more); }));</script></body>";
  };
  m_server.add("/waits", {200, "text/html", page("/slow")});
  m_server.add("/gives-up", {200, "text/html", page("/never")});
  std::string error;
  ASSERT_EQ(snap({"--width", "300", m_server.url("/waits"), path("waits.png")}, &error), 0) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_image(path("waits.png")).height, 500);
  EXPECT_EQ(read_image(path("waits.png")).pixel(150, 400), 0x0000ffu);

  ASSERT_EQ(snap({"--width", "300", "--settle", "1", m_server.url("/gives-up"), path("gives-up.png")}, &error), 0)
      << error;
  EXPECT_NE(error.find("warning: the page had not settled after 1 seconds"), std::string::npos) << error;
  EXPECT_EQ(read_image(path("gives-up.png")).height, 200);
}

// A font the engine cannot load (here: no font at all) is said, since its text is drawn in
// another one; a page whose fonts load is not warned about.
TEST_F(SnapCommandTest, FontsThatFailAreWarnedAbout) {
  m_server.add("/broken.woff2", {200, "font/woff2", "this is not a font"});
  m_server.add("/fonts", {200, "text/html",
                          "<style>@font-face { font-family: 'Broken Sans'; src: url(/broken.woff2) format('woff2'); }"
                          "p { font: 30px 'Broken Sans', sans-serif }</style><p>text in a font that fails"});
  m_server.add("/plain", {200, "text/html", "<p style='font: 30px sans-serif'>text in the system's font"});
  std::string error;
  ASSERT_EQ(snap({"--width", "300", m_server.url("/fonts"), path("fonts.png")}, &error), 0) << error;
  EXPECT_NE(error.find("warning: the page's font \"Broken Sans\" was not loaded; its text is drawn in another font"),
            std::string::npos)
      << error;
  ASSERT_EQ(snap({"--width", "300", m_server.url("/plain"), path("plain.png")}, &error), 0) << error;
  EXPECT_EQ(error, "");
}

// Each hostile or odd input ends as a user would want: with its exit status, its message (or
// none) and the output folder as it should be.
TEST_F(SnapCommandTest, BadInputEndsCleanly) {
  const std::string green = "<div style='height:300px;background:#00ff00'></div>";
  m_server.add("/print-on-load", {200, "text/html", "<!DOCTYPE html><body style='margin:0'>" + green + "<script>print();</script></body>"});
  m_server.add("/print-later", {200, "text/html", "<!DOCTYPE html><body style='margin:0'>" + green +
                                                      "<script>setTimeout(() => print(), 50);</script></body>"});
  m_server.add("/busy", {200, "text/html", "<body>" + green + "<script>setTimeout(() => { for (;;); }, 0);</script></body>"});
  m_server.add("/picture.svg", {200, "image/svg+xml",
                                "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'>"
                                "<rect width='300' height='200' fill='#00ff00'/></svg>"});
  m_server.add("/data.xml", {200, "application/xml", "<?xml version='1.0'?><items><item>one</item></items>"});
  m_server.add("/inner-scroll", {200, "text/html",
                                 "<style>html,body{height:100%;margin:0;overflow:hidden}"
                                 "#app{height:100%;overflow:auto}</style><div id='app'>" +
                                     band_page(10000).substr(band_page(10000).find("<div")) + "</div>"});
  m_server.add("/bands", {200, "text/html", band_page(1000)});
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string says;       // in standard error; "" when it must be empty
    std::string file;       // the one file the folder holds afterwards, "" for none
    int height = 0;         // the picture's height when a file is written
  };
  const Case cases[] = {
      {"print on load", {m_server.url("/print-on-load"), path("a.png")}, 0, "", "a.png", 300},
      {"print later", {m_server.url("/print-later"), path("b.png")}, 0, "", "b.png", 300},
      {"busy after load", {"--timeout", "4", m_server.url("/busy"), path("c.png")}, 1, "after 4 seconds", ""},
      {"javascript address", {"javascript:alert(1)", path("d.png")}, 1, "javascript:", ""},
      {"svg document", {m_server.url("/picture.svg"), path("e.png")}, 0, "", "e.png", 200},
      {"xml document", {m_server.url("/data.xml"), path("f.png")}, 0, "", "f.png"},
      {"inner scroller", {m_server.url("/inner-scroll"), path("g.png")}, 0, "", "g.png", 10000},
      {"gif", {m_server.url("/bands"), path("h.gif")}, 2, "PNG (.png)", ""},
      {"no extension", {m_server.url("/bands"), path("h")}, 2, "PNG (.png)", ""},
      {"trailing dot", {m_server.url("/bands"), path("h.png.")}, 2, "PNG (.png)", ""},
      {"missing file", {path("missing.html"), path("i.png")}, 1, "no such file", ""},
      {"missing file address", {"file://" + path("missing.html"), path("i.png")}, 1, "no such file", ""},
      {"no scheme", {"example.org/page", path("i.png")}, 1, "no such file", ""},
      {"port browsers refuse", {"http://127.0.0.1:9/", path("j.png")}, 1, "no answer", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(snap(c.arguments, &error), c.status) << c.name << ": " << error;
    if (c.says.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
      EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << c.name << ": " << error;
    }
    const auto entries = folder_entries();
    if (c.file.empty()) {
      EXPECT_TRUE(entries.empty()) << c.name << ": " << entries.front();
      continue;
    }
    ASSERT_EQ(entries, std::vector<std::string>{c.file}) << c.name;
    const RgbImage image = read_image(path(c.file));
    if (c.height) {
      EXPECT_EQ(image.height, c.height) << c.name;
    }
    if (c.name == "inner scroller") {
      EXPECT_EQ(image.pixel(10, 9990), band_colour(19)) << c.name;
    }
    if (c.name == "svg document") {
      EXPECT_EQ(image.pixel(150, 100), 0x00ff00u) << c.name;
    }
    fs::remove(path(c.file));
  }
  EXPECT_EQ(m_server.requests("/bands"), 0);  // bad names are refused before anything loads
}

// Special outputs: a symbolic link writes its target, an existing file keeps its mode, a FIFO
// is written directly.
TEST_F(SnapCommandTest, SpecialOutputsAreWrittenNotReplaced) {
  m_server.add("/bands", {200, "text/html", band_page(600)});
  fs::create_directories(path("real"));
  fs::create_symlink("real/target.png", path("link.png"));
  std::string error;
  ASSERT_EQ(snap({"--width", "300", m_server.url("/bands"), path("link.png")}, &error), 0) << error;
  EXPECT_TRUE(fs::is_symlink(path("link.png")));
  EXPECT_EQ(read_image(path("real/target.png")).height, 600);

  { std::ofstream(path("private.png")) << "old"; }
  fs::permissions(path("private.png"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(snap({"--width", "300", m_server.url("/bands"), path("private.png")}, &error), 0) << error;
  EXPECT_EQ(fs::status(path("private.png")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_image(path("private.png")).height, 600);

  ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0600), 0);
  auto received = std::async(std::launch::async, [&] { return ormelin::testing::read_bytes(path("pipe.png")); });
  ASSERT_EQ(snap({"--width", "300", m_server.url("/bands"), path("pipe.png")}, &error), 0) << error;
  const auto bytes = received.get();
  EXPECT_TRUE(fs::is_fifo(path("pipe.png")));
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes[1], 'P');  // a PNG came through the pipe
}

// A page that redefines what the capture measures with is captured as it stands.
TEST_F(SnapCommandTest, PageCannotFeedTheCaptureItsOwnNumbers) {
  const std::string hostile =
      "<script>window.getComputedStyle = () => ({ position: 'fixed', top: '1e309px' });"
      "Object.defineProperty(Element.prototype, 'scrollWidth', { get() { return 1e12; } });"
      "Object.defineProperty(Element.prototype, 'scrollHeight', { get() { return NaN; } });"
      "window.Promise = function () { throw new Error('no promises'); };"
      "window.requestAnimationFrame = () => 0;</script>";
  m_server.add("/hostile", {200, "text/html", band_page(3000, 500, hostile)});
  std::string error;
  ASSERT_EQ(snap({"--width", "640", m_server.url("/hostile"), path("page.png")}, &error), 0) << error;
  expect_bands(read_image(path("page.png")), 3000, 500, 0);
}

// Ctrl+C in a terminal signals the whole process group: the command still leaves no file,
// no temporary file and none of the processes it started, even after SIGKILL (its worker
// cleans up as for SIGTERM).
TEST_F(SnapCommandTest, InterruptedProcessGroupLeavesNothing) {
  m_server.add("/bands", {200, "text/html", band_page(20000)});
  for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
    const std::string marker = "ORMELIN_TEST_RUN=" + std::to_string(getpid()) + "-" + std::to_string(signal_number);
    setenv("ORMELIN_TEST_RUN", marker.substr(marker.find('=') + 1).c_str(), 1);
    setenv("ORMELIN_MAX_PIECE_BYTES", std::to_string(400 * 4 * 1000).c_str(), 1);  // many pieces
    std::string error;
    const int asked_before = m_server.requests("/bands");
    const int status = run_command({ORMELIN_SNAP_PATH, "--width", "400", m_server.url("/bands"), path("page.png")},
                                   &error, 120000,
                                   [&] { return m_server.requests("/bands") > asked_before ? signal_number : 0; },
                                   true);
    unsetenv("ORMELIN_MAX_PIECE_BYTES");
    unsetenv("ORMELIN_TEST_RUN");
    EXPECT_NE(status, 0) << error;
    std::vector<std::string> left;
    ormelin::testing::pump_until([&] { return (left = ormelin::testing::processes_with_environment(marker)).empty(); },
                                 10000);
    EXPECT_TRUE(left.empty()) << signal_number << ": " << left.front();
    EXPECT_TRUE(folder_entries().empty()) << signal_number << ": " << folder_entries().front();
    if (signal_number == SIGKILL) continue;
    EXPECT_EQ(status, 128 + signal_number) << error;
    EXPECT_EQ(error, "ormelin-snap: interrupted\n");
  }
}

}  // namespace ormelin::testing
