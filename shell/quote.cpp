/*
 * Writes a program and its arguments as one line of text, in two styles that share join() and
 * differ in the function applied to each word. The quote style keeps every byte and adds only
 * quoting, while the show style spells out characters a reader could not see. A word with nothing
 * to spell out looks the same in both. The `$'...'` form is for display: tokenize() does not
 * decode its escapes.
 */
#include "shell/quote.hpp"

#include "sys/text.hpp"

namespace balgin_shell {

namespace {

bool is_bare(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quote_word(std::string_view word) {
  // An empty word is not bare: it must become `''`, or it would vanish from the line.
  bool bare = !word.empty();
  for (char c : word) bare = bare && is_bare(c);
  if (bare) return std::string(word);
  std::string out;
  out.reserve(word.size() + 2);
  out += '\'';
  for (char c : word) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: `it's` becomes `'it'\''s'`.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

namespace {

std::string join(std::string_view program, const std::vector<std::string>& args,
                 std::string (*word)(std::string_view)) {
  std::string out = word(program);
  for (const auto& a : args) {
    out += ' ';
    out += word(a);
  }
  return out;
}

// Characters that show as nothing, or that change how the text around them is shown.
bool hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// Writes the highest digit first and keeps leading zeros: 0x07 with two digits gives `07`.
void append_hex(std::string& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string quote_command(std::string_view program, const std::vector<std::string>& args) {
  return join(program, args, quote_word);
}

std::string show_word(std::string_view word) {
  bool plain = true;
  for (std::size_t i = 0; i < word.size() && plain;) {
    balgin_sys::Utf8Char c = balgin_sys::decode_utf8(word, i);
    plain = c.valid && !hidden(c.code);
    i += c.size;
  }
  if (plain) return quote_word(word);
  std::string out = "$'";
  for (std::size_t i = 0; i < word.size();) {
    balgin_sys::Utf8Char c = balgin_sys::decode_utf8(word, i);
    if (!c.valid || c.code < 0x80) {
      auto byte = static_cast<unsigned char>(word[i]);
      if (byte == '\\' || byte == '\'') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (!c.valid || hidden(byte)) {
        out += "\\x";
        append_hex(out, byte, 2);
      } else {
        out += static_cast<char>(byte);
      }
    } else if (hidden(c.code)) {
      out += "\\u";
      // Four digits are enough, as the highest code hidden() accepts is 0xFEFF.
      append_hex(out, c.code, 4);
    } else {
      out.append(word.substr(i, c.size));
    }
    i += c.size;
  }
  out += '\'';
  return out;
}

std::string show_command(std::string_view program, const std::vector<std::string>& args) {
  return join(program, args, show_word);
}

}  // namespace balgin_shell
