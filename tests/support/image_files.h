// Reads the picture files the program writes, for checking their pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ormelin::testing {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows top first, 3 bytes a pixel
  unsigned pixel(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

// Decodes a JPEG, PNG or BMP file by its content; throws std::runtime_error on failure.
RgbImage read_image(const std::string& path);

// True when every channel of `a` and `b` differs by at most `tolerance`.
bool colours_near(unsigned a, unsigned b, int tolerance);

std::vector<std::uint8_t> read_bytes(const std::string& path);

// What `cjpeg -dct float -quality Q` writes for the pixels of `image` (a BMP or PNG file the
// program wrote), made in `folder`; the reference the program's JPEG files must equal.
std::vector<std::uint8_t> cjpeg_of(const std::string& image, int quality, const std::string& folder);

}  // namespace ormelin::testing
