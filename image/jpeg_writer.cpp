// JPEG through libjpeg(-turbo), set up as libjpeg's example.c does, so the file is
// byte-for-byte what `cjpeg -dct float -quality Q` writes from the same pixels.
//
// libjpeg reports errors through error_exit, which must not return. It is C and built without
// unwind tables, so a C++ exception must not cross it; instead error_exit longjmps back to a
// setjmp in one of the small guarded_* functions below. Those frames, and every frame a
// longjmp can skip, hold no objects with destructors.
#include "image/format_writers.h"
#include "image/pixel_rows.h"
#include "image/staged_image_writer.h"

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace ormelin {
namespace {

// Rows converted per jpeg_write_scanlines call: one MCU row at 2x2 sampling, so libjpeg can
// compress each batch right away, and the buffer stays small (at most 3 MB).
constexpr int kBatchRows = 16;

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's cinfo->err points at the whole struct
  std::jmp_buf jump;
  int saved_errno;
  char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  error->saved_errno = errno;  // before format_message can touch it
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (corrupt input cannot happen when compressing) are not worth a console line.
void on_output_message(j_common_ptr) {}

JpegErrorManager& error_manager(j_compress_ptr cinfo) {
  return *reinterpret_cast<JpegErrorManager*>(cinfo->err);
}

// Steps 1-3 of example.c: create, choose the destination, set parameters, start.
bool guarded_start(j_compress_ptr cinfo, std::FILE* out, int width, int height, int quality) {
  if (setjmp(error_manager(cinfo).jump)) return false;
  // Step 1: allocate and initialize the compression object.
  jpeg_create_compress(cinfo);
  // Step 2: choose the data destination.
  jpeg_stdio_dest(cinfo, out);
  // Step 3: set parameters. in_color_space must be known before jpeg_set_defaults; apart
  // from quality and the float DCT everything stays at libjpeg's defaults (JFIF 1.01,
  // 1:1 aspect, YCbCr 2x2/1x1/1x1, standard Huffman tables, one interleaved scan).
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  // The engine's B,G,R,X rows go in as they are (libjpeg-turbo's extended colour space):
  // the colour conversion is the same as for RGB, so the file is byte-for-byte the same,
  // without an RGB copy of every row.
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = JDCT_FLOAT;
  // Step 4: start the compressor, writing complete tables.
  jpeg_start_compress(cinfo, TRUE);
  return true;
}

// Step 5: one batch of scanlines. Returns the number of rows taken, or -1 on error.
int guarded_write(j_compress_ptr cinfo, JSAMPARRAY rows, int count) {
  if (setjmp(error_manager(cinfo).jump)) return -1;
  return static_cast<int>(jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(count)));
}

// Step 6: finish compression; the stdio destination flushes its last bytes here.
bool guarded_finish(j_compress_ptr cinfo) {
  if (setjmp(error_manager(cinfo).jump)) return false;
  jpeg_finish_compress(cinfo);
  return true;
}

// Owns the libjpeg object; step 7 (jpeg_destroy_compress) runs on every path, including a
// constructor that throws. Destroying a zeroed or half-created object is safe: libjpeg
// checks for its memory manager first.
struct JpegCompressor {
  JpegErrorManager error{};
  jpeg_compress_struct cinfo{};

  JpegCompressor() {
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = on_error_exit;
    error.pub.output_message = on_output_message;
  }
  ~JpegCompressor() { jpeg_destroy_compress(&cinfo); }
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
};

class JpegWriter final : public StagedImageWriter {
public:
  JpegWriter(const std::string& path, int width, int height, int quality)
      : StagedImageWriter(path, width, height),
        m_composed(static_cast<std::size_t>(kBatchRows) * static_cast<std::size_t>(width) * 4) {
    if (!guarded_start(&m_jpeg.cinfo, file().stream(), width, height, quality & 0xFF))
      fail_from_libjpeg();
  }

private:
  void encode_rows(const std::uint8_t* rows, std::size_t stride, int count) override {
    while (count > 0) {
      const int batch = count < kBatchRows ? count : kBatchRows;
      // Opaque rows (all of a normal page) are read in place; others are composed over white.
      for (int i = 0; i < batch; ++i) {
        const std::uint8_t* row = rows + static_cast<std::size_t>(i) * stride;
        if (row_is_opaque(row, width())) {
          m_row_pointers[i] = const_cast<JSAMPROW>(row);  // libjpeg only reads input rows
        } else {
          m_row_pointers[i] = m_composed.data() + static_cast<std::size_t>(i) * width() * 4;
          compose_row_bgrx(row, width(), m_row_pointers[i]);
        }
      }
      int done = 0;
      while (done < batch) {
        const int taken = guarded_write(&m_jpeg.cinfo, m_row_pointers.data() + done, batch - done);
        if (taken < 0) fail_from_libjpeg();
        if (taken == 0) fail("the compressor took no rows");
        done += taken;
      }
      rows += static_cast<std::size_t>(batch) * stride;
      count -= batch;
    }
  }

  void complete_picture() override {
    if (!guarded_finish(&m_jpeg.cinfo)) fail_from_libjpeg();
  }

  // A write error reaches libjpeg as "Output file write error"; the system's reason
  // ("No space left on device") tells the user more.
  [[noreturn]] void fail_from_libjpeg() {
    fail_from_library(m_jpeg.error.saved_errno, m_jpeg.error.message);
  }

  // A member, so destroyed before the base's file, while the stream still exists.
  JpegCompressor m_jpeg;
  std::vector<JSAMPLE> m_composed;
  std::array<JSAMPROW, kBatchRows> m_row_pointers{};
};

}  // namespace

std::unique_ptr<ImageWriter> open_jpeg_writer(const std::string& path, int width, int height,
                                              int quality) {
  if (width > kJpegMaxDimension || height > kJpegMaxDimension)
    throw ImageWriteError(save_error_text(
        path, "the page is too large for JPEG (at most 65,500 pixels per side, this one is " +
                  std::to_string(width) + " x " + std::to_string(height) +
                  "); save it as PNG or BMP instead"));
  return std::make_unique<JpegWriter>(path, width, height, quality);
}

}  // namespace ormelin
