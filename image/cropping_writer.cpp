/*
 * Cuts a box out of a picture while its rows stream past. picture_part() clips the wanted box to
 * the picture; crop_writer() then puts a filter before the inner writer, which counts picture rows
 * to know which belong to the box.
 */
#include "image/cropping_writer.h"

#include <algorithm>

namespace ormelin {

namespace {

class CroppingWriter final : public ImageWriter {
public:
  CroppingWriter(std::unique_ptr<ImageWriter> inner, const PixelBox& box)
      : m_inner(std::move(inner)), m_box(box) {}

  void write_rows(const std::uint8_t* rows, std::size_t stride, int count) override {
    // Both bounds are picture rows: for a box at y 100, 50 high, 64 rows arriving at m_row 64 give
    // first 100 and end 128, so 28 go on.
    const long long first = std::max(m_row, m_box.y);
    const long long end = std::min(m_row + count, m_box.y + m_box.height);
    if (first < end)
      m_inner->write_rows(rows + static_cast<std::size_t>(first - m_row) * stride +
                              static_cast<std::size_t>(m_box.x) * 4,
                          stride, static_cast<int>(end - first));
    m_row += count;
  }

  void finish() override { m_inner->finish(); }

private:
  std::unique_ptr<ImageWriter> m_inner;
  PixelBox m_box;
  long long m_row = 0;
};

}  // namespace

PixelBox picture_part(long long width, long long height, const PixelBox* box, long long max_height) {
  PixelBox part{0, 0, width, height};
  if (box) {
    const long long left = std::clamp(box->x, 0LL, width), top = std::clamp(box->y, 0LL, height);
    // Clamped from `left` up, so a box wholly outside gets width 0, never a negative one.
    const long long right = std::clamp(box->x + box->width, left, width);
    const long long bottom = std::clamp(box->y + box->height, top, height);
    part = {left, top, right - left, bottom - top};
  }
  if (max_height > 0) part.height = std::min(part.height, max_height);
  return part;
}

std::unique_ptr<ImageWriter> crop_writer(std::unique_ptr<ImageWriter> inner, const PixelBox& box) {
  if (box.x == 0 && box.y == 0) return inner;  // rows past the box's height never come
  return std::make_unique<CroppingWriter>(std::move(inner), box);
}

}  // namespace ormelin
