#include "image/cropping_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ormelin {

namespace {

// Keeps the first byte of every pixel of the rows it is given.
class RecordingWriter final : public ImageWriter {
public:
  RecordingWriter(int width, std::vector<std::vector<int>>& rows, bool& finished)
      : m_width(width), m_rows(rows), m_finished(finished) {}
  void write_rows(const std::uint8_t* rows, std::size_t stride, int count) override {
    for (int r = 0; r < count; ++r) {
      std::vector<int> row;
      for (int x = 0; x < m_width; ++x) row.push_back(rows[r * stride + x * 4]);
      m_rows.push_back(row);
    }
  }
  void finish() override { m_finished = true; }

private:
  int m_width;
  std::vector<std::vector<int>>& m_rows;
  bool& m_finished;
};

}  // namespace

TEST(CroppingWriter, PartsOfAPicture) {
  struct Case {
    const char* what;
    std::optional<PixelBox> box;
    long long max_height;
    PixelBox expected;
  };
  const Case cases[] = {
      {"whole", std::nullopt, 0, {0, 0, 8, 6}},
      {"inside", PixelBox{2, 1, 3, 2}, 0, {2, 1, 3, 2}},
      {"past the right and bottom", PixelBox{6, 4, 10, 10}, 0, {6, 4, 2, 2}},
      {"left of the picture", PixelBox{-3, -2, 5, 4}, 0, {0, 0, 2, 2}},
      {"outside", PixelBox{20, 20, 5, 5}, 0, {8, 6, 0, 0}},
      {"cut", std::nullopt, 4, {0, 0, 8, 4}},
      {"box cut", PixelBox{1, 2, 3, 4}, 3, {1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    const PixelBox part = picture_part(8, 6, c.box ? &*c.box : nullptr, c.max_height);
    EXPECT_EQ((std::vector{part.x, part.y, part.width, part.height}),
              (std::vector{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
        << c.what;
  }

  // Rows arrive in strips of any size; only the box's pixels go on.
  const PixelBox box{2, 3, 3, 4};
  std::vector<std::vector<int>> written;
  bool finished = false;
  auto writer = crop_writer(std::make_unique<RecordingWriter>(3, written, finished), box);
  const int width = 8, stride = width * 4 + 4;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(stride) * 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < width; ++x) picture[y * stride + x * 4] = static_cast<std::uint8_t>(y * 10 + x);
  writer->write_rows(picture.data(), stride, 2);
  writer->write_rows(picture.data() + 2 * stride, stride, 3);
  writer->write_rows(picture.data() + 5 * stride, stride, 5);
  writer->finish();
  EXPECT_TRUE(finished);
  EXPECT_EQ(written, (std::vector<std::vector<int>>{{32, 33, 34}, {42, 43, 44}, {52, 53, 54}, {62, 63, 64}}));
}

}  // namespace ormelin
