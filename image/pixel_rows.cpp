#include "image/pixel_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include <bit>
#include <cstring>

namespace ormelin {
namespace {

// Pixels are read as little-endian words B | G<<8 | R<<16 | A<<24. Pages are almost entirely
// opaque, so whole groups of opaque pixels take a shift-only path: the per-byte version cost
// about a third of the JPEG compressor's own time on a plain page.
static_assert(std::endian::native == std::endian::little, "words are read little-endian");
constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

void store(std::uint8_t* p, std::uint32_t word) { std::memcpy(p, &word, 4); }

// An opaque pixel's R | G<<8 | B<<16: R,G,B in memory order.
std::uint32_t rgb_of(std::uint32_t bgra) { return __builtin_bswap32(bgra) >> 8; }

}  // namespace

void unpremultiply_row_rgba(const std::uint8_t* bgra, int width, std::uint8_t* rgba) {
  for (int x = 0; x < width; ++x, bgra += 4, rgba += 4) {
    const unsigned alpha = bgra[3];
    auto straight = [alpha](unsigned channel) -> std::uint8_t {
      if (alpha == 0) return 0;
      return static_cast<std::uint8_t>(std::min(255u, (channel * 255 + alpha / 2) / alpha));
    };
    rgba[0] = straight(bgra[2]);
    rgba[1] = straight(bgra[1]);
    rgba[2] = straight(bgra[0]);
    rgba[3] = static_cast<std::uint8_t>(alpha);
  }
}

void compose_row_rgb(const std::uint8_t* bgra, int width, std::uint8_t* rgb) {
  int x = 0;
  for (; x + 4 <= width; x += 4, bgra += 16, rgb += 12) {
    const std::uint32_t p0 = load(bgra), p1 = load(bgra + 4), p2 = load(bgra + 8),
                        p3 = load(bgra + 12);
    if ((p0 & p1 & p2 & p3) >= kOpaque) {  // four opaque pixels: 12 bytes in three words
      const std::uint32_t q0 = rgb_of(p0), q1 = rgb_of(p1), q2 = rgb_of(p2), q3 = rgb_of(p3);
      store(rgb, q0 | q1 << 24);
      store(rgb + 4, q1 >> 8 | q2 << 16);
      store(rgb + 8, q2 >> 16 | q3 << 8);
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t* p = bgra + 4 * i;
      rgb[3 * i] = over_white(p[2], p[3]);
      rgb[3 * i + 1] = over_white(p[1], p[3]);
      rgb[3 * i + 2] = over_white(p[0], p[3]);
    }
  }
  for (; x < width; ++x, bgra += 4, rgb += 3) {
    rgb[0] = over_white(bgra[2], bgra[3]);
    rgb[1] = over_white(bgra[1], bgra[3]);
    rgb[2] = over_white(bgra[0], bgra[3]);
  }
}

bool row_is_opaque(const std::uint8_t* bgra, int width) {
  // This runs over every pixel of a page, so it must go at the speed of memory: sixteen pixels
  // a step, without a branch, in SSE2 (every x86-64 has it), else in 64-bit words.
  constexpr std::uint32_t kAlpha = 0xFF000000u;  // the fourth byte of a pixel, little-endian
  int x = 0;
#if defined(__SSE2__)
  __m128i a = _mm_set1_epi32(-1), b = a, c = a, d = a;
  for (; x + 16 <= width; x += 16) {
    const auto* p = reinterpret_cast<const __m128i*>(bgra + static_cast<std::size_t>(x) * 4);
    a = _mm_and_si128(a, _mm_loadu_si128(p));
    b = _mm_and_si128(b, _mm_loadu_si128(p + 1));
    c = _mm_and_si128(c, _mm_loadu_si128(p + 2));
    d = _mm_and_si128(d, _mm_loadu_si128(p + 3));
  }
  const __m128i alphas = _mm_set1_epi32(static_cast<int>(kAlpha));
  const __m128i all = _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alphas), alphas)) != 0xFFFF) return false;
#else
  constexpr std::uint64_t kAlphas = (std::uint64_t{kAlpha} << 32) | kAlpha;
  std::uint64_t words = ~0ull;
  for (; x + 2 <= width; x += 2) {
    std::uint64_t word;
    std::memcpy(&word, bgra + static_cast<std::size_t>(x) * 4, sizeof word);
    words &= word;
  }
  if ((words & kAlphas) != kAlphas) return false;
#endif
  std::uint32_t rest = ~0u;
  for (; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, bgra + static_cast<std::size_t>(x) * 4, 4);
    rest &= pixel;
  }
  return (rest & kAlpha) == kAlpha;
}

void compose_row_bgrx(const std::uint8_t* bgra, int width, std::uint8_t* bgrx) {
  for (int x = 0; x < width; ++x, bgra += 4, bgrx += 4) {
    const std::uint32_t pixel = load(bgra);
    if (pixel >= kOpaque) {
      store(bgrx, pixel & 0x00FFFFFFu);
      continue;
    }
    const std::uint8_t alpha = bgra[3];
    bgrx[0] = over_white(bgra[0], alpha);
    bgrx[1] = over_white(bgra[1], alpha);
    bgrx[2] = over_white(bgra[2], alpha);
    bgrx[3] = 0;
  }
}

}  // namespace ormelin
