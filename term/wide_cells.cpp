#include <cstddef>
#include <cstdint>
#include <cstring>

#include "term/screen.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BALGIN_WIDE_CELLS 1
// The compiler's own AVX-512 conversion intrinsics start from a deliberately undefined
// register, which its flow analysis then reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace balgin_term::wide_cells {

#if defined(BALGIN_WIDE_CELLS)

namespace {

bool detect() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vl") != 0;
}

// The cell in all four 16-byte lanes.
[[gnu::target("avx512f")]] inline __m512i broadcast(__m128i cell) {
  return _mm512_broadcast_i32x4(cell);
}

// The first k (<= 16) of the next sixteen cells, as a 32-bit mask of 64-bit halves.
inline std::uint32_t first_halves(std::size_t k) {
  return static_cast<std::uint32_t>((std::uint64_t{1} << (2 * k)) - 1);
}

}  // namespace

const bool available = detect();

[[gnu::target("avx512f")]] void fill(Cell* p, std::size_t n, CellBits cell) {
  const __m512i v = broadcast(cell);
  for (; n > 16; n -= 16, p += 16) {
    _mm512_storeu_si512(p, v);
    _mm512_storeu_si512(p + 4, v);
    _mm512_storeu_si512(p + 8, v);
    _mm512_storeu_si512(p + 12, v);
  }
  // The last one to sixteen cells without a branch on how many: erases and text runs come in
  // every length, which a predictor cannot learn.
  const std::uint32_t halves = first_halves(n);
  for (unsigned g = 0; g < 4; ++g)
    _mm512_mask_storeu_epi64(p + 4 * g, static_cast<__mmask8>(halves >> (8 * g)), v);
}

[[gnu::target("avx512f,avx512bw,avx512vl")]] void write_ascii(Cell* p, const std::uint8_t* text,
                                                              std::size_t n, const Cell& pen) {
  const __m512i tmpl = broadcast(ink_of(pen));
  // Sixteen characters at a time, bytes past the run neither read nor written; a short run,
  // whatever its length, goes through without a branch on it.
  const __m512i spread0 = _mm512_set_epi32(0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0);
  const __m512i four = _mm512_set1_epi32(4);
  while (n > 0) {
    const std::size_t k = n < 16 ? n : 16;
    const __m512i wide = _mm512_cvtepu8_epi32(
        _mm_maskz_loadu_epi8(static_cast<__mmask16>((std::uint32_t{1} << k) - 1), text));
    const std::uint32_t halves = first_halves(k);
    __m512i spread = spread0;
    for (unsigned g = 0; g < 4; ++g) {
      const __m512i cells =
          _mm512_or_si512(tmpl, _mm512_maskz_permutexvar_epi32(0x1111, spread, wide));
      _mm512_mask_storeu_epi64(p + 4 * g, static_cast<__mmask8>(halves >> (8 * g)), cells);
      spread = _mm512_add_epi32(spread, four);
    }
    p += k;
    text += k;
    n -= k;
  }
}

#else

const bool available = false;

void fill(Cell* p, std::size_t n, CellBits cell) {
  for (std::size_t i = 0; i < n; ++i) store_cell(p + i, cell);
}

void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen) {
  const CellBits ink = ink_of(pen);
  for (std::size_t i = 0; i < n; ++i) store_cell(p + i, with_char(ink, text[i]));
}

#endif

}  // namespace balgin_term::wide_cells
