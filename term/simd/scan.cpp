/*
 * Walks the separator bits from the lowest up, converting the decimal digits between them.
 */
#include "term/simd/scan.hpp"

namespace balgin_term::simd::scalar {

unsigned read_numbers(const std::uint8_t* q, unsigned len, std::uint32_t seps,
                      std::uint16_t* values) {
  if (std::popcount(seps) + 1 > 16) return 0;
  unsigned numbers = 0;
  unsigned start = 0;
  for (;;) {
    const unsigned stop = seps != 0 ? static_cast<unsigned>(std::countr_zero(seps)) : len;
    // Numbers already stored stay in values on this refusal; four digits cap v at 9999.
    if (stop - start > 4) return 0;
    std::uint16_t v = 0;
    for (unsigned i = start; i < stop; ++i) v = static_cast<std::uint16_t>(v * 10 + (q[i] - '0'));
    values[numbers++] = v;
    if (seps == 0) return numbers;
    start = stop + 1;
    // Clears the lowest set bit, the separator just passed.
    seps &= seps - 1;
  }
}

}  // namespace balgin_term::simd::scalar
