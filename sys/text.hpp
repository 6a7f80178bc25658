#pragma once

// Text as the system hands it over: bytes that are meant to be UTF-8 but need not be, and errno
// values. The terminal's parser keeps a decoder of its own, as it reads characters split across
// reads one byte at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace balgin_sys {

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

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart (the practice the Unicode standard recommends and browsers follow),
// so a program's stray bytes show up as one mark each, never as a failed answer.
std::string lossy_utf8(std::string_view bytes);

// Writes a scalar value (not a surrogate, at most U+10FFFF) as UTF-8 into out, which has room
// for 4 bytes; returns how many it wrote.
std::size_t encode_utf8(char32_t c, char* out);

// The system's description of an errno value as it words it, "No such file or directory": what
// a shell prints after a name.
std::string errno_text(int err);

// The same in lower case, "no such file or directory", to end a message of our own.
std::string errno_phrase(int err);

}  // namespace balgin_sys
