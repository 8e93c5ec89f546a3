// Image writers for page snapshots: JPEG, BMP and PNG, fed with pixel rows top row first.
// Pure logic, no GTK: the capture code hands over the engine's pixels a strip at a time,
// so a writer never needs the whole picture in one buffer.
#pragma once

#include "staged/staged_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ormelin {

enum class ImageType { Jpeg, Bmp, Png };

// The type a file name asks for: the extension from the last dot of the last path component,
// upper-cased for ASCII a-z only: ".JPG"/".JPEG" -> Jpeg, ".BMP" -> Bmp, ".PNG" -> Png, else none.
std::optional<ImageType> image_type_for_file_name(const std::string& file_name);

// The type a picture named `file_name` is saved as: the one `forced_type` names ("jpg", "png",
// "bmp") when it is not empty, else the one the name asks for.
std::optional<ImageType> image_type_to_save(const std::string& file_name, const std::string& forced_type);

// Whether `bytes` begin as every file of `type` begins (its signature): a picture received
// from elsewhere is checked with it before it replaces anything.
bool starts_as_picture_of(ImageType type, std::string_view bytes);

// The refusal of a picture that image_type_to_save() finds no type for, ready to show.
std::string unsupported_image_type_text(const std::string& file_name);

// JPEG cannot hold more than this many pixels on a side.
constexpr int kJpegMaxDimension = 65500;

// Thrown by writers: a picture's file that cannot be saved (the staged file's own errors
// included). what() names the file and the reason, ready to show to the user.
class ImageWriteError : public StagedFileError {
public:
  using StagedFileError::StagedFileError;
};

// One file being written. Rows arrive top row first as 32-bit pixels in memory order
// B, G, R, A with premultiplied alpha (what the engine's snapshot gives on little-endian
// machines); a writer composes them over white. The file appears under its final name only
// when finish() succeeds: until then the bytes go to a temporary file beside it, which is
// removed if the writer is destroyed unfinished or any step fails.
class ImageWriter {
public:
  virtual ~ImageWriter() = default;
  // `count` rows of `width` pixels, `stride` bytes apart.
  virtual void write_rows(const std::uint8_t* rows, std::size_t stride, int count) = 0;
  // All `height` rows written: complete the file and move it into place.
  virtual void finish() = 0;
};

// Opens a writer for `type`. Checks the size first (JPEG: at most kJpegMaxDimension per side)
// and creates the temporary file; throws ImageWriteError on failure, before anything exists.
// `jpeg_quality` is handed to libjpeg as its low 8 bits, as the quality menu's values are.
// With `keep_alpha`, a PNG keeps the pixels' transparency (8-bit RGBA); JPEG and BMP are
// composed over white all the same.
std::unique_ptr<ImageWriter> open_image_writer(ImageType type, const std::string& path,
                                               int width, int height, int jpeg_quality,
                                               bool keep_alpha = false);

}  // namespace ormelin
