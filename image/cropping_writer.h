// A writer for part of a picture: takes the whole picture's rows and hands on only those of
// a box, each from its left edge.
#pragma once

#include "image/image_writer.h"

#include <memory>

namespace ormelin {

struct PixelBox {
  long long x = 0, y = 0, width = 0, height = 0;
};

// The part of a `width` x `height` picture that `box` covers, clipped to the picture; without a
// box the whole picture. A `max_height` above 0 cuts the result to at most that many rows.
PixelBox picture_part(long long width, long long height, const PixelBox* box, long long max_height);

// Wraps `inner` (opened for box.width x box.height) so that it can be fed the rows of the whole
// picture from its top: rows above and below the box are dropped, columns left of it skipped,
// and finish() may come as soon as the box's last row is in. Returns `inner` itself when the
// box starts at the top left corner (a writer reads only its own width of each row).
std::unique_ptr<ImageWriter> crop_writer(std::unique_ptr<ImageWriter> inner, const PixelBox& box);

}  // namespace ormelin
