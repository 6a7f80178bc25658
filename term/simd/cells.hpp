#pragma once

// Cells stored whole: a cell as one 16-byte value, and the two kernels that write runs of them.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "term/cell.hpp"
#include "term/simd/cpu.hpp"

#if defined(BALGIN_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace balgin_term {

// A cell as one 16-byte value, for the loops that store cells whole. Each cell is built in a
// register and stored at once: patching a field of a cell in memory and copying the cell on
// costs a store-forwarding stall per cell.
#if defined(BALGIN_SIMD_SSE2)
using CellBits = __m128i;
inline CellBits bits_of(const Cell& cell) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(&cell));
}
// erased_cell(bg), built in a register: a cell built in memory field by field and then loaded
// whole stalls the load until those narrower stores have left the core, on every erase.
inline CellBits erased_bits(Color bg) {
  std::uint32_t b;
  std::memcpy(&b, &bg, sizeof b);
  return _mm_set_epi32(0, static_cast<int>(b), 0, static_cast<int>(U' '));
}
inline void store_cell(Cell* p, CellBits v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}
// A cell given as its two 64-bit halves, built in a register.
inline CellBits cell_bits(std::uint64_t lo, std::uint64_t hi) {
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}
// The pen with its character slot cleared, and such a template with a character put in.
inline CellBits ink_of(const Cell& pen) {
  return _mm_and_si128(bits_of(pen), _mm_set_epi32(-1, -1, -1, 0));
}
inline CellBits with_char(CellBits ink, char32_t c) {
  return _mm_or_si128(ink, _mm_cvtsi32_si128(static_cast<int>(c)));
}
#else
using CellBits = Cell;
inline CellBits bits_of(const Cell& cell) {
  return cell;
}
inline CellBits erased_bits(Color bg) {
  return erased_cell(bg);
}
inline void store_cell(Cell* p, CellBits v) {
  *p = v;
}
inline CellBits cell_bits(std::uint64_t lo, std::uint64_t hi) {
  return std::bit_cast<Cell>(std::array<std::uint64_t, 2>{lo, hi});
}
inline CellBits ink_of(const Cell& pen) {
  Cell ink = pen;
  ink.c = 0;
  return ink;
}
inline CellBits with_char(CellBits ink, char32_t c) {
  ink.c = c;
  return ink;
}
#endif

namespace simd {

// fill (p, n, cell): stores cell into p[0..n).
// write_ascii (p, text, n, pen): stores text[0..n) (printable ASCII) with the pen's colours and
// flags into p[0..n); reads nothing past text + n.
namespace scalar {
inline void fill(Cell* p, std::size_t n, CellBits cell) {
  for (std::size_t i = 0; i < n; ++i) store_cell(p + i, cell);
}
inline void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen) {
  static_assert(offsetof(Cell, c) == 0 && sizeof(char32_t) == 4);
  const CellBits ink = ink_of(pen);
  for (std::size_t i = 0; i < n; ++i) store_cell(p + i, with_char(ink, text[i]));
}
}  // namespace scalar

#if defined(BALGIN_SIMD_AVX512)
// 64 bytes (four cells) per store with AVX-512 (F, BW, VL); a run of up to sixteen cells takes
// the same path whatever its length, with masked loads and stores, so runs of random lengths
// (erases, words of text) cost no mispredicted branches. Only where cpu.avx512 is set.
namespace avx512 {
void fill(Cell* p, std::size_t n, CellBits cell);
void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen);
}  // namespace avx512
#endif

// A single cell is not worth the call.
inline constexpr std::size_t kMinVectorRun = 2;

inline void fill(Cell* p, std::size_t n, CellBits cell) {
#if defined(BALGIN_SIMD_AVX512)
  if (n >= kMinVectorRun && cpu.avx512) return avx512::fill(p, n, cell);
#endif
  scalar::fill(p, n, cell);
}

inline void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen) {
#if defined(BALGIN_SIMD_AVX512)
  if (n >= kMinVectorRun && cpu.avx512) return avx512::write_ascii(p, text, n, pen);
#endif
  scalar::write_ascii(p, text, n, pen);
}

}  // namespace simd
}  // namespace balgin_term
