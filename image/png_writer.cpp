// PNG through libpng: 8-bit RGB (RGBA when transparency is kept), not interlaced, one row at a
// time.
//
// libpng reports errors through an error function that must not return. As with libjpeg, a
// C++ exception must not cross the C library, so the error function longjmps back to a setjmp
// in one of the guarded_* functions, whose frames hold no objects with destructors.
#include "image/format_writers.h"
#include "image/pixel_rows.h"
#include "image/staged_image_writer.h"

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace ormelin {
namespace {

// Settings for page screenshots that may be hundreds of thousands of rows tall. Measured on
// 1200 x 60,000 synthetic pages: the Sub filter at zlib level 1 was about as fast as no filter
// on flat and text-like pages and twice as fast on photo-like ones (smaller too), and several
// times faster than libpng's default adaptive filters at level 6 for 5-30% more bytes.
// Z_RLE was no faster overall and lost a lot on text, whose repeated glyphs need real matches.
constexpr int kPngFilters = PNG_FILTER_SUB;
constexpr int kZlibLevel = 1;
constexpr int kZlibStrategy = Z_DEFAULT_STRATEGY;
// Bigger IDAT chunks: fewer chunk headers and CRC passes than the 8 KB default.
constexpr std::size_t kCompressionBufferSize = std::size_t{1} << 18;

struct PngErrorState {
  int saved_errno;
  char message[256];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  state->saved_errno = errno;  // a failed fwrite in libpng's default writer left it here
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

// Nothing to tell the user about; libpng would print to stderr.
void on_png_warning(png_structp, png_const_charp) {}

bool guarded_start(png_structp png, png_infop info, std::FILE* out, int width, int height, bool alpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  // libpng refuses more than a million rows unless told otherwise; PNG allows 2^31-1.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilters);
  png_set_compression_level(png, kZlibLevel);
  png_set_compression_strategy(png, kZlibStrategy);
  png_set_compression_buffer_size(png, kCompressionBufferSize);
  png_write_info(png, info);
  return true;
}

bool guarded_write_row(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool guarded_finish(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

// Owns libpng's write and info structures, released on every path.
struct PngCompressor {
  PngErrorState error{};
  png_structp png = nullptr;
  png_infop info = nullptr;

  PngCompressor() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
    if (png) info = png_create_info_struct(png);
  }
  ~PngCompressor() { png_destroy_write_struct(&png, &info); }
  PngCompressor(const PngCompressor&) = delete;
  PngCompressor& operator=(const PngCompressor&) = delete;
};

class PngWriter final : public StagedImageWriter {
public:
  PngWriter(const std::string& path, int width, int height, bool alpha)
      : StagedImageWriter(path, width, height), m_alpha(alpha),
        m_rgb(static_cast<std::size_t>(width) * (alpha ? 4 : 3)) {
    if (!m_png.png || !m_png.info) fail("out of memory");
    if (!guarded_start(m_png.png, m_png.info, file().stream(), width, height, alpha)) fail_from_libpng();
  }

private:
  void encode_rows(const std::uint8_t* rows, std::size_t stride, int count) override {
    for (int i = 0; i < count; ++i) {
      if (m_alpha)
        unpremultiply_row_rgba(rows + static_cast<std::size_t>(i) * stride, width(), m_rgb.data());
      else
        compose_row_rgb(rows + static_cast<std::size_t>(i) * stride, width(), m_rgb.data());
      if (!guarded_write_row(m_png.png, m_rgb.data())) fail_from_libpng();
    }
  }

  void complete_picture() override {
    if (!guarded_finish(m_png.png)) fail_from_libpng();
  }

  // libpng says only "Write Error"; the system's reason tells the user more.
  [[noreturn]] void fail_from_libpng() {
    fail_from_library(m_png.error.saved_errno, m_png.error.message);
  }

  // A member, so destroyed before the base's file, while the stream still exists.
  bool m_alpha;
  PngCompressor m_png;
  std::vector<png_byte> m_rgb;
};

}  // namespace

std::unique_ptr<ImageWriter> open_png_writer(const std::string& path, int width, int height,
                                             bool keep_alpha) {
  // PNG allows 2^31-1 pixels per side: any positive int fits, so no run-time check.
  static_assert(INT_MAX <= PNG_UINT_31_MAX, "a side could exceed PNG's limit");
  return std::make_unique<PngWriter>(path, width, height, keep_alpha);
}

}  // namespace ormelin
