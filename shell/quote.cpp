#include "shell/quote.hpp"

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
  bool bare = !word.empty();
  for (char c : word) bare = bare && is_bare(c);
  if (bare) return std::string(word);
  std::string out;
  out.reserve(word.size() + 2);
  out += '\'';
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string quote_command(std::string_view program, const std::vector<std::string>& args) {
  std::string out = quote_word(program);
  for (const auto& a : args) {
    out += ' ';
    out += quote_word(a);
  }
  return out;
}

}  // namespace balgin_shell
