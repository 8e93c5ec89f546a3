// Uncompressed 32-bit Windows bitmap: 14-byte file header, 40-byte BITMAPINFOHEADER, no colour
// table, then the rows bottom row first (positive height). Rows arrive top row first, so each
// strip is written straight to its place near the end of the file instead of buffering the
// whole picture.
#include "image/format_writers.h"
#include "image/pixel_rows.h"
#include "image/staged_image_writer.h"

#include <array>
#include <vector>

namespace ormelin {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize;
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;  // the file size field has 32 bits
// Rows converted per write: large writes, yet a bounded buffer whatever strips arrive.
constexpr std::size_t kStripBytes = std::size_t{4} << 20;

class HeaderBytes {
public:
  void u16(std::uint16_t value) {
    for (int i = 0; i < 2; ++i) m_bytes[m_size++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes[m_size++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  const std::uint8_t* data() const { return m_bytes.data(); }
  std::size_t size() const { return m_size; }

private:
  std::array<std::uint8_t, kPixelOffset> m_bytes{};
  std::size_t m_size = 0;
};

HeaderBytes bmp_header(int width, int height) {
  const auto image_size =
      static_cast<std::uint32_t>(std::uint64_t{4} * static_cast<std::uint64_t>(width) *
                                 static_cast<std::uint64_t>(height));
  HeaderBytes header;
  header.u16(0x4D42);  // "BM"
  header.u32(kPixelOffset + image_size);
  header.u16(0);  // reserved
  header.u16(0);
  header.u32(kPixelOffset);
  header.u32(kInfoHeaderSize);
  header.u32(static_cast<std::uint32_t>(width));
  header.u32(static_cast<std::uint32_t>(height));  // positive: bottom row first
  header.u16(1);   // planes
  header.u16(32);  // bits per pixel
  header.u32(0);   // BI_RGB, uncompressed
  header.u32(image_size);
  header.u32(0);  // horizontal resolution: unknown
  header.u32(0);  // vertical resolution: unknown
  header.u32(0);  // colours used: no table
  header.u32(0);  // important colours: all
  return header;
}

class BmpWriter final : public StagedImageWriter {
public:
  BmpWriter(const std::string& path, int width, int height)
      : StagedImageWriter(path, width, height),
        m_row_bytes(std::size_t{4} * static_cast<std::size_t>(width)),
        m_strip_rows(m_row_bytes >= kStripBytes ? 1 : static_cast<int>(kStripBytes / m_row_bytes)) {
    const HeaderBytes header = bmp_header(width, height);
    file().write(header.data(), header.size());
  }

private:
  void encode_rows(const std::uint8_t* rows, std::size_t stride, int count) override {
    int rows_above = rows_written();  // picture rows above the next strip
    while (count > 0) {
      const int strip = count < m_strip_rows ? count : m_strip_rows;
      m_strip.resize(static_cast<std::size_t>(strip) * m_row_bytes);
      // The strip's last row is the lowest in the picture, so it comes first in the file.
      for (int i = 0; i < strip; ++i)
        compose_row_bgrx(rows + static_cast<std::size_t>(i) * stride, width(),
                         m_strip.data() + static_cast<std::size_t>(strip - 1 - i) * m_row_bytes);
      const auto rows_below = static_cast<std::uint64_t>(height() - rows_above - strip);
      file().write_at(kPixelOffset + rows_below * m_row_bytes, m_strip.data(), m_strip.size());
      rows_above += strip;
      rows += static_cast<std::size_t>(strip) * stride;
      count -= strip;
    }
  }

  std::size_t m_row_bytes;  // 4 bytes a pixel: already a multiple of 4, no padding
  int m_strip_rows;
  std::vector<std::uint8_t> m_strip;
};

}  // namespace

std::unique_ptr<ImageWriter> open_bmp_writer(const std::string& path, int width, int height) {
  const std::uint64_t file_size = kPixelOffset + std::uint64_t{4} *
                                                     static_cast<std::uint64_t>(width) *
                                                     static_cast<std::uint64_t>(height);
  if (file_size > kMaxFileSize)
    throw ImageWriteError(save_error_text(
        path, "the page is too large for BMP (a file of at most 4 GB, this one would have " +
                  std::to_string(file_size) + " bytes); save it as PNG instead"));
  return std::make_unique<BmpWriter>(path, width, height);
}

}  // namespace ormelin
