// The AVX-512 forms of the kernels; each function carries its own target, so the rest of the
// build keeps the baseline instruction set and these run only where `cpu` says they may.
#include "term/simd/cells.hpp"
#include "term/simd/scan.hpp"

#if defined(BALGIN_SIMD_AVX512)

#include <immintrin.h>

// The compiler's own AVX-512 conversion intrinsics start from a deliberately undefined
// register, which its flow analysis then reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace balgin_term::simd::avx512 {

namespace {

// The cell in all four 16-byte lanes.
[[gnu::target("avx512f")]] inline __m512i broadcast(__m128i cell) {
  return _mm512_broadcast_i32x4(cell);
}

// The first k (<= 16) of the next sixteen cells, as a 32-bit mask of 64-bit halves.
inline std::uint32_t first_halves(std::size_t k) {
  return static_cast<std::uint32_t>((std::uint64_t{1} << (2 * k)) - 1);
}

}  // namespace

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

// Each number goes to its own 32-bit lane, its digits right-aligned there and gathered with
// one byte permute, and the lanes are then combined with two multiply-adds: no step depends on
// where a number ends, which a loop over the numbers would branch on.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")]] unsigned read_numbers(
    const std::uint8_t* q, unsigned len, std::uint32_t seps, std::uint16_t* values) {
  const std::uint64_t run = (std::uint64_t{1} << len) - 1;
  const __m512i text = _mm512_maskz_loadu_epi8(run, q);
  const __m512i iota = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  // Number i spans [starts[i], ends[i]): it ends at a separator or at the end of the run, and
  // starts at 0 or just past a separator.
  const std::uint64_t end_bits = seps | (std::uint64_t{1} << len);
  const std::uint64_t start_bits = 1 | std::uint64_t{seps} << 1;
  const unsigned numbers = static_cast<unsigned>(std::popcount(end_bits));
  if (numbers > 16) return 0;  // a lane each
  const __m128i ends = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(end_bits, iota));
  const __m128i starts = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(start_bits, iota));
  if (_mm_cmpgt_epi8_mask(_mm_sub_epi8(ends, starts), _mm_set1_epi8(4)) != 0) return 0;
  // In lane i, bytes ends[i] - 4 .. ends[i] - 1 (signed: they may fall before the run), those
  // before starts[i] cleared: the number as four digits with leading zeros.
  const __m512i spread = _mm512_set1_epi32(0x01010101);
  const __m512i end4 = _mm512_mullo_epi32(_mm512_cvtepu8_epi32(ends), spread);
  const __m512i start4 = _mm512_mullo_epi32(_mm512_cvtepu8_epi32(starts), spread);
  const __m512i at = _mm512_add_epi8(end4, _mm512_set1_epi32(static_cast<int>(0xFFFEFDFCu)));
  const __mmask64 digit = _mm512_cmpge_epi8_mask(at, start4);
  const __m512i digits =
      _mm512_maskz_sub_epi8(digit, _mm512_permutexvar_epi8(at, text), _mm512_set1_epi8('0'));
  const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010A));
  const __m512i lanes = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), _mm512_cvtepi32_epi16(lanes));
  return numbers;
}

}  // namespace balgin_term::simd::avx512

#endif
