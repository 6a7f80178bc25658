/*
 * Walks UTF-8 text one decoded character at a time to trim blanks, lower-case it, compare it and
 * map offsets back. Building, comparing and mapping all take a character's lower form from
 * lower_char, so they agree on its length in bytes; a second way of lowering would make
 * source_offset point at the wrong character.
 */
#include "nl/lowercase.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdint>

#include "sys/text.hpp"

namespace balgin_nl {

namespace {

using Char = balgin_sys::Utf8Char;

Char decode_at(std::string_view s, std::size_t i) {
  return balgin_sys::decode_utf8(s, i);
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
  // Handled before utf8proc_tolower, which returns a single code point and so cannot give the
  // two-character form.
  if (c.code == 0x130) {
    out.bytes = {'i', '\xCC', '\x87'};
    out.size = 3;
    return out;
  }
  const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code));
  out.size = balgin_sys::encode_utf8(static_cast<char32_t>(lower), out.bytes.data());
  return out;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  // These start crossed: text of blanks alone never moves them, and begin >= end then yields an
  // empty view.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = decode_at(s, i);
    if (!(c.valid && is_space(c.code))) {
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
    // Matched pieces never take pos past the end of lower, so substr cannot throw; a lower that
    // ends early gives a shorter piece and a mismatch.
    if (lower.substr(pos, piece.size) != piece.view()) return false;
    pos += piece.size;
    i += c.size;
  }
  return pos == lower.size();
}

std::size_t source_offset(std::string_view s, std::size_t lowered_offset) {
  // For U+0130 followed by x, offset 1 lies inside the 3 lowered bytes, and the result is 2, where
  // x starts.
  std::size_t i = 0;
  std::size_t lowered = 0;
  while (i < s.size() && lowered < lowered_offset) {
    auto c = decode_at(s, i);
    lowered += lower_char(s, c, i).size;
    i += c.size;
  }
  return i;
}

}  // namespace balgin_nl
