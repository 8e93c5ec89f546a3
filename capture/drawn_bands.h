// The capture's check of its own picture: bands of the page where the page has text that the
// reader would see must have something drawn in the picture. A band of one colour from edge to
// edge where the page says there is text means the engine skipped drawing it, and the picture
// would be wrong: the capture ends with a message instead.
//
// Cheap by design: the page names the bands that hold visible text (capture/scripts/prepare.js,
// `textBands`); of such a band the first row is checked for one colour and every further row
// compared with it (memcmp) only until one differs, usually within the band's first rows. Text is the evidence because
// drawn text is never one colour; pictures and backgrounds can be.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ormelin {

class DrawnBands {
public:
  struct Rows {
    long long top = 0, bottom = 0;  // picture rows [top, bottom)
  };
  // `claimed`: bands that must have something drawn, in picture rows, top to bottom, apart.
  explicit DrawnBands(std::vector<Rows> claimed = {});

  // Every picture row, in order from the top: `pixels` holds `width` pixels of 4 bytes.
  void look_at(long long row, const std::uint8_t* pixels, long long width);

  // The first run of claimed bands, each seen whole, that are one colour throughout; nullopt
  // when there is none.
  std::optional<Rows> blank() const;

private:
  std::vector<Rows> m_bands;
  std::vector<bool> m_drawn;
  std::size_t m_next = 0;
  std::vector<std::uint8_t> m_first_row;  // of the band being looked at, when it is one colour
  long long m_last_row = -1;
};

}  // namespace ormelin
