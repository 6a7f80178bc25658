/*
 * Cuts a command line into tokens and then groups the tokens into pipelines, each paired with the
 * separator that follows it. The lexer runs to the end before the parser starts, so an
 * unterminated quote is reported even when a grammar error stands to its left. Both stages keep a
 * cursor that moves only forward, and the first error ends the parse with its message. Tokens no
 * longer say whether a word was quoted, so the parser judges the stripped text alone: `"A"=1` is
 * an assignment like `A=1`.
 */
#include "shell/parse.hpp"

#include <cstdint>

#include "sys/text.hpp"

namespace balgin_shell {

namespace {

// Only a well-formed character can be a blank: an overlong form of one is just a byte.
bool blank(const balgin_sys::Utf8Char& c) {
  return c.valid && is_space(c.code);
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::expected<std::vector<Tok>, std::string> run() {
    // A program sees its words only up to the first NUL, so a word holding one would be judged
    // by the gate as one text and run as another.
    if (s_.find('\0') != std::string_view::npos)
      return std::unexpected("the line contains a NUL byte");
    std::vector<Tok> out;
    while (i_ < s_.size()) {
      // The cursor moves by the decoded size, so this loop and the one in word() need decode_utf8
      // to report at least one byte.
      if (auto ch = balgin_sys::decode_utf8(s_, i_); blank(ch)) {
        i_ += ch.size;
        continue;
      }
      char c = s_[i_];
      if (is_operator(c)) {
        out.push_back(op(c));
        continue;
      }
      // Here the cursor is on neither a blank nor an operator, so word() consumes at least one
      // byte and the loop advances. An empty result is still a real word, as from `''`.
      auto w = word();
      if (!w) return std::unexpected(w.error());
      out.push_back({Tok::Kind::Word, std::move(*w)});
    }
    return out;
  }

 private:
  bool next_is(char c) const { return i_ + 1 < s_.size() && s_[i_ + 1] == c; }

  // Takes the longest operator first, so `&&&` becomes AndAnd and then Amp. The default case
  // stands for `|`, the one operator byte not listed, because run() calls this only after
  // is_operator.
  Tok op(char c) {
    using K = Tok::Kind;
    K k = K::Semi;
    std::size_t n = 1;
    switch (c) {
      case '&':
        k = next_is('&') ? (n = 2, K::AndAnd) : K::Amp;
        break;
      case ';':
        k = K::Semi;
        break;
      case '<':
        k = K::Less;
        break;
      case '>':
        k = next_is('>') ? (n = 2, K::DGreat) : K::Great;
        break;
      default:
        k = next_is('|') ? (n = 2, K::OrOr) : K::Pipe;
        break;
    }
    i_ += n;
    return {k, {}};
  }

  // Bytes are copied whole; only ASCII bytes carry meaning, and no UTF-8 continuation byte is
  // ASCII.
  std::expected<std::string, std::string> word() {
    // Quoted and bare pieces collect in one buffer until an unquoted blank or operator, so `a"b
    // c"d` is the single word `ab cd`.
    std::string buf;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (is_operator(c)) break;
      auto ch = balgin_sys::decode_utf8(s_, i_);
      if (blank(ch)) break;
      if (c == '\'') {
        // Nothing is special between single quotes, not even a backslash, so the next quote always
        // closes.
        auto close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) return std::unexpected("unterminated single quote");
        buf.append(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
      } else if (c == '"') {
        if (!double_quoted(buf)) return std::unexpected("unterminated double quote");
      } else if (c == '\\') {
        // A backslash that ends the line is dropped, so `echo \` gets one empty argument.
        if (i_ + 1 >= s_.size()) {
          ++i_;
          break;
        }
        auto next = balgin_sys::decode_utf8(s_, i_ + 1);
        buf.append(s_.substr(i_ + 1, next.size));
        i_ += 1 + next.size;
      } else {
        buf.append(s_.substr(i_, ch.size));
        i_ += ch.size;
      }
    }
    return buf;
  }

