// Encodes pixels to JPEG with ormelin's own writer, as a whole process, so that bench/snapshot
// can time it exactly as it times cjpeg on the same pixels. Each encoder reads its own natural
// input: cjpeg a PPM (R,G,B), ours the engine's rows (B,G,R,A, as a snapshot holds them), here
// a file of WIDTH x HEIGHT such pixels, mapped into memory and handed to the writer in place.
// Usage: jpeg_encode_bench QUALITY IN.bgra WIDTH HEIGHT OUT.jpg
#include "image/image_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: jpeg_encode_bench QUALITY IN.bgra WIDTH HEIGHT OUT.jpg\n");
    return 2;
  }
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const int fd = open(argv[2], O_RDONLY);
  struct stat status {};
  if (width <= 0 || height <= 0 || fd < 0 || fstat(fd, &status) != 0 ||
      static_cast<std::size_t>(status.st_size) != stride * static_cast<std::size_t>(height)) {
    std::fprintf(stderr, "jpeg_encode_bench: %s is not %d x %d B,G,R,A pixels\n", argv[2], width, height);
    return 1;
  }
  // Mapped in whole at once (as read() brings cjpeg its file), not a page fault at a time.
  void* mapped =
      mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) {
    std::perror("jpeg_encode_bench: mmap");
    return 1;
  }
  const auto* pixels = static_cast<const std::uint8_t*>(mapped);
  try {
    auto writer = ormelin::open_image_writer(ormelin::ImageType::Jpeg, argv[5], width, height, std::atoi(argv[1]));
    // Strips of rows, as the capture hands them over.
    constexpr int kStrip = 64;
    for (int row = 0; row < height; row += kStrip)
      writer->write_rows(pixels + static_cast<std::size_t>(row) * stride, stride, std::min(kStrip, height - row));
    writer->finish();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "jpeg_encode_bench: %s\n", error.what());
    return 1;
  }
  munmap(mapped, static_cast<std::size_t>(status.st_size));
  return 0;
}
