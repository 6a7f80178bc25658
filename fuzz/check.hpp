#pragma once

// What every fuzz target shares: a broken property is reported like a crash, so libFuzzer
// keeps the input that broke it and the replay program fails.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace balgin_fuzz {

// `where` names the part of the state, for checks shared by several parts.
[[noreturn]] inline void fail(std::string_view what, std::string_view where = {}) {
  std::fprintf(stderr, "property broken: %.*s%s%.*s\n", static_cast<int>(where.size()),
               where.data(), where.empty() ? "" : ": ", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view where = {}) {
  if (!ok) fail(what, where);
}

// Whether s is well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
inline bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace balgin_fuzz
