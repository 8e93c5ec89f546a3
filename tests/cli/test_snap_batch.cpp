// ormelin-snap with many pages in one run and the options that change what is captured.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace ormelin::testing {

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

class SnapBatchTest : public ::testing::Test {
protected:
  int snap(std::vector<std::string> arguments, std::string* error) {
    arguments.insert(arguments.begin(), ORMELIN_SNAP_PATH);
    return run_command(arguments, error);
  }
  // Through a shell, for standard input and output.
  int snap_shell(const std::string& command_line, std::string* error) {
    return run_command({"/bin/sh", "-c", std::string("'") + ORMELIN_SNAP_PATH + "' " + command_line}, error);
  }
  std::string path(const std::string& name) const { return m_folder.file(name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  void write(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }

  TestServer m_server;
  TestFolder m_folder;
};

// A page that fails does not stop the others and leaves no file; a page whose web process
// hangs ends by itself at --timeout. The same pages captured one at a time give the same files.
TEST_F(SnapBatchTest, FailingPagesEndAloneAndJobsGiveTheSameFiles) {
  m_server.add("/a", {200, "text/html", band_page(2500, 500)});
  m_server.add("/b", {200, "text/html", band_page(1200, 300)});
  m_server.add("/c", {200, "text/html", band_page(700, 100)});
  m_server.add("/hangs", {200, "text/html", "<body>held<script>for (;;) {}</script></body>"});
  write("list.txt", "# the rest of the pages\n\n" + m_server.url("/c") + " " + path("c.png") + "\n" +
                        m_server.url("/hangs") + "  " + path("hangs.png") + "\n");
  std::string error;
  EXPECT_EQ(snap({"--jobs", "2", "--timeout", "4", "--width", "500", m_server.url("/a"), path("a.jpg"),
                  m_server.url("/missing"), path("missing.png"), m_server.url("/b"), path("b.bmp"), "--batch",
                  path("list.txt")},
                 &error),
            1)
      << error;
  EXPECT_NE(error.find("ok " + path("a.jpg") + " 500x2500 "), std::string::npos) << error;
  EXPECT_NE(error.find("ok " + path("b.bmp") + " 500x1200 "), std::string::npos) << error;
  EXPECT_NE(error.find("ok " + path("c.png") + " 500x700 "), std::string::npos) << error;
  EXPECT_NE(error.find("ormelin-snap: " + m_server.url("/missing") + ": "), std::string::npos) << error;
  EXPECT_NE(error.find("ormelin-snap: " + m_server.url("/hangs") + ": "), std::string::npos) << error;
  EXPECT_EQ(count_of(error, "\n"), 5) << error;
  EXPECT_FALSE(exists("missing.png"));
  EXPECT_FALSE(exists("hangs.png"));
  const RgbImage a = read_image(path("a.jpg")), b = read_image(path("b.bmp")), c = read_image(path("c.png"));
  EXPECT_EQ(b.height, 1200);
  EXPECT_TRUE(colours_near(a.pixel(250, 2250), band_colour(4), 12));
  EXPECT_EQ(b.pixel(250, 1050), band_colour(3));
  EXPECT_EQ(c.pixel(250, 650), band_colour(6));

  // One at a time, the list from standard input.
  const std::string list = m_server.url("/a") + " " + path("a1.jpg") + "\n" + m_server.url("/b") + " " +
                           path("b1.bmp") + "\n" + m_server.url("/c") + " " + path("c1.png") + "\n";
  write("list1.txt", list);
  ASSERT_EQ(snap_shell("--jobs 1 --quiet --width 500 --batch - < " + quoted(path("list1.txt")), &error), 0) << error;
  EXPECT_EQ(error, "");
  for (const auto& [many, one] : {std::pair{"a.jpg", "a1.jpg"}, {"b.bmp", "b1.bmp"}, {"c.png", "c1.png"}})
    EXPECT_TRUE(read_bytes(path(many)) == read_bytes(path(one))) << many;
}

// Pages captured one after another share a view: none sees what the one before stored (only
// the cookies given on the command line), and a page that hung its view, asks whether to leave
// or never lets go in its unload handlers does not hold the next.
TEST_F(SnapBatchTest, PagesInTurnSeeNothingOfThePageBefore) {
  m_server.add("/stores", {200, "text/html",
                           "<body><script>document.cookie = 'left=1; max-age=3600';"
                           "localStorage.setItem('left', '1'); sessionStorage.setItem('left', '1');</script></body>"});
  // Green: clean and given the command line's cookie; red: it sees what /stores left.
  m_server.add("/looks", {200, "text/html",
                          "<body style='margin:0'><script>"
                          "const left = document.cookie.includes('left=') || localStorage.getItem('left') !== null"
                          " || sessionStorage.getItem('left') !== null;"
                          "const given = document.cookie.includes('given=1');"
                          "document.body.style.background = left ? '#ff0000' : given ? '#00ff00' : '#0000ff';"
                          "</script></body>"});
  m_server.add("/hangs", {200, "text/html", "<body>held<script>for (;;) {}</script></body>"});
  m_server.add("/asks", {200, "text/html",
                         "<body><script>addEventListener('beforeunload', (event) => {"
                         " event.preventDefault(); event.returnValue = 'stay'; });</script></body>"});
  m_server.add("/clings", {200, "text/html",
                           "<body><script>addEventListener('pagehide', () => { for (;;) {} });</script></body>"});
  const std::pair<const char*, const char*> pages[] = {
      {"/stores", "stores.png"}, {"/looks", "looks.png"},    {"/hangs", "hangs.png"},   {"/looks?2", "looks2.png"},
      {"/asks", "asks.png"},     {"/looks?3", "looks3.png"}, {"/clings", "clings.png"}, {"/looks?4", "looks4.png"}};
  std::string list;
  for (const auto& [page, file] : pages) list += m_server.url(page) + " " + path(file) + "\n";
  write("list.txt", list);
  std::string error;
  EXPECT_EQ(snap({"--jobs", "1", "--timeout", "6", "--width", "200", "--height", "200", "--cookie", "given=1",
                  "--batch", path("list.txt")},
                 &error),
            1)
      << error;
  EXPECT_EQ(count_of("\n" + error, "\nok "), 7) << error;
  EXPECT_FALSE(exists("hangs.png"));
  for (const char* name : {"looks.png", "looks2.png", "looks3.png", "looks4.png"}) {
    ASSERT_TRUE(exists(name)) << name << "\n" << error;
    EXPECT_EQ(read_image(path(name)).pixel(100, 100), 0x00ff00u) << name;
  }
}

// --wait-for, --wait-until and --delay each hold the capture until the page has done its part;
// a condition that never comes ends the page at --timeout.
TEST_F(SnapBatchTest, WaitingOptions) {
  m_server.add("/later", {200, "text/html",
                          "<!DOCTYPE html><body style='margin:0'>"
                          "<div id='late' style='display:none;height:50px;background:#00ff00'></div>"
                          "<div id='ready' style='height:50px;background:#ff0000'></div>"
                          "<div id='delayed' style='height:50px;background:#ff0000'></div><script>"
                          "setTimeout(() => document.getElementById('late').style.display = 'block', 300);"
                          "setTimeout(() => { window.ready = true;"
                          "  document.getElementById('ready').style.background = '#0000ff'; }, 600);"
                          "setTimeout(() => document.getElementById('delayed').style.background = '#00ffff', 1000);"
                          "</script></body>"});
  std::string error;
  ASSERT_EQ(snap({"--width", "200", "--wait-for", "#late", "--wait-until", "window.ready === true", "--delay",
                  "900", m_server.url("/later"), path("later.png")},
                 &error),
            0)
      << error;
  const RgbImage image = read_image(path("later.png"));
  EXPECT_EQ(image.pixel(100, 25), 0x00ff00u);
  EXPECT_EQ(image.pixel(100, 75), 0x0000ffu);
  EXPECT_EQ(image.pixel(100, 125), 0x00ffffu);

  // The bound also covers the engine's start: long enough that on a busy machine the page has
  // loaded well within it, so that what ends the page is the wait, which says what never came.
  EXPECT_EQ(snap({"--timeout", "10", "--wait-for", "#never", m_server.url("/later"), path("never.png")}, &error), 1);
  EXPECT_NE(error.find("#never"), std::string::npos) << error;
  EXPECT_FALSE(exists("never.png"));
}

// Scripts (code and a file) run before the capture, hidden elements stay out, and --selector
// gives only its element's box.
TEST_F(SnapBatchTest, ChangingThePage) {
  m_server.add("/box", {200, "text/html",
                        "<!DOCTYPE html><body style='margin:0'>"
                        "<div style='height:40px;background:#ff0000'></div>"
                        "<div id='box' style='margin-left:50px;width:200px;height:100px;background:#ffffff;"
                        "overflow:hidden'><div class='banner' style='height:30px;background:#ff0000'></div></div>"
                        "<div class='banner' style='height:30px;background:#ff0000'></div>"
                        "<div style='height:3000px'></div></body>"});
  write("foot.js", "const foot = document.createElement('div');\n"
                   "foot.style.cssText = 'height:20px;background:#00ff00';\n"
                   "document.getElementById('box').appendChild(foot);\n");
  std::string error;
  ASSERT_EQ(snap({"--width", "400", "--javascript", "document.getElementById('box').style.background = '#0000ff'",
                  "--javascript", path("foot.js"), "--hide", ".banner", "--selector", "#box", m_server.url("/box"),
                  path("box.png")},
                 &error),
            0)
      << error;
  const RgbImage image = read_image(path("box.png"));
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 100);
  EXPECT_EQ(image.pixel(100, 10), 0x0000ffu);  // the banner is hidden, the box blue beneath
  EXPECT_EQ(image.pixel(100, 40), 0x00ff00u);  // the file's script added the foot under it
  EXPECT_EQ(image.pixel(100, 90), 0x0000ffu);

  m_server.add("/plain", {200, "text/html", band_page(600)});
  EXPECT_EQ(snap({"--selector", "#box", "--javascript", "if (location.search) throw new Error('boom')",
                  m_server.url("/plain"), path("none.png"), m_server.url("/box?throw"), path("boom.png")},
                 &error),
            1);
  EXPECT_NE(error.find(m_server.url("/plain") + ": no element matches --selector #box"), std::string::npos) << error;
  // The user's script is named with the place in it where the error was thrown.
  EXPECT_NE(error.find(m_server.url("/box?throw") + ": --javascript:1:37: Error: boom"), std::string::npos) << error;
  EXPECT_FALSE(exists("none.png"));
  EXPECT_FALSE(exists("boom.png"));
}

// --format overrides the extension, --max-height cuts with a warning, "-" writes to standard
// output.
TEST_F(SnapBatchTest, PictureOptionsAndStandardOutput) {
  m_server.add("/bands", {200, "text/html", band_page(3000, 500)});
  std::string error;
  ASSERT_EQ(snap_shell("--width 300 --format bmp --max-height 1200 " + quoted(m_server.url("/bands")) + " " +
                           quoted(path("out.img")) + " " + quoted(m_server.url("/bands")) + " - > " +
                           quoted(path("stdout.bin")),
                       &error),
            0)
      << error;
  EXPECT_EQ(count_of(error, "cut at 1200 pixels"), 2) << error;
  const RgbImage file = read_image(path("out.img")), piped = read_image(path("stdout.bin"));
  EXPECT_EQ(read_bytes(path("out.img"))[0], 'B');
  EXPECT_EQ(file.height, 1200);
  EXPECT_EQ(file.pixel(150, 1150), band_colour(2));
  EXPECT_TRUE(read_bytes(path("out.img")) == read_bytes(path("stdout.bin")));
  EXPECT_EQ(piped.width, 300);

  // Without --format, standard output gets PNG.
  ASSERT_EQ(snap_shell(quoted(m_server.url("/bands")) + " - > " + quoted(path("plain.bin")), &error), 0) << error;
  EXPECT_EQ(read_bytes(path("plain.bin"))[1], 'P');
  EXPECT_EQ(read_image(path("plain.bin")).height, 3000);

  // --omit-background: PNG keeps the transparency where the page has no background; JPEG is
  // composed over white.
  m_server.add("/clear", {200, "text/html",
                          "<!DOCTYPE html><body style='margin:0'><div style='height:50px;width:100px;"
                          "background:#0000ff'></div><div style='height:50px;background:rgba(255,0,0,0.5)'></div>"});
  ASSERT_EQ(snap_shell("--omit-background --width 200 " + quoted(m_server.url("/clear")) + " " +
                           quoted(path("clear.png")) + " " + quoted(m_server.url("/clear")) + " " +
                           quoted(path("clear.jpg")),
                       &error),
            0)
      << error;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path("clear.png").c_str()));
  EXPECT_TRUE(png.format & PNG_FORMAT_FLAG_ALPHA);
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr));
  auto at = [&](int x, int y) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(10, 10), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(at(150, 10)[3], 0);
  EXPECT_EQ(at(10, 75)[3], 128);
  EXPECT_TRUE(colours_near(read_image(path("clear.jpg")).pixel(150, 10), 0xffffffu, 3));
  EXPECT_TRUE(colours_near(read_image(path("clear.jpg")).pixel(10, 75), 0xff8080u, 6));
}

