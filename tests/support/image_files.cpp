/*
 * Decodes a picture file into tightly packed RGB rows, top first, so tests can compare pixels
 * whatever the format. The file is loaded whole, its leading bytes pick the JPEG, PNG or BMP
 * decoder, and failures found here are thrown as std::runtime_error. The same decoder feeds the
 * cjpeg reference: pixels go out as a temporary PPM, the external program encodes them, and the
 * resulting bytes come back.
 */
#include "tests/support/image_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace ormelin::testing {

namespace {

RgbImage read_jpeg(const std::vector<std::uint8_t>& bytes) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Must stand between reading the header, which sets a default output colour space, and starting
  // decompression, which fixes the output format; the 3 bytes a pixel below depend on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  RgbImage image;
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  while (info.output_scanline < info.output_height) {
    // output_scanline moves on with each row read, so it both places the next row and ends the
    // loop.
    JSAMPROW row = &image.rgb[static_cast<std::size_t>(info.output_scanline) * image.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

RgbImage read_png(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) throw std::runtime_error(png.message);
  png.format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  // PNG_IMAGE_SIZE depends on the format, so that is set first. The zeroed buffer matters too:
  // with no background given, libpng blends transparent pixels onto what the buffer holds, here
  // black.
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) throw std::runtime_error(png.message);
  return image;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Only the top byte needs the cast: shifted by 24 as an int, a value of 128 or more would not
  // fit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

RgbImage read_bmp(const std::vector<std::uint8_t>& bytes) {
  const std::uint32_t offset = le32(bytes, 10);
  RgbImage image;
  image.width = static_cast<int>(le32(bytes, 18));
  const auto height = static_cast<std::int32_t>(le32(bytes, 22));
  const int bits = bytes[28] | (bytes[29] << 8);
  if (bits != 32 && bits != 24) throw std::runtime_error("unexpected BMP depth");
  image.height = height < 0 ? -height : height;
  // Stored rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, rounded up
  // to 16.
  const std::size_t row_bytes = ((static_cast<std::size_t>(image.width) * bits / 8) + 3) & ~std::size_t{3};
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    // A positive height means the bottom row is stored first: with 4 rows, output row 0 comes from
    // stored row 3. A negative height means top first.
    const int stored = height > 0 ? image.height - 1 - y : y;
    const std::uint8_t* row = &bytes[offset + stored * row_bytes];
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row + x * (bits / 8);
      std::uint8_t* out = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
      out[0] = p[2], out[1] = p[1], out[2] = p[0];
    }
  }
  return image;
}

}  // namespace

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RgbImage read_image(const std::string& path) {
  const auto bytes = read_bytes(path);
  if (bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return read_jpeg(bytes);
  if (bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P') return read_png(path);
  // The size check keeps the fixed header fields, read up to byte 29, inside the buffer.
  if (bytes.size() > 54 && bytes[0] == 'B' && bytes[1] == 'M') return read_bmp(bytes);
  throw std::runtime_error("not a picture: " + path);
}

bool colours_near(unsigned a, unsigned b, int tolerance) {
  // Compares the three low bytes and ignores the top one. With tolerance 2, 0x102030 is near
  // 0x122030 but not 0x132030.
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

std::vector<std::uint8_t> cjpeg_of(const std::string& image, int quality, const std::string& folder) {
  const RgbImage pixels = read_image(image);
  const std::string ppm = folder + "/reference.ppm";
  const std::string jpeg = folder + "/reference.jpg";
  {
    // The block closes the stream, so the whole file is written out before cjpeg opens it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << pixels.width << " " << pixels.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.rgb.data()), static_cast<std::streamsize>(pixels.rgb.size()));
  }
  const std::string command = std::string(ORMELIN_CJPEG_PROGRAM) + " -dct float -quality " +
                              std::to_string(quality) + " -outfile '" + jpeg + "' '" + ppm + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cjpeg failed: " + command);
  auto bytes = read_bytes(jpeg);
  std::remove(ppm.c_str());
  std::remove(jpeg.c_str());
  return bytes;
}

}  // namespace ormelin::testing
