// Pages that set a trap for a whole-page picture, taken with ormelin-snap: each picture is
// right, or the command fails with a message and writes nothing.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/picture_pages.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <fstream>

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
      EXPECT_EQ(error, "");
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

}  // namespace ormelin::testing
