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
  return __builtin_cpu_supports("avx512f") != 0;
}

// The cell in all four 16-byte lanes.
[[gnu::target("avx512f")]] inline __m512i broadcast(__m128i cell) {
  return _mm512_broadcast_i32x4(cell);
}

// The first k of the next four cells (k <= 4), as an 8-lane mask of 64-bit halves.
[[gnu::target("avx512f")]] inline __mmask8 first_cells(std::size_t k) {
  return static_cast<__mmask8>((1u << (2 * k)) - 1);
}

// Four cells from the pen template and four bytes, each byte in the first 32 bits of a lane.
[[gnu::target("avx512f")]] inline __m512i four_cells(__m512i tmpl, std::uint32_t bytes) {
  const __m512i spread = _mm512_set_epi32(0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0);
  const __m512i wide = _mm512_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes)));
  return _mm512_or_si512(tmpl, _mm512_maskz_permutexvar_epi32(0x1111, spread, wide));
}

}  // namespace

const bool available = detect();

[[gnu::target("avx512f")]] void fill(Cell* p, std::size_t n, CellBits cell) {
  const __m512i v = broadcast(cell);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm512_storeu_si512(p + i, v);
  if (i < n) _mm512_mask_storeu_epi64(p + i, first_cells(n - i), v);
}

[[gnu::target("avx512f")]] void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n,
                                            const Cell& pen) {
  // The pen with its character slot cleared, made in a register (a copy patched in memory
  // would stall the load of it).
  const __m512i tmpl = broadcast(_mm_and_si128(bits_of(pen), _mm_set_epi32(-1, -1, -1, 0)));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t bytes;
    std::memcpy(&bytes, text + i, sizeof bytes);
    _mm512_storeu_si512(p + i, four_cells(tmpl, bytes));
  }
  if (i < n) {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, text + i, n - i);
    _mm512_mask_storeu_epi64(p + i, first_cells(n - i), four_cells(tmpl, bytes));
  }
}

#else

const bool available = false;

void fill(Cell* p, std::size_t n, CellBits cell) {
  for (std::size_t i = 0; i < n; ++i) store_cell(p + i, cell);
}

void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen) {
  Cell cell = pen;
  for (std::size_t i = 0; i < n; ++i) {
    cell.c = text[i];
    p[i] = cell;
  }
}

#endif

}  // namespace balgin_term::wide_cells
