#include "platform/texture_pixels.h"

#include <cstring>
#include <unistd.h>
#include <optional>

namespace ormelin {

#if !GTK_CHECK_VERSION(4, 10, 0)
namespace {

// Where a GdkMemoryTexture instance keeps its format, its GBytes and its stride.
struct MemoryTextureLayout {
  std::size_t format_offset;
  std::size_t bytes_offset;
  std::size_t stride_offset;
};

template <typename T>
T read_field(const void* instance, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(instance) + offset, sizeof value);
  return value;
}

// Finds the layout by building a texture with values that cannot be mistaken and looking for
// them in the instance.
std::optional<MemoryTextureLayout> probe_layout() {
  constexpr int kWidth = 3, kHeight = 2;
  constexpr gsize kStride = 4004;  // an unusual stride, to be recognised
  constexpr GdkMemoryFormat kFormat = GDK_MEMORY_R8G8B8A8;
  static std::uint8_t storage[kStride * kHeight];
  const BytesRef held_bytes(g_bytes_new_static(storage, sizeof storage));
  const auto held_texture = adopt(gdk_memory_texture_new(kWidth, kHeight, kFormat, held_bytes.get(), kStride));
  GBytes* bytes = held_bytes.get();
  GdkTexture* texture = held_texture.get();

  GTypeQuery query;
  g_type_query(G_OBJECT_TYPE(texture), &query);
  std::optional<std::size_t> format_offset, bytes_offset, stride_offset;
  for (std::size_t offset = sizeof(GObject); offset + sizeof(void*) <= query.instance_size; offset += 4) {
    if (!format_offset && offset + 12 <= query.instance_size &&
        read_field<int>(texture, offset) == kFormat && read_field<int>(texture, offset + 4) == kWidth &&
        read_field<int>(texture, offset + 8) == kHeight)
      format_offset = offset;
    if (offset % alignof(void*) != 0) continue;
    if (!bytes_offset && read_field<GBytes*>(texture, offset) == bytes) bytes_offset = offset;
    if (!stride_offset && read_field<gsize>(texture, offset) == kStride) stride_offset = offset;
  }
  if (!format_offset || !bytes_offset || !stride_offset) return std::nullopt;
  return MemoryTextureLayout{*format_offset, *bytes_offset, *stride_offset};
}

const std::optional<MemoryTextureLayout>& memory_texture_layout() {
  static const std::optional<MemoryTextureLayout> layout = probe_layout();
  return layout;
}

}  // namespace
#endif

TexturePixels::~TexturePixels() {
  m_stop_mapping = true;
  if (m_mapper.joinable()) m_mapper.join();
}

// The engine's pixels arrive in shared memory that this process has not touched yet: the
// first read of every 4 KiB page is a page fault. A second thread takes those faults, front to
// back, while the rows are being encoded on this one.
void TexturePixels::start_mapping_in(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (size < (std::size_t{8} << 20)) return;  // small pictures: not worth a thread
  m_mapper = std::thread([this, size, page] {
    unsigned sum = 0;
    for (std::size_t offset = 0; offset < size && !m_stop_mapping; offset += page)
      sum += reinterpret_cast<const volatile std::uint8_t*>(m_data)[offset];
    m_mapped_checksum = sum;
  });
}

#if GTK_CHECK_VERSION(4, 10, 0)

TexturePixels::TexturePixels(const Glib::RefPtr<Gdk::Texture>& texture)
    : m_texture(texture), m_width(texture->get_width()), m_height(texture->get_height()) {
  GdkTexture* raw = texture->gobj();
  // The downloader hands over a memory texture's own bytes when they are in the format asked
  // for, and converts into new ones otherwise.
  const Owned<GdkTextureDownloader, gdk_texture_downloader_free> downloader(gdk_texture_downloader_new(raw));
  gdk_texture_downloader_set_format(downloader.get(), GDK_MEMORY_DEFAULT);
  gsize stride = 0;
  m_bytes.reset(gdk_texture_downloader_download_bytes(downloader.get(), &stride));
  m_data = static_cast<const std::uint8_t*>(g_bytes_get_data(m_bytes.get(), nullptr));
  m_stride = stride;
  m_copied = !(GDK_IS_MEMORY_TEXTURE(raw) && gdk_texture_get_format(raw) == GDK_MEMORY_DEFAULT);
  if (!m_copied) start_mapping_in(stride * static_cast<gsize>(m_height));
}

#else

TexturePixels::TexturePixels(const Glib::RefPtr<Gdk::Texture>& texture)
    : m_texture(texture), m_width(texture->get_width()), m_height(texture->get_height()) {
  GdkTexture* raw = texture->gobj();
  const auto& layout = memory_texture_layout();
  if (layout && GDK_IS_MEMORY_TEXTURE(raw) &&
      read_field<int>(raw, layout->format_offset) == GDK_MEMORY_DEFAULT &&
      read_field<int>(raw, layout->format_offset + 4) == m_width &&
      read_field<int>(raw, layout->format_offset + 8) == m_height) {
    auto* bytes = read_field<GBytes*>(raw, layout->bytes_offset);
    const gsize stride = read_field<gsize>(raw, layout->stride_offset);
    gsize size = 0;
    const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    const gsize row = static_cast<gsize>(m_width) * 4;
    if (data && stride >= row && m_height > 0 && size >= stride * static_cast<gsize>(m_height - 1) + row) {
      m_data = static_cast<const std::uint8_t*>(data);
      m_stride = stride;
      start_mapping_in(stride * static_cast<gsize>(m_height));
      return;
    }
  }
  m_stride = static_cast<std::size_t>(m_width) * 4;
  m_copied = true;
  m_copy.resize(m_stride * static_cast<std::size_t>(m_height));
  texture->download(m_copy.data(), m_stride);
  m_data = m_copy.data();
}

#endif

}  // namespace ormelin