  // Expects the cursor on the opening quote and leaves it just past the closing one, appending to
  // the word begun by the caller. Returns false when the line ends first.
  bool double_quoted(std::string& buf) {
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\' && i_ + 1 < s_.size()) {
        char n = s_[i_ + 1];
        // Before other characters the backslash stays: `"\n"` gives a backslash and an n.
        if (n == '"' || n == '$' || n == '\\' || n == '`') {
          buf += n;
          i_ += 2;
          continue;
        }
      }
      buf += c;
      ++i_;
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

bool is_operator(char c) {
  return c == '&' || c == ';' || c == '<' || c == '>' || c == '|';
}

// Only the first `=` divides name from value, so `C=x=y` sets C to `x=y`, and `B=` sets an empty
// value.
bool is_assignment(std::string_view w) {
  auto eq = w.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(w[0])) return false;
  for (std::size_t k = 1; k < eq; ++k)
    if (!letter(w[k]) && !(w[k] >= '0' && w[k] <= '9')) return false;
  return true;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::expected<std::vector<Tok>, std::string> tokenize(std::string_view line) {
  return Lexer(line).run();
}

// Takes words and redirections in any order and stops at the first other operator, leaving `pos`
// on it for parse().
std::expected<SimpleCommand, std::string> Parser::parse_simple() {
  using K = Tok::Kind;
  if (pos >= toks.size()) return std::unexpected("expected a command");
  SimpleCommand cmd;
  bool have_program = false;
  while (pos < toks.size()) {
    const Tok& t = toks[pos];
    if (t.kind == K::Less || t.kind == K::Great || t.kind == K::DGreat) {
      if (pos + 1 >= toks.size() || toks[pos + 1].kind != K::Word)
        return std::unexpected("expected a filename after a redirection");
      auto kind = t.kind == K::Less    ? Redirect::Kind::In
                  : t.kind == K::Great ? Redirect::Kind::Out
                                       : Redirect::Kind::Append;
      cmd.redirects.push_back({kind, toks[pos + 1].text});
      pos += 2;
      continue;
    }
    if (t.kind != K::Word) break;
    // Once the program is known, NAME=value is an ordinary argument, as in `env A=1`.
    if (have_program) {
      cmd.args.push_back(t.text);
    } else if (is_assignment(t.text)) {
      auto eq = t.text.find('=');
      cmd.assigns.emplace_back(t.text.substr(0, eq), t.text.substr(eq + 1));
    } else {
      cmd.program = t.text;
      have_program = true;
    }
    ++pos;
  }
  // Assignments may stand alone, but a redirection needs a program: `A=1` passes and `A=1 > out`
  // fails.
  if (!have_program && (cmd.assigns.empty() || !cmd.redirects.empty()))
    return std::unexpected("expected a command");
  return cmd;
}

std::expected<CommandList, std::string> parse(std::string_view line) {
  using K = Tok::Kind;
  auto toks = tokenize(line);
  if (!toks) return std::unexpected(toks.error());
  Parser p{std::move(*toks), 0};
  CommandList list;
  while (p.pos < p.toks.size()) {
    Pipeline pipe;
    auto first = p.parse_simple();
    if (!first) return std::unexpected(first.error());
    pipe.commands.push_back(std::move(*first));
    while (p.pos < p.toks.size() && p.toks[p.pos].kind == K::Pipe) {
      ++p.pos;
      auto next = p.parse_simple();
      if (!next) return std::unexpected(next.error());
      pipe.commands.push_back(std::move(*next));
    }
    Sep sep = Sep::Seq;
    if (p.pos < p.toks.size()) {
      switch (p.toks[p.pos].kind) {
        case K::AndAnd:
          sep = Sep::And;
          break;
        case K::OrOr:
          sep = Sep::Or;
          break;
        case K::Amp:
          sep = Sep::Background;
          break;
        // Only Semi gets here: parse_simple stops at no redirection, and the loop above has used
        // up the pipes.
        default:
          sep = Sep::Seq;
          break;
      }
      // A separator may end the line, so `ls &&` parses with nothing after it. In `ls ;; pwd` the
      // second `;` reaches parse_simple, which refuses it.
      ++p.pos;
    }
    list.items.emplace_back(std::move(pipe), sep);
  }
  return list;
}

}  // namespace balgin_shell
