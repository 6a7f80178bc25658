#pragma once

// The parser's kernels: the end of a run of printable ASCII, the classes of sixteen parameter
// bytes, and the numbers of a parameter run.

#include <bit>
#include <cstdint>

#include "term/simd/cpu.hpp"

#if defined(BALGIN_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace balgin_term::simd {

// Sixteen bytes sorted into the classes a parameter run is made of, one bit per byte.
struct ParamBytes {
  std::uint32_t param = 0;      // digits, ':' and ';'
  std::uint32_t digit = 0;      // '0'..'9'
  std::uint32_t semicolon = 0;  // ';', which separates groups
  std::uint32_t colon = 0;      // ':', which separates the values of one group
  friend bool operator==(const ParamBytes&, const ParamBytes&) = default;
};

// ascii_run_end (p, end): where the run of printable ASCII (0x20..0x7E) starting at p ends.
// param_bytes (q): the classes of q[0..16); sixteen bytes from q must be readable.
// read_numbers (q, len, seps, values): for a run of len (8..31) parameter bytes at q without
//   ':', whose ';' are the set bits of seps: when it holds at most sixteen numbers of at most
//   four digits each, puts them in values[0..) (up to sixteen entries may be written) and
//   returns how many there are; otherwise returns 0. Reads nothing past the run.
namespace scalar {
inline const std::uint8_t* ascii_run_end(const std::uint8_t* p, const std::uint8_t* end) {
  while (p < end && *p >= 0x20 && *p < 0x7F) ++p;
  return p;
}
inline ParamBytes param_bytes(const std::uint8_t* q) {
  ParamBytes b;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned d = static_cast<unsigned>(q[i]) - '0';
    b.param |= std::uint32_t{d <= 11} << i;
    b.digit |= std::uint32_t{d <= 9} << i;
    b.semicolon |= std::uint32_t{q[i] == ';'} << i;
    b.colon |= std::uint32_t{q[i] == ':'} << i;
  }
  return b;
}
unsigned read_numbers(const std::uint8_t* q, unsigned len, std::uint32_t seps,
                      std::uint16_t* values);
}  // namespace scalar

#if defined(BALGIN_SIMD_SSE2)
namespace sse2 {
// Sixteen bytes per step: a byte below 0x20 or from 0x80 up (both below 0x20 as signed bytes)
// or DEL ends the run.
inline const std::uint8_t* ascii_run_end(const std::uint8_t* p, const std::uint8_t* end) {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
  return scalar::ascii_run_end(p, end);
}
inline ParamBytes param_bytes(const std::uint8_t* q) {
  const auto mask_of = [](__m128i eq) { return static_cast<std::uint32_t>(_mm_movemask_epi8(eq)); };
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(0x30));
  ParamBytes b;
  b.param = mask_of(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(11)), t));
  b.digit = mask_of(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t));
  b.semicolon = mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')));
  b.colon = b.param & ~b.digit & ~b.semicolon;
  return b;
}
}  // namespace sse2
#endif

#if defined(BALGIN_SIMD_AVX512)
// Each number in its own lane, gathered with byte permutes. Only where cpu.avx512_vbmi is set.
namespace avx512 {
unsigned read_numbers(const std::uint8_t* q, unsigned len, std::uint32_t seps,
                      std::uint16_t* values);
}  // namespace avx512
#endif

inline const std::uint8_t* ascii_run_end(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(BALGIN_SIMD_SSE2)
  return sse2::ascii_run_end(p, end);
#else
  return scalar::ascii_run_end(p, end);
#endif
}

inline ParamBytes param_bytes(const std::uint8_t* q) {
#if defined(BALGIN_SIMD_SSE2)
  return sse2::param_bytes(q);
#else
  return scalar::param_bytes(q);
#endif
}

inline unsigned read_numbers(const std::uint8_t* q, unsigned len, std::uint32_t seps,
                             std::uint16_t* values) {
#if defined(BALGIN_SIMD_AVX512)
  if (cpu.avx512_vbmi) return avx512::read_numbers(q, len, seps, values);
#endif
  return scalar::read_numbers(q, len, seps, values);
}

}  // namespace balgin_term::simd
