#pragma once

#include <cstddef>
#include <string_view>

namespace balgin_shell {

// One character read from UTF-8 text. Decoding is strict: overlong forms, surrogates, values
// past U+10FFFF and cut-off sequences are not characters. Such a byte is reported on its own
// (`valid` false, `size` 1, `code` U+FFFD), so a caller can pass it through unchanged and
// nothing is lost; above all it never reads as a blank or an operator it only imitates.
struct Utf8Char {
  char32_t code;
  std::size_t size;
  bool valid;
};

// The character starting at byte `i` (< s.size()).
Utf8Char decode_utf8(std::string_view s, std::size_t i);

// Whether every byte of `s` belongs to a character.
bool valid_utf8(std::string_view s);

// The length of `s` without a character cut off at its end: the bytes of one that has begun and
// could still be completed by what follows. Text passed on in such pieces never splits a
// character between two pieces; bytes that can never be part of one are not held back.
std::size_t complete_prefix(std::string_view s);

}  // namespace balgin_shell
