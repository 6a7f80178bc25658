/*
 * Builds the table of character widths behind char_width and answers directly for code points past
 * its end. The first call fills it under a once flag; later calls return the same table, which is
 * never changed again.
 */
#include "term/cell.hpp"

#include <utf8proc.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace balgin_term {

namespace width_detail {

std::atomic<const Table*> table{nullptr};

unsigned database_width(char32_t c) {
  if (c < 0xA0 || c > 0x10FFFF) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return w < 0 ? 1u : static_cast<unsigned>(w);
}

const Table& build_table() {
  static Table built;
  static std::vector<std::uint8_t> widths;
  static std::once_flag once;
  std::call_once(once, [] {
    std::uint8_t block[256];
    for (char32_t b = 0; b < (kTableEnd >> 8); ++b) {
      for (char32_t i = 0; i < 256; ++i) {
        block[i] = static_cast<std::uint8_t>(database_width(b * 256 + i));
      }
      // Blocks repeat a lot (whole ranges of ideographs, unassigned planes); keep each once.
      std::size_t found = widths.size() / 256;
      for (std::size_t k = 0; k < widths.size() / 256; ++k) {
        if (std::memcmp(widths.data() + k * 256, block, 256) == 0) {
          found = k;
          break;
        }
      }
      if (found == widths.size() / 256) widths.insert(widths.end(), block, block + 256);
      built.block[b] = static_cast<std::uint16_t>(found);
    }
    // Taken only after the last insert, since a growing vector may move its storage.
    built.widths = widths.data();
    // Published last: the release pairs with the acquire in char_width, so whoever sees the
    // pointer sees a filled table.
    table.store(&built, std::memory_order_release);
  });
  return built;
}

}  // namespace width_detail

}  // namespace balgin_term
