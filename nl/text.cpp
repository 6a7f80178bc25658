#include "nl/text.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdint>

namespace balgin_nl {

namespace {

struct Char {
  char32_t code;
  std::size_t size;  // encoded length in the source
  bool valid;
};

Char decode_at(std::string_view s, std::size_t i) {
  utf8proc_int32_t code = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &code);
  if (n <= 0) return {static_cast<unsigned char>(s[i]), 1, false};
  return {static_cast<char32_t>(code), static_cast<std::size_t>(n), true};
}

// Room for the longest lower-case form of one character: U+0130 gives i and U+0307 (3 bytes).
struct Lowered {
  std::array<char, 8> bytes{};
  std::size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

Lowered lower_char(std::string_view s, const Char& c, std::size_t at) {
  Lowered out;
  if (!c.valid) {
    out.bytes[0] = s[at];
    out.size = 1;
    return out;
  }
  if (c.code == 0x130) {
    out.bytes = {'i', '\xCC', '\x87'};
    out.size = 3;
    return out;
  }
  auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code));
  out.size = static_cast<std::size_t>(
      utf8proc_encode_char(lower, reinterpret_cast<utf8proc_uint8_t*>(out.bytes.data())));
  return out;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = decode_at(s, i);
    if (!(c.valid && is_space(c.code))) {
      // begin == s.size() means no non-blank was seen yet; later ones move only end, so inner
      // blanks stay.
      if (begin == s.size()) begin = i;
      end = i + c.size;
    }
    i += c.size;
  }
  if (begin >= end) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

bool starts_with_space(std::string_view s) {
  if (s.empty()) return false;
  auto c = decode_at(s, 0);
  return c.valid && is_space(c.code);
}

void append_lower(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = decode_at(s, i);
    out += lower_char(s, c, i).view();
    i += c.size;
  }
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lower(out, s);
  return out;
}

bool lower_equals(std::string_view s, std::string_view lower) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = decode_at(s, i);
    const auto piece = lower_char(s, c, i);
    // If lower runs out, substr comes back short and differs, so pos never passes lower.size(),
    // where substr would throw.
    if (lower.substr(pos, piece.size) != piece.view()) return false;
    pos += piece.size;
    i += c.size;
  }
  return pos == lower.size();
}

std::size_t source_offset(std::string_view s, std::size_t lowered_offset) {
  std::size_t i = 0;
  std::size_t lowered = 0;
  // "İb" is 2 + 1 bytes and lowers to 3 + 1: offset 3 gives 2, the start of b, and offset 1 also
  // gives 2.
  while (i < s.size() && lowered < lowered_offset) {
    auto c = decode_at(s, i);
    lowered += lower_char(s, c, i).size;
    i += c.size;
  }
  return i;
}

}  // namespace balgin_nl
