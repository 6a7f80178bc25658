#include "shell/utf8.hpp"

namespace balgin_shell {

Utf8Char decode_utf8(std::string_view s, std::size_t i) {
  constexpr Utf8Char kInvalid{U'\uFFFD', 1, false};
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  // C0, C1 and F5 to FF can only start overlong or out-of-range forms.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return kInvalid;
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  return {cp, len, true};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = decode_utf8(s, i);
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

std::size_t complete_prefix(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const std::size_t start = s.size() - back;
    auto lead = static_cast<unsigned char>(s[start]);
    if ((lead & 0xC0) == 0x80) continue;
    if (lead < 0xC2 || lead > 0xF4) return s.size();
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (back >= len) return s.size();
    if (back == 1) return start;
    // Whether the bytes so far begin a character: only a second byte can rule one out, so any
    // continuation bytes after them will tell.
    std::string_view tail = s.substr(start);
    char padded[4] = {'\x80', '\x80', '\x80', '\x80'};
    tail.copy(padded, tail.size());
    return decode_utf8(std::string_view(padded, len), 0).valid ? start : s.size();
  }
  return s.size();
}

}  // namespace balgin_shell
