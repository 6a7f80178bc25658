#include "sys/text.hpp"

#include <cstdint>
#include <system_error>

namespace balgin_sys {

namespace {

// A character, or the maximal ill-formed subpart that starts at a byte: the longest run that
// begins like a character and could still have become one. A byte that cannot start anything
// is a subpart of its own.
struct Scan {
  char32_t code;
  std::size_t size;
  bool valid;
};

// For a lead byte: how many continuation bytes follow and the range the first of them must be
// in (the narrower ranges exclude overlong forms, surrogates and values past U+10FFFF).
struct Lead {
  std::size_t more;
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

Scan scan(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  const Lead lead = lead_of(b0);
  if (lead.more == 0) return {U'\uFFFD', 1, false};
  char32_t code = b0 & (0x3F >> lead.more);
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < lead.more; ++k, ++j) {
    const std::uint8_t lo = k == 0 ? lead.lo : 0x80, hi = k == 0 ? lead.hi : 0xBF;
    if (j >= s.size()) return {U'\uFFFD', j - i, false};
    const auto b = static_cast<std::uint8_t>(s[j]);
    if (b < lo || b > hi) return {U'\uFFFD', j - i, false};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, j - i, true};
}

}  // namespace

Utf8Char decode_utf8(std::string_view s, std::size_t i) {
  const Scan c = scan(s, i);
  if (!c.valid) return {U'\uFFFD', 1, false};
  return {c.code, c.size, true};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Scan c = scan(s, i);
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

std::size_t complete_prefix(std::string_view s) {
  // A character cut off at the end begins with a lead byte within the last three bytes, and
  // what follows it is a subpart that runs out of text rather than into a byte it cannot take.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const std::size_t start = s.size() - back;
    const auto lead = static_cast<std::uint8_t>(s[start]);
    if ((lead & 0xC0) == 0x80) continue;
    if (lead_of(lead).more == 0) return s.size();
    const Scan c = scan(s, start);
    return !c.valid && start + c.size == s.size() ? start : s.size();
  }
  return s.size();
}

std::string lossy_utf8(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Scan c = scan(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.size));
    } else {
      out.append(kReplacement);
    }
    i += c.size;
  }
  return out;
}

std::size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

std::string errno_phrase(int err) {
  std::string text = errno_text(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace balgin_sys
