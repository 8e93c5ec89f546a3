// Read access to the pixels of an engine snapshot without copying them where GTK allows it.
#pragma once

#include "rules/glib_holders.h"

#include <gtkmm.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace ormelin {

// Pixels of a texture as rows of B, G, R, A bytes with premultiplied alpha (GTK's default
// memory format), read in place where they are already in that format. From GTK 4.10 on, its
// texture downloader hands over a memory texture's own bytes. GTK 4.8 offers only a
// whole-texture download, which converts pixel by pixel and doubles the memory; there, for the
// memory textures the engine hands over, the rows are read in place instead, once a probe
// texture has shown where GTK keeps them. Anything unexpected falls back to the download.
class TexturePixels {
public:
  explicit TexturePixels(const Glib::RefPtr<Gdk::Texture>& texture);
  ~TexturePixels();
  TexturePixels(const TexturePixels&) = delete;
  TexturePixels& operator=(const TexturePixels&) = delete;

  const std::uint8_t* data() const { return m_data; }
  std::size_t stride() const { return m_stride; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  bool copied() const { return m_copied; }

private:
  void start_mapping_in(std::size_t size);

  Glib::RefPtr<Gdk::Texture> m_texture;  // keeps the rows alive
  std::vector<std::uint8_t> m_copy;      // GTK 4.8's download
  BytesRef m_bytes;                      // what GTK's downloader handed over
  bool m_copied = false;
  const std::uint8_t* m_data = nullptr;
  std::size_t m_stride = 0;
  int m_width = 0;
  int m_height = 0;
  std::thread m_mapper;
  std::atomic<bool> m_stop_mapping{false};
  unsigned m_mapped_checksum = 0;  // keeps the reads from being optimised away
};

}  // namespace ormelin
