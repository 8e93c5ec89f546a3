// Small pages, each holding one trap that real pages set for a whole-page picture, with what
// a right picture of it shows. Shared by the ormelin-snap and the Save Image tests.
#pragma once

#include "tests/support/image_files.h"

#include <functional>
#include <string>
#include <vector>

namespace ormelin::testing {

struct PicturePage {
  std::string name;  // what the trap is; also the page's path ("/" + name) or file name
  std::string html;
  bool local_file = false;  // opened as a file of the test's folder, not served
  // Checks a picture of the page taken in a window of this size (the page's CSS pixels, scale 1).
  std::function<void(const RgbImage& image, int window_width, int window_height)> check;
  int runs = 1;  // the same height in every run
  std::string warns = "";  // a warning ormelin-snap gives for the page (any mention of the address is the page's)
};

// Every page works in windows from 400 x 400 up.
std::vector<PicturePage> picture_pages();

// Eight sections of 1,000 px, ids s0 to s7, each with one line of text at its top: the page of
// the tests of the capture's check of its own picture, with `style` added to its style sheet.
std::string text_sections_page(const std::string& style = "");

// Files the pages refer to, by name: served at "/" + name and written next to a local page.
std::vector<std::pair<std::string, std::string>> picture_page_resources();

}  // namespace ormelin::testing
