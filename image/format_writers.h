// The per-format writers behind open_image_writer. Each checks its own size limits and throws
// ImageWriteError before creating any file. Width and height are already known to be positive.
#pragma once

#include "image/image_writer.h"

namespace ormelin {

std::unique_ptr<ImageWriter> open_jpeg_writer(const std::string& path, int width, int height,
                                              int quality);
std::unique_ptr<ImageWriter> open_bmp_writer(const std::string& path, int width, int height);
std::unique_ptr<ImageWriter> open_png_writer(const std::string& path, int width, int height,
                                             bool keep_alpha = false);

}  // namespace ormelin
