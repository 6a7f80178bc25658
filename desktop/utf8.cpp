#include "desktop/utf8.hpp"

#include <cstdint>

namespace balgin_desktop {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// For a lead byte: how many continuation bytes follow and the range the first of them must be
// in (the narrower ranges exclude overlong forms, surrogates and values past U+10FFFF).
struct Lead {
  int more;
  std::uint8_t lo;
  std::uint8_t hi;
};

Lead lead_of(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const Lead lead = lead_of(b);
    std::size_t j = i + 1;
    bool ok = lead.more > 0;
    for (int k = 0; ok && k < lead.more; ++k, ++j) {
      const std::uint8_t lo = k == 0 ? lead.lo : 0x80, hi = k == 0 ? lead.hi : 0xBF;
      ok = j < n && static_cast<std::uint8_t>(bytes[j]) >= lo &&
           static_cast<std::uint8_t>(bytes[j]) <= hi;
      if (!ok) break;
    }
    if (ok) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

}  // namespace balgin_desktop
