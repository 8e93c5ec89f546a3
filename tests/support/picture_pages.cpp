#include "tests/support/picture_pages.h"

#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ormelin::testing {

namespace {

constexpr unsigned kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff, kDark = 0x202020;

std::string page(const std::string& head, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset='utf-8'><style>" + head + "</style></head><body>" + body +
         "</body></html>";
}

std::string hex_colour(unsigned colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", colour & 0xffffffu);
  return text;
}

// The rows where a run of `colour` starts in column x.
std::vector<int> runs_of(const RgbImage& image, int x, unsigned colour) {
  std::vector<int> starts;
  for (int y = 0; y < image.height; ++y)
    if (image.pixel(x, y) == colour && (y == 0 || image.pixel(x, y - 1) != colour)) starts.push_back(y);
  return starts;
}

// Pixels of the box [x0, x1) x [y0, y1) that are not `colour`.
int pixels_not(const RgbImage& image, int x0, int y0, int x1, int y1, unsigned colour) {
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) count += image.pixel(x, y) != colour;
  return count;
}

}  // namespace

std::vector<PicturePage> picture_pages() {
  std::vector<PicturePage> pages;

  // Ten sections the engine skips while they are out of view, each claiming 5,000 px until
  // drawn: every section's top border is in the picture, at the height the drawn page has.
  {
    std::string sections;
    for (int i = 0; i < 10; ++i)
      sections += "<section><h2>Section " + std::to_string(i) + "</h2><p>" +
                  std::string(20, 'x') + " Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p></section>";
    pages.push_back({"content-visibility",
                     page("body{margin:0}section{content-visibility:auto;contain-intrinsic-size:1px auto 5000px;"
                          "border-top:6px solid #ff0000;padding:4px}",
                          sections + "<section style='content-visibility:hidden;contain-intrinsic-size:none'>hidden by its author</section>"),
                     false,
                     [](const RgbImage& image, int, int) {
                       EXPECT_EQ(runs_of(image, 5, kRed).size(), 11u);  // the hidden one keeps its border
                       EXPECT_LT(image.height, 3000);
                     },
                     3});
  }

  // One line of text, a box placed 300 px down and a bar fixed to the window's bottom: the
  // picture reaches down to the lowest of them.
  pages.push_back({"short-positioned",
                   page("", "<p>One line of text.</p>"
                            "<div style='position:absolute;top:300px;left:50px;width:100px;height:60px;"
                            "background:#00ff00'></div>"
                            "<div style='position:fixed;bottom:0;right:0;width:120px;height:40px;"
                            "background:#0000ff'></div>"),
                   false, [](const RgbImage& image, int width, int height) {
                     ASSERT_EQ(image.height, height);
                     EXPECT_EQ(image.pixel(100, 330), kGreen);
                     EXPECT_EQ(image.pixel(width - 10, height - 10), kBlue);
                     EXPECT_EQ(image.pixel(width - 10, height - 50), kWhite);
                   }});

  // A banner above an element of the window's height whose 5,000 px scroll inside it.
  {
    std::string bands;
    for (int i = 0; i < 10; ++i)
      bands += "<div style='height:500px;background:" + hex_colour(band_colour(i)) + "'></div>";
    pages.push_back({"banner-above-inner-scroller",
                     page("body{margin:0}#banner{height:32px;background:#ffcc00}#doc{height:100vh;overflow:auto}",
                          "<div id='banner'></div><div id='doc'>" + bands + "</div>"),
                     false, [](const RgbImage& image, int, int) {
                       ASSERT_EQ(image.height, 32 + 5000);
                       EXPECT_EQ(image.pixel(10, 10), 0xffcc00u);
                       for (int i = 0; i < 10; ++i) EXPECT_EQ(image.pixel(10, 32 + i * 500 + 250), band_colour(i)) << i;
                     }});
  }

  // javadoc's frame: a column fixed to the window, of its height, a header above an element whose
  // 5,000 px scroll inside it.
  {
    std::string bands;
    for (int i = 0; i < 10; ++i)
      bands += "<div style='height:500px;background:" + hex_colour(band_colour(i)) + "'></div>";
    pages.push_back({"fixed-flex-column-scroller",
                     page("body{margin:0}.box{position:fixed;display:flex;flex-direction:column;height:100%;"
                          "width:100%}header{flex:0 0 auto;height:40px;background:#ffcc00}"
                          ".content{flex:1 1 auto;overflow-y:auto}",
                          "<div class='box'><header></header><div class='content'>" + bands + "</div></div>"),
                     false, [](const RgbImage& image, int, int) {
                       ASSERT_EQ(image.height, 40 + 5000);
                       EXPECT_EQ(image.pixel(10, 10), 0xffcc00u);
                       for (int i = 0; i < 10; ++i) EXPECT_EQ(image.pixel(10, 40 + i * 500 + 250), band_colour(i)) << i;
                     }});
  }

  // Ten sections of 500 px, each with a coloured line of text, in the layouts where the root
  // element scrolls: the root sets an overflow of its own and the body is as high as the window
  // (the furo theme), or the body itself scrolls. Every section is drawn where it stands.
  {
    std::string sections;
    for (int i = 0; i < 10; ++i)
      sections += "<p style='background:" + hex_colour(band_colour(i)) + "'>Section " + std::to_string(i) + "</p>";
    const auto check = [](const RgbImage& image, int width, int) {
      ASSERT_EQ(image.height, 5000);
      for (int i = 0; i < 10; ++i) EXPECT_EQ(image.pixel(width - 10, i * 500 + 10), band_colour(i)) << i;
    };
    const std::string layout = "body,p{margin:0}p{height:500px}";
    pages.push_back({"root-scroller",
                     page("html{overflow-x:hidden;overflow-y:scroll}html,body{height:100%}" + layout, sections),
                     false, check});
    pages.push_back({"body-scroller",
                     page("html{overflow:hidden}html,body{height:100%}body{overflow:auto}" + layout, sections),
                     false, check});
  }

  // A side column fixed to the window with min-height: 100%: it ends with the first screen.
  pages.push_back({"fixed-min-height",
                   page("body{margin:0;background:#ffffff}nav{position:fixed;top:0;left:0;width:200px;"
                        "min-height:100%;background:#202020}main{margin-left:200px;height:5000px}",
                        "<nav></nav><main>Content</main>"),
                   false, [](const RgbImage& image, int, int height) {
                     ASSERT_EQ(image.height, 5000);
                     EXPECT_EQ(image.pixel(100, height / 2), kDark);
                     EXPECT_EQ(image.pixel(100, height + 20), kWhite);
                     EXPECT_EQ(image.pixel(100, 4990), kWhite);
                   }});

  // Boxes that scroll, down and across: the picture shows their content, no scroll bar.
  pages.push_back({"scrolling-boxes",
                   page("body{margin:0}.box{background:#00ff00}",
                        "<div class='box' style='width:300px;height:200px;overflow:auto'>"
                        "<div style='height:1000px'></div></div>"
                        "<div class='box' style='width:300px;height:100px;overflow-x:auto'>"
                        "<div style='width:2000px;height:10px'></div></div>"),
                   false, [](const RgbImage& image, int, int) {
                     ASSERT_EQ(image.height, 300);
                     EXPECT_EQ(pixels_not(image, 0, 0, 300, 300, kGreen), 0);
                   }});

  // Scroll bars the page styles itself (as mdBook and rustdoc do) under a code block that
  // scrolls sideways: not drawn, and the block keeps its size.
  pages.push_back({"styled-scrollbars",
                   page("body{margin:0}pre{width:300px;overflow-x:auto;background:#00ff00;margin:0;padding:0 0 20px}"
                        "::-webkit-scrollbar{height:14px;background:#0000ff}"
                        "pre::-webkit-scrollbar-thumb{background:#ff0000}",
                        "<pre>" + std::string(200, 'x') + "</pre><p>After the block.</p>"),
                   false, [](const RgbImage& image, int, int) {
                     int red_or_blue = 0;
                     for (int y = 0; y < image.height; ++y)
                       for (int x = 0; x < 300; ++x)
                         red_or_blue += image.pixel(x, y) == kRed || image.pixel(x, y) == kBlue;
                     EXPECT_EQ(red_or_blue, 0);
                     EXPECT_EQ(image.pixel(150, 40), kGreen);  // where the scroll bar was
                   }});

  // A page whose script sends the browser to a download once it has loaded: the download is
  // refused and the page stays, so its picture is taken.
  pages.push_back({"script-goes-to-download",
                   page("body{margin:0}", "<div style='height:300px;background:#00ff00'></div><script>"
                                          "addEventListener('load', () => setTimeout(() => location.href = "
                                          "'/attachment', 10));</script>"),
                   false, [](const RgbImage& image, int, int) { EXPECT_EQ(image.pixel(10, 10), kGreen); }, 3,
                   "warning: the page started a download, which was refused (nothing was saved): "});

  // A frame far below the first screen that the page lets load only as it comes into view: it
  // is in the picture, drawn.
  pages.push_back({"lazy-frame",
                   page("body{margin:0}iframe{display:block;border:0;width:200px;height:200px}",
                        "<div style='height:3000px'>Above the frame</div><iframe loading='lazy' src='green.svg'>"
                        "</iframe>"),
                   false, [](const RgbImage& image, int, int) {
                     ASSERT_EQ(image.height, 3200);
                     EXPECT_EQ(image.pixel(50, 3050), kGreen);
                   }});

  // A page that goes on drawing after it loaded, in steps a moment apart (as typesetting does):
  // taken finished.
  pages.push_back({"changes-after-load",
                   page("body{margin:0}#box{height:100px;background:#ff0000}",
                        "<div id='box'>Typesetting</div><script>addEventListener('load', () => {"
                        " let step = 0; const next = () => { const box = document.getElementById('box');"
                        " box.textContent = 'Typesetting ' + (++step * 10) + '%';"
                        " if (step < 10) return setTimeout(next, 120);"
                        " box.style.background = '#00ff00'; box.style.height = '700px'; };"
                        " setTimeout(next, 50); });</script>"),
                   false, [](const RgbImage& image, int, int) {
                     ASSERT_EQ(image.height, 700);
                     EXPECT_EQ(image.pixel(600, 650), kGreen);
                   }});

  // A local .html file that starts like XHTML but is not well-formed XML, with a picture next
  // to it: read as HTML, the picture found.
  pages.push_back({"xhtml-doctype.html",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                   "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Reference</title></head>"
                   "<body style=\"margin:0\"><div style=\"height:300px;background:#0000ff\">Not&nbsp;XML<br></div>"
                   "<img src=\"green.svg\" width=\"100\" height=\"100\" style=\"display:block\"></body></html>",
                   true, [](const RgbImage& image, int width, int) {
                     ASSERT_EQ(image.height, 400);
                     EXPECT_EQ(image.pixel(width / 2, 150), kBlue);
                     EXPECT_EQ(image.pixel(50, 350), kGreen);
                     EXPECT_EQ(image.pixel(150, 350), kWhite);
                   }});
  return pages;
}

std::string text_sections_page(const std::string& style) {
  std::string sections;
  for (int i = 0; i < 8; ++i)
    sections += "<section id='s" + std::to_string(i) + "'><p>Section " + std::to_string(i) + "</p></section>";
  return "<!DOCTYPE html><style>body,p{margin:0}section{height:1000px}" + style + "</style>" + sections;
}

std::vector<std::pair<std::string, std::string>> picture_page_resources() {
  return {{"green.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                        "<rect width='100' height='100' fill='#00ff00'/></svg>"}};
}

}  // namespace ormelin::testing
