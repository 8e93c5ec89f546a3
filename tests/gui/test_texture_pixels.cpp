// Reading the engine's pixels in place must give exactly what GTK's own download gives, and
// anything that is not a plain memory texture in GTK's default format must fall back to it.
#include "platform/texture_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace ormelin {

namespace {

Glib::RefPtr<Gdk::Texture> make_texture(int width, int height, gsize stride, GdkMemoryFormat format) {
  std::vector<guint8> bytes(stride * height);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<guint8>(i * 7 + 3);
  for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 0xFF;  // opaque
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GdkTexture* texture = gdk_memory_texture_new(width, height, format, data, stride);
  g_bytes_unref(data);
  return Glib::wrap(texture);
}

std::vector<guint8> downloaded(const Glib::RefPtr<Gdk::Texture>& texture) {
  std::vector<guint8> pixels(static_cast<std::size_t>(texture->get_width()) * texture->get_height() * 4);
  texture->download(pixels.data(), static_cast<gsize>(texture->get_width()) * 4);
  return pixels;
}

std::vector<guint8> read_rows(const TexturePixels& pixels) {
  std::vector<guint8> rows;
  for (int y = 0; y < pixels.height(); ++y)
    rows.insert(rows.end(), pixels.data() + y * pixels.stride(),
                pixels.data() + y * pixels.stride() + pixels.width() * 4);
  return rows;
}

}  // namespace

TEST(TexturePixels, ReadsInPlaceOrFallsBackToTheSamePixels) {
  struct Case {
    int width, height;
    gsize stride;
    GdkMemoryFormat format;
    bool in_place;
  };
  const Case cases[] = {
      {1024, 2100, 1024 * 4, GDK_MEMORY_DEFAULT, true},     // over 8 MiB: faults taken by a second thread
      {5, 4, 5 * 4 + 12, GDK_MEMORY_DEFAULT, true},         // padded rows
      {5, 4, 5 * 4, GDK_MEMORY_R8G8B8A8, false},            // another byte order: converted
  };
  for (const auto& c : cases) {
    const auto texture = make_texture(c.width, c.height, c.stride, c.format);
    const TexturePixels pixels(texture);
    EXPECT_EQ(!pixels.copied(), c.in_place) << c.width << "x" << c.height;
    EXPECT_EQ(read_rows(pixels), downloaded(texture)) << c.width << "x" << c.height;
  }
}

}  // namespace ormelin
