#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/parse.hpp"

// Trimming blanks and lower-casing, shared by the resolver and the extraction functions. Requests are UTF-8 typed or
// pasted by the user, so none of these may fail on any byte sequence: a byte that does not start
// a valid character is treated as a character of its own and passed through unchanged.
namespace balgin_nl {

// Tab, line feed, vertical tab, form feed, carriage return, space and the Unicode blanks
// (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000): the same
// set the shell splits words on, so what the resolver trims the shell would have ignored.
using balgin_shell::is_space;

std::string_view trim_space(std::string_view s);
bool starts_with_space(std::string_view s);

// Full lower-casing: the simple mapping plus the unconditional special case of U+0130, which
// becomes two characters. Context-dependent rules (final sigma, Turkish) are deliberately left
// out so that the result never depends on anything but the character itself.
std::string to_lower(std::string_view s);
void append_lower(std::string& out, std::string_view s);

// Whether the full lower-case form of `s` is exactly `lower`, without building it.
bool lower_equals(std::string_view s, std::string_view lower);

// Given an offset into to_lower(s), the offset in `s` of the first character whose lower-case
// form starts at or after it. An offset that falls inside the expansion of one character moves
// to the end of that character, so the result never splits a character of `s`.
std::size_t source_offset(std::string_view s, std::size_t lowered_offset);

}  // namespace balgin_nl