// --scale keeps the layout and draws it F times as large: every edge at F times its place,
// the page seeing devicePixelRatio F rounded up, the same pixels whether the page is taken in
// one piece or many; --selector and --max-height count picture pixels.
TEST_F(SnapBatchTest, ScaleDrawsTheSameLayoutLarger) {
  // #top turns green where the page sees 2 device pixels to its CSS pixel; 40 + 1500 rows tall.
  m_server.add("/scaled", {200, "text/html",
                           band_page(1500, 250,
                                     "<style>#top { margin-left: 25px; width: 100px; height: 40px; "
                                     "background: #ff00ff; } @media (resolution: 2dppx) { #top { "
                                     "background: #00ff00; } }</style><div id='top'></div>")});
  struct Case {
    const char* scale;
    int width, height;
    unsigned top;
  };
  const Case cases[] = {{"2", 600, 3080, 0x00ff00u}, {"1.5", 450, 2310, 0x00ff00u}, {"0.5", 150, 770, 0xff00ffu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const double scale = std::stod(c.scale);
    const auto at = [scale](int css) { return static_cast<int>(std::lround(css * scale)); };
    std::string error;
    const std::vector<std::string> common = {"--width", "300", "--height", "200", "--scale", c.scale,
                                             m_server.url("/scaled")};
    auto whole = common, pieces = common;
    whole.push_back(path("whole.png"));
    pieces.push_back(path("pieces.png"));
    ASSERT_EQ(snap(whole, &error), 0) << error;
    setenv("ORMELIN_MAX_PIECE_BYTES", std::to_string(c.width * 4 * 500).c_str(), 1);  // several pieces
    const int status = snap(pieces, &error);
    unsetenv("ORMELIN_MAX_PIECE_BYTES");
    ASSERT_EQ(status, 0) << error;
    const RgbImage image = read_image(path("whole.png"));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    EXPECT_TRUE(image.rgb == read_image(path("pieces.png")).rgb);
    EXPECT_EQ(image.pixel(at(25) + 2, 5), c.top);
    EXPECT_EQ(image.pixel(at(125) - 2, at(40) - 2), c.top);
    EXPECT_EQ(image.pixel(at(25) - 2, 5), 0xffffffu);
    EXPECT_EQ(image.pixel(at(125) + 2, 5), 0xffffffu);
    EXPECT_EQ(image.pixel(at(150), at(40) + 2), band_colour(0));
    EXPECT_EQ(image.pixel(at(150), at(290) - 2), band_colour(0));  // band 0 ends at CSS row 290
    EXPECT_EQ(image.pixel(at(150), at(290) + 1), band_colour(1));
    EXPECT_EQ(image.pixel(at(150), c.height - 2), band_colour(5));
  }

  // The element's box and the cut, in picture pixels.
  std::string error;
  ASSERT_EQ(snap({"--width", "300", "--scale", "2", "--selector", "#top", m_server.url("/scaled"), path("top.png")},
                 &error),
            0)
      << error;
  const RgbImage top = read_image(path("top.png"));
  EXPECT_EQ(top.width, 200);
  EXPECT_EQ(top.height, 80);
  EXPECT_EQ(top.pixel(0, 0), 0x00ff00u);
  EXPECT_EQ(top.pixel(199, 79), 0x00ff00u);
  ASSERT_EQ(snap({"--width", "300", "--scale", "2", "--max-height", "1000", m_server.url("/scaled"), path("cut.png")},
                 &error),
            0)
      << error;
  EXPECT_NE(error.find("cut at 1000 pixels"), std::string::npos) << error;
  const RgbImage cut = read_image(path("cut.png"));
  EXPECT_EQ(cut.height, 1000);
  EXPECT_EQ(cut.pixel(300, 999), band_colour(1));
}

// The User-Agent, extra headers and cookies reach the page's server; --quiet keeps the "ok"
// lines back.
TEST_F(SnapBatchTest, RequestOptionsAndQuiet) {
  m_server.add("/echo", {200, "text/html",
                         "<body style='margin:0'><div id='seen' style='height:50px'></div><script>"
                         "document.getElementById('seen').style.background ="
                         " document.cookie.includes('flavour=mint') && navigator.userAgent === 'Probe/1.0'"
                         " ? '#00ff00' : '#ff0000';</script></body>"});
  m_server.add("/other", {200, "text/html", band_page(600)});
  std::string error;
  ASSERT_EQ(snap({"--quiet", "--user-agent", "Probe/1.0", "--header", "X-Trace: abc 1", "--header",
                  "Accept-Language: fr", "--cookie", "flavour=mint", m_server.url("/echo"), path("echo.png"),
                  m_server.url("/other"), path("other.png")},
                 &error),
            0)
      << error;
  EXPECT_EQ(error, "");
  const auto headers = m_server.request_headers("/echo");
  EXPECT_EQ(headers.count("X-Trace") ? headers.at("X-Trace") : "", "abc 1");
  EXPECT_EQ(headers.count("Accept-Language") ? headers.at("Accept-Language") : "", "fr");
  EXPECT_EQ(headers.count("User-Agent") ? headers.at("User-Agent") : "", "Probe/1.0");
  EXPECT_NE((headers.count("Cookie") ? headers.at("Cookie") : "").find("flavour=mint"), std::string::npos);
  EXPECT_EQ(read_image(path("echo.png")).pixel(10, 10), 0x00ff00u);

  ASSERT_EQ(snap_shell("--version > " + quoted(path("version.txt")), &error), 0);
  EXPECT_EQ(read_bytes(path("version.txt")).size(), std::string("ormelin-snap " ORMELIN_VERSION "\n").size());
}

// Running animations, a transition under way and a blinking caret give the same bytes on every
// capture: finite ones at their end, endless ones at their first frame. A page that grows as it
// is scrolled is taken as it stood at the settle bound, with a warning.
TEST_F(SnapBatchTest, SamePictureEveryTimeAndEndlessPages) {
  m_server.add("/moving", {200, "text/html",
                           "<!DOCTYPE html><style>"
                           "@keyframes spin { from { transform: rotate(0deg); background: #ff0000; }"
                           "                  to { transform: rotate(360deg); background: #0000ff; } }"
                           "@keyframes fade { from { background: #ffffff; } to { background: #00ff00; } }"
                           "#spin { width: 80px; height: 80px; animation: spin 1.3s linear infinite; }"
                           "#fade { height: 40px; animation: fade 60s forwards; }"
                           "#slide { height: 40px; background: #ffffff; transition: background 60s linear; }"
                           "</style><body style='margin:0'><div id='spin'></div><div id='fade'></div>"
                           "<div id='slide'></div><input autofocus value='caret here'>"
                           "<script>const slide = document.getElementById('slide');"
                           " getComputedStyle(slide).backgroundColor;"  // the white is in place: a transition follows
                           " slide.style.background = '#00ffff';</script></body>"});
  m_server.add("/endless", {200, "text/html",
                            "<!DOCTYPE html><body style='margin:0'><div id='feed'></div><div id='end'>more</div><script>"
                            "const feed = document.getElementById('feed');"
                            "const more = () => { for (let i = 0; i < 5; ++i) {"
                            "  const item = document.createElement('div');"
                            "  item.style.cssText = 'height:200px;border-bottom:2px solid #333';"
                            "  feed.appendChild(item); } };"
                            "more();"
                            "new IntersectionObserver((entries) => { if (entries.some((e) => e.isIntersecting)) more(); })"
                            "  .observe(document.getElementById('end'));"
                            "</script></body>"});
  std::string error;
  EXPECT_EQ(snap({"--jobs", "2", "--width", "300", "--height", "400", "--settle", "2", m_server.url("/moving"),
                  path("first.png"), m_server.url("/moving"), path("second.png"), m_server.url("/endless"),
                  path("endless.png")},
                 &error),
            0)
      << error;
  EXPECT_TRUE(read_bytes(path("first.png")) == read_bytes(path("second.png")));
  const RgbImage image = read_image(path("first.png"));
  EXPECT_EQ(image.pixel(40, 40), 0xff0000u);   // endless: its first frame, not turned
  EXPECT_EQ(image.pixel(78, 2), 0xff0000u);
  EXPECT_EQ(image.pixel(150, 100), 0x00ff00u);  // finite: its end
  EXPECT_EQ(image.pixel(150, 140), 0x00ffffu);  // the transition at its end
  EXPECT_NE(error.find("ormelin-snap: warning: " + m_server.url("/endless") + ": the page kept growing"),
            std::string::npos)
      << error;
  EXPECT_GT(read_image(path("endless.png")).height, 1000);
}

}  // namespace ormelin::testing
