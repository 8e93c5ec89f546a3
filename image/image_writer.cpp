/*
 * Hands a picture to the writer of its format, and tells from a file's first bytes whether it can
 * be of a given format.
 */
#include "image/image_writer.h"

#include "image/format_writers.h"
#include "staged/staged_file.h"

namespace ormelin {

std::unique_ptr<ImageWriter> open_image_writer(ImageType type, const std::string& path,
                                               int width, int height, int jpeg_quality,
                                               bool keep_alpha) {
  // The format writers rely on this check: the BMP one divides by the bytes in a row, which a
  // width of 0 would make 0.
  if (width <= 0 || height <= 0)
    throw ImageWriteError(save_error_text(path, "the page has no pixels (" + std::to_string(width) +
                                                    " x " + std::to_string(height) + ")"));
  switch (type) {
    case ImageType::Jpeg: return open_jpeg_writer(path, width, height, jpeg_quality);
    case ImageType::Bmp: return open_bmp_writer(path, width, height);
    case ImageType::Png: return open_png_writer(path, width, height, keep_alpha);
  }
  throw ImageWriteError(save_error_text(path, "unknown image type"));
}

bool starts_as_picture_of(ImageType type, std::string_view bytes) {
  using namespace std::string_view_literals;
  switch (type) {
    // substr() from 0 yields what there is, so input shorter than the signature compares unequal
    // and does not throw.
    case ImageType::Jpeg: return bytes.substr(0, 3) == "\xFF\xD8\xFF"sv;
    case ImageType::Png: return bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n"sv;
    case ImageType::Bmp: return bytes.size() >= 54 && bytes.substr(0, 2) == "BM"sv;  // with its two headers
  }
  return false;
}

}  // namespace ormelin
