/*
 * Moves through the claimed bands and the picture rows together with one forward index, which is
 * why both must come in order from the top. Each band is marked once something differs in it;
 * blank() reads the marks afterwards.
 */
#include "capture/drawn_bands.h"

#include <cstring>

namespace ormelin {

DrawnBands::DrawnBands(std::vector<Rows> claimed) : m_bands(std::move(claimed)), m_drawn(m_bands.size(), false) {}

void DrawnBands::look_at(long long row, const std::uint8_t* pixels, long long width) {
  m_last_row = row;
  while (m_next < m_bands.size() && m_bands[m_next].bottom <= row) ++m_next;
  if (m_next >= m_bands.size() || row < m_bands[m_next].top || m_drawn[m_next] || width <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(width) * 4;
  if (row == m_bands[m_next].top) {
    // The band's first row: one colour, or something is drawn.
    for (std::size_t x = 4; x < bytes; x += 4) {
      if (std::memcmp(pixels + x, pixels, 4) != 0) {
        m_drawn[m_next] = true;
        return;
      }
    }
    m_first_row.assign(pixels, pixels + bytes);
    return;
  }
  // Every further row the same as the first, compared at memory speed.
  if (m_first_row.size() != bytes || std::memcmp(pixels, m_first_row.data(), bytes) != 0) m_drawn[m_next] = true;
}

std::optional<DrawnBands::Rows> DrawnBands::blank() const {
  std::optional<Rows> run;
  for (std::size_t i = 0; i < m_bands.size(); ++i) {
    // A band whose last row has not been seen is not reported. With bands [0, 256) and [256, 512)
    // unmarked, last row 511 gives the run [0, 512), but last row 400 gives only [0, 256).
    const bool blank = !m_drawn[i] && m_bands[i].bottom - 1 <= m_last_row;
    if (blank && run && run->bottom == m_bands[i].top) {
      run->bottom = m_bands[i].bottom;
    } else if (blank && !run) {
      run = m_bands[i];
    } else if (run) {
      break;
    }
  }
  return run;
}

}  // namespace ormelin
