// Turning the engine's premultiplied B,G,R,A rows into the opaque pixels the files hold.
#pragma once

#include <cstdint>

namespace ormelin {

// One premultiplied channel composed over white. Premultiplied means channel <= alpha;
// the clamp keeps a malformed pixel from wrapping around.
inline std::uint8_t over_white(std::uint8_t channel, std::uint8_t alpha) {
  const int value = channel + 255 - alpha;
  return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// `width` B,G,R,A pixels to R,G,B triples (JPEG and PNG order).
void compose_row_rgb(const std::uint8_t* bgra, int width, std::uint8_t* rgb);

// `width` premultiplied B,G,R,A pixels to straight R,G,B,A (PNG with transparency).
void unpremultiply_row_rgba(const std::uint8_t* bgra, int width, std::uint8_t* rgba);

// True when every one of `width` B,G,R,A pixels has alpha 255.
bool row_is_opaque(const std::uint8_t* bgra, int width);

// `width` B,G,R,A pixels to B,G,R,0 quads (the BMP order, the fourth byte unused).
void compose_row_bgrx(const std::uint8_t* bgra, int width, std::uint8_t* bgrx);

}  // namespace ormelin
