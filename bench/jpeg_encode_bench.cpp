// Encodes a binary PPM (P6) to JPEG with ormelin's own writer, as a whole process, so that
// bench/snapshot can time it exactly as it times cjpeg on the same file.
// Usage: jpeg_encode_bench QUALITY IN.ppm OUT.jpg
#include "image/image_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: jpeg_encode_bench QUALITY IN.ppm OUT.jpg\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  if (!in || magic != "P6" || maximum != 255 || width <= 0 || height <= 0) {
    std::fprintf(stderr, "jpeg_encode_bench: %s is not an 8-bit binary PPM\n", argv[2]);
    return 1;
  }
  try {
    auto writer = ormelin::open_image_writer(ormelin::ImageType::Jpeg, argv[3], width, height, std::atoi(argv[1]));
    constexpr int kStrip = 64;
    std::vector<char> rgb(static_cast<std::size_t>(width) * 3 * kStrip);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * 4 * kStrip);
    for (int row = 0; row < height; row += kStrip) {
      const int rows = std::min(kStrip, height - row);
      in.read(rgb.data(), static_cast<std::streamsize>(width) * 3 * rows);
      if (!in) throw ormelin::ImageWriteError("the PPM ends early");
      for (std::size_t i = 0, pixels = static_cast<std::size_t>(width) * rows; i < pixels; ++i) {
        bgra[i * 4] = static_cast<std::uint8_t>(rgb[i * 3 + 2]);
        bgra[i * 4 + 1] = static_cast<std::uint8_t>(rgb[i * 3 + 1]);
        bgra[i * 4 + 2] = static_cast<std::uint8_t>(rgb[i * 3]);
        bgra[i * 4 + 3] = 0xFF;
      }
      writer->write_rows(bgra.data(), static_cast<std::size_t>(width) * 4, rows);
    }
    writer->finish();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "jpeg_encode_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
