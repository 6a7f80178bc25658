/*
 * Parses shell text into a tree of nodes by recursive descent, straight from the characters. The
 * grammar methods look one token ahead with peek and step over it with consume; lex makes that
 * token, and the scan methods find where a word ends, leaving its quotes and expansions as
 * written. A command substitution inside a word is parsed by a nested parser over the same text,
 * purely to find its end. A here-document is queued at its operator and read when the newline
 * after it is consumed. Errors carry a flag that tells text needing more input from text that is
 * wrong.
 */
#include "shell/syntax.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace balgin_shell {

// Tests fixed ASCII ranges, so the locale has no say. `a_1` is a name; `1a` and the empty string
// are not.
bool is_name(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Gives the length of the name before the first `=`, or 0 when the word is no assignment; 0 is
// unambiguous because a name cannot be empty. `FOO=a=b` gives 3, while `=x` and `a-b=c` give 0.
std::size_t assignment_name(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return 0;
  return is_name(word.substr(0, eq)) ? eq : 0;
}

namespace {

// Limit for depth_, which list and command each raise by one, so a nested `( )` costs two levels:
// 99 subshells around a simple command still parse, and one more fails.
constexpr int kMaxDepth = 200;

// Characters that end an unquoted word. Newline is not among them because it is a token of its
// own, and scan_word tests for it separately.
bool op_char(char c) {
  return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Expects the word as written, quotes included, so `"if"` or `\if` does not match and stays an
// ordinary word.
bool reserved(std::string_view w) {
  static constexpr std::array<std::string_view, 16> words = {
      "if", "then", "else", "elif", "fi", "do", "done", "case", "esac",
      "while", "until", "for", "{", "}", "!", "in"};
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Words that end a list rather than start a command.
bool closes_list(std::string_view w) {
  // The list stops before such a word without judging it; the caller then checks that it is the
  // one it needs. That is how a stray `fi` at the top level comes to be refused in program.
  return w == "then" || w == "else" || w == "elif" || w == "fi" || w == "do" || w == "done" ||
         w == "esac" || w == "}" || w == "in";
}

// A word's text is the raw source with its quotes, which is what lets the grammar tell `"fi"` from
// `fi`.
struct Token {
  enum class T { Word, IoNum, Op, Newline, End };
  T t = T::End;
  std::string text;
  // Position just past the token in the whole text; consume moves there.
  std::size_t end = 0;
};

// A here-document whose operator has been read but whose body has not. The redirection in the tree
// shares `doc`, so a body stored here later shows up there.
struct Pending {
  std::shared_ptr<HereDoc> doc;
  std::string delim;
  bool strip = false;
};

// The scan methods and lex are const and work on positions passed in; the position i_ moves in
// consume, read_here_docs and next_line. Positions count from the start of the whole text even in
// a nested parser, so its result can be used by the outer one unchanged.
class Parser {
 public:
  // A nested parser is given its parent's depth plus one, so substitutions count towards the same
  // limit as other nesting.
  Parser(std::string_view s, std::size_t pos, int depth, bool lenient)
      : s_(s), i_(pos), depth_(depth), lenient_(lenient) {}

  // Parses the text to its end. The tree is a null pointer when the text holds no command, for
  // example just blanks and comments.
  std::expected<NodePtr, SyntaxError> program() {
    auto l = list(true);
    if (!l) return l;
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (t->t != Token::T::End) return unexpected(*t);
    // Documents are still queued here when no newline followed their operator, as in `cat <<E`
    // alone. The lenient parser accepts that and leaves the body empty.
    if (!pending_.empty() && !lenient_)
      return std::unexpected(SyntaxError{"here-document without its end", true});
    return l;
  }

  // One line of a script: the commands up to the end of the line (here-documents read), as a
  // shell reading a script runs each line before it reads the next.
  std::expected<std::pair<NodePtr, std::size_t>, SyntaxError> next_line() {
    // Makes the outermost list stop after a newline. Lists inside compound commands still run
    // across lines, so an `if` spread over five lines comes back as one unit.
    one_line_ = true;
    auto l = list(true);
    if (!l) return std::unexpected(l.error());
    // When the list took the newline itself, i_ already stands at the next line, past any
    // here-document bodies. Otherwise the text must have ended.
    if (!line_done_) {
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      if (t->t != Token::T::End) return unexpected(*t);
      // Skips trailing blanks or a comment that the End token passed over, so the returned
      // position equals the text's size and a caller can tell that nothing is left.
      i_ = s_.size();
    }
    return std::pair{*l, i_};
  }

  // The position must be inside the text and on the backquote or `$` itself, as it is read without
  // a bounds check.
  std::expected<std::size_t, SyntaxError> part_end(std::size_t i) const {
    return s_[i] == '`' ? scan_backquote(i + 1) : scan_dollar(i);
  }

  // `$(` has been read: the list up to its `)`, and the position after it.
  std::expected<std::size_t, SyntaxError> substitution() {
    // The commands are parsed in full, though their tree is dropped, because counting parentheses
    // would go wrong: in `$(case x in x) a;; esac)` the first `)` belongs to the pattern.
    auto l = list(true);
    if (!l) return std::unexpected(l.error());
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (t->t != Token::T::Op || t->text != ")") return unexpected(*t, ")");
    return t->end;
  }

 private:
  using Fail = std::unexpected<SyntaxError>;

  // Marks the error as one that more text could cure, so a caller can tell it from a real syntax
  // error.
  static Fail incomplete(std::string m) { return Fail(SyntaxError{std::move(m), true}); }

  // What was found and, where one thing only could come, what that was.
  Fail unexpected(const Token& t, std::string_view expecting = {}) const {
    std::string also = expecting.empty() ? "" : " (expecting \"" + std::string(expecting) + "\")";
    if (t.t == Token::T::End) return incomplete("Syntax error: end of file unexpected" + also);
    // An ordinary word is left out of the message, while reserved words and operators are quoted
    // in it: `Syntax error: "fi" unexpected (expecting "then")`.
    if (t.t == Token::T::Word && !reserved(t.text))
      return Fail(SyntaxError{"Syntax error: word unexpected" + also, false});
    std::string shown = t.t == Token::T::Newline ? "newline" : t.text;
    return Fail(SyntaxError{"Syntax error: \"" + shown + "\" unexpected" + also, false});
  }

  // --- words -----------------------------------------------------------------------------

  std::expected<std::size_t, SyntaxError> scan_single(std::size_t i) const {
    // Starts after the opening quote. A backslash means nothing here, so the next quote ends the
    // string.
    auto j = s_.find('\'', i);
    if (j == std::string_view::npos) return incomplete("Syntax error: Unterminated quoted string");
    return j + 1;
  }

  // `$'` has been read: past the quote that ends it, a backslash escaping any character.
  std::expected<std::size_t, SyntaxError> scan_dollar_single(std::size_t i) const {
    auto end = dollar_single_end(s_, i);
    if (!end) return incomplete("Syntax error: Unterminated quoted string");
    return *end;
  }

  // Starts after the opening backquote. The commands inside are not parsed; a nested backquote
  // must be escaped and is stepped over with its backslash. That step may pass the end of the
  // text, which ends the loop and reports incomplete input.
  std::expected<std::size_t, SyntaxError> scan_backquote(std::size_t i) const {
    while (i < s_.size()) {
      if (s_[i] == '\\') {
        i += 2;
      } else if (s_[i] == '`') {
        return i + 1;
      } else {
        ++i;
      }
    }
    return incomplete("Syntax error: EOF in backquote substitution");
  }

  // Starts after the opening quote. Expansions are jumped over as a whole, so in `"$(echo "a b")"`
  // the inner quotes do not end the outer string. A single quote is an ordinary character here.
  std::expected<std::size_t, SyntaxError> scan_double(std::size_t i) const {
    while (i < s_.size()) {
      char c = s_[i];
      if (c == '"') return i + 1;
      if (c == '\\') {
        i += 2;
      } else if (c == '`') {
        auto e = scan_backquote(i + 1);
        if (!e) return e;
        i = *e;
      } else if (c == '$') {
        auto e = scan_dollar(i);
        if (!e) return e;
        i = *e;
      } else {
        ++i;
      }
    }
    return incomplete("Syntax error: Unterminated quoted string");
  }

  // Starts on the `$` and returns the position after `$((...))`, `$(...)` or `${...}`. For other
  // forms, such as `$x` or `$?`, it steps past the `$` alone and the rest is scanned as ordinary
  // characters.
  std::expected<std::size_t, SyntaxError> scan_dollar(std::size_t i) const {
    if (i + 1 >= s_.size()) return i + 1;
    char n = s_[i + 1];
    if (n == '(' && i + 2 < s_.size() && s_[i + 2] == '(') {
      // Arithmetic: up to the `))` that balances it.
      int depth = 0;
      // Counts the parentheses opened after `$((`. In `$((1+(2)))` the one at 5 raises depth, the
      // one at 7 lowers it again, and 8 and 9 are the closing pair, so the result is 10.
      std::size_t j = i + 3;
      while (j < s_.size()) {
        char c = s_[j];
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (depth == 0) {
            if (j + 1 < s_.size() && s_[j + 1] == ')') return j + 2;
            break;  // `$((a) b)`: a subshell in a command substitution after all
          }
          --depth;
        } else if (c == '$' || c == '"' || c == '\'' || c == '`') {
          // Quoted strings and nested expansions are skipped whole, so a parenthesis inside them
          // does not upset the count.
          auto e = c == '$'    ? scan_dollar(j)
                   : c == '"'  ? scan_double(j + 1)
                   : c == '\'' ? scan_single(j + 1)
                               : scan_backquote(j + 1);
          if (!e) return e;
          j = *e;
          continue;
        }
        ++j;
      }
      // Running out of text means unfinished arithmetic. Leaving the loop by `break` keeps j
      // inside the text and falls through to the command substitution below.
      if (j >= s_.size()) return incomplete("Syntax error: Missing '))'");
    }
    if (n == '(') {
      if (depth_ >= kMaxDepth) return Fail(SyntaxError{"commands nested too deeply", false});
      // Starts right after `$(`. For `$((a) b)` that is the second `(`, which the nested parser
      // then reads as a subshell.
      Parser sub(s_, i + 2, depth_ + 1, lenient_);
      sub.line_ = line_;
      return sub.substitution();
    }
    // Looks for the matching `}` without checking what the expansion says. Escaped, quoted and
    // nested braces do not close it: `${a:-${b}}` and `${a:-"}"}` both end at their last
    // character.
    if (n == '{') {
      std::size_t j = i + 2;
      while (j < s_.size()) {
        char c = s_[j];
        if (c == '}') return j + 1;
        if (c == '\\') {
          j += 2;
          continue;
        }
        if (c == '$' || c == '"' || c == '\'' || c == '`') {
          auto e = c == '$'    ? scan_dollar(j)
                   : c == '"'  ? scan_double(j + 1)
                   : c == '\'' ? scan_single(j + 1)
                               : scan_backquote(j + 1);
          if (!e) return e;
          j = *e;
          continue;
        }
        ++j;
      }
      return incomplete("Syntax error: Missing '}'");
    }
    return i + 1;
  }

  // Runs to the first blank, newline or operator character outside quotes and expansions, so `a"b
  // c"d` is a single word. `$'` is tested before plain `$` because scan_dollar does not know that
  // form; inside double quotes it has no special meaning.
  std::expected<std::size_t, SyntaxError> scan_word(std::size_t i) const {
    while (i < s_.size()) {
      char c = s_[i];
      if (blank(c) || c == '\n' || op_char(c)) break;
      std::expected<std::size_t, SyntaxError> e = i + 1;
      if (c == '\\')
        e = std::min(i + 2, s_.size());
      else if (c == '\'')
        e = scan_single(i + 1);
      else if (c == '"')
        e = scan_double(i + 1);
      else if (c == '`')
        e = scan_backquote(i + 1);
      else if (c == '$' && i + 1 < s_.size() && s_[i + 1] == '\'')
        e = scan_dollar_single(i + 2);
      else if (c == '$')
        e = scan_dollar(i);
      if (!e) return e;
      i = *e;
    }
    return i;
  }

  // --- tokens ----------------------------------------------------------------------------

  std::expected<Token, SyntaxError> lex(std::size_t i) const {
    // Skips blanks, backslash-newline pairs and comments, then reads one token. `#` starts a
    // comment just here, between tokens, so `a#b` is a word. The newline after a comment is left
    // in place, since it still ends the command.
    while (i < s_.size()) {
      if (blank(s_[i])) {
        ++i;
      } else if (s_[i] == '\\' && i + 1 < s_.size() && s_[i + 1] == '\n') {
        i += 2;
      } else if (s_[i] == '#') {
        while (i < s_.size() && s_[i] != '\n') ++i;
      } else {
        break;
      }
    }
    Token t;
    if (i >= s_.size()) {
      t.end = i;
      return t;
    }
    char c = s_[i];
    if (c == '\n') {
      t.t = Token::T::Newline;
      t.end = i + 1;
      return t;
    }
    if (op_char(c)) {
      // The first match wins, so longer operators must come before their own prefixes: with `<<`
      // ahead of `<<-`, `<<-E` would become `<<` and the delimiter `-E`.
      static constexpr std::array<std::string_view, 15> ops = {
          "<<-", "&&", "||", ";;", "<<", ">>", "<&", ">&", "<>", ">|", ";", "&", "|", "(", ")"};
      t.t = Token::T::Op;
      for (auto o : ops)
        if (s_.substr(i).starts_with(o)) {
          t.text = o;
          break;
        }
      // Reached for a single `<` or `>`, which the table does not list.
      if (t.text.empty()) t.text = std::string(1, c);
      t.end = i + t.text.size();
      return t;
    }
    auto e = scan_word(i);
    if (!e) return std::unexpected(e.error());
    t.t = Token::T::Word;
    t.text = std::string(s_.substr(i, *e - i));
    t.end = *e;
    // One digit directly before `<` or `>` names a descriptor: `2>f` redirects 2, but in `2 >f`
    // and `12>f` the number is an ordinary word.
    if (*e < s_.size() && (s_[*e] == '<' || s_[*e] == '>') &&
        std::all_of(t.text.begin(), t.text.end(), [](char d) { return d >= '0' && d <= '9'; }) &&
        t.text.size() == 1)
      t.t = Token::T::IoNum;
    return t;
  }

  // Returns a copy, so callers may go on using the token after consume. The cache matters because
  // lexing a word with `$(` parses everything inside it, and the grammar peeks at the same
  // position many times.
  std::expected<Token, SyntaxError> peek() {
    if (!cached_ || cached_at_ != i_) {
      auto t = lex(i_);
      if (!t) return t;
      cache_ = std::move(*t);
      cached_ = true;
      cached_at_ = i_;
    }
    return cache_;
  }

  // Steps over the next token. After a newline the position may land well beyond the next line's
  // start, because queued here-document bodies are taken out of the text at that point.
  std::expected<void, SyntaxError> consume() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    i_ = t->end;
    cached_ = false;
    if (t->t == Token::T::Newline) {
      ++line_;
      return read_here_docs();
    }
    return {};
  }

  // Bodies follow in the order of their operators: after `cat <<A <<B` come the lines up to `A`,
  // then those up to `B`.
  std::expected<void, SyntaxError> read_here_docs() {
    for (auto& p : pending_) {
      std::string body;
      bool found = false;
      while (i_ < s_.size()) {
        auto nl = s_.find('\n', i_);
        std::size_t end = nl == std::string_view::npos ? s_.size() : nl;
        std::string_view ln = s_.substr(i_, end - i_);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
        ++line_;
        // Tabs go before the comparison, so an indented delimiter still matches. A line of nothing
        // but tabs makes the search return npos, which the limit turns into the whole line.
        if (p.strip) ln.remove_prefix(std::min(ln.find_first_not_of('\t'), ln.size()));
        if (ln == p.delim) {
          found = true;
          break;
        }
        body.append(ln);
        // Added even to a last line that had no newline in the text; the step after the loop takes
        // that one back, so an open document ending in `ab` keeps exactly `ab`.
        body += '\n';
      }
      if (!found && !lenient_)
        return std::unexpected(SyntaxError{"here-document without its end", true});
      // Read from a file or -c, a here-document runs to the end of the text, as the shell reads
      // it there.
      if (!found && !body.empty() && !s_.ends_with('\n')) body.pop_back();
      p.doc->body = std::move(body);
    }
    // Without this the next newline would read the same documents again and swallow the commands
    // that follow.
    pending_.clear();
    cached_ = false;
    return {};
  }

  bool is_op(const Token& t, std::string_view o) const { return t.t == Token::T::Op && t.text == o; }
  bool is_word(const Token& t, std::string_view w) const {
    return t.t == Token::T::Word && t.text == w;
  }

  // Skips newlines where the grammar allows them, such as after `&&` or before `do`, reading
  // here-documents that are due on the way.
  std::expected<void, SyntaxError> linebreak() {
    while (true) {
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      if (t->t != Token::T::Newline) return {};
      if (auto c = consume(); !c) return c;
    }
  }

  std::expected<void, SyntaxError> expect_word(std::string_view w) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (!is_word(*t, w)) return unexpected(*t, w);
    return consume();
  }

  // --- grammar ---------------------------------------------------------------------------

  std::expected<NodePtr, SyntaxError> list(bool allow_empty) {
    // Reads commands up to a token that cannot continue the list and leaves it unread for the
    // caller. `kids` and `async` run in parallel: `a & b` gives async true, false. An error return
    // leaves depth_ raised, which does no harm because an error ends the whole parse.
    if (++depth_ > kMaxDepth) return Fail(SyntaxError{"commands nested too deeply", false});
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::List;
    node->line = line_;
    while (true) {
      if (auto l = linebreak(); !l) return std::unexpected(l.error());
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      if (t->t == Token::T::End || is_op(*t, ")") || is_op(*t, ";;") ||
          (t->t == Token::T::Word && closes_list(t->text)))
        break;
      auto a = and_or();
      if (!a) return a;
      node->kids.push_back(*a);
      node->async.push_back(false);
      t = peek();
      if (!t) return std::unexpected(t.error());
      if (is_op(*t, ";") || is_op(*t, "&")) {
        node->async.back() = t->text == "&";
        if (auto c = consume(); !c) return std::unexpected(c.error());
      } else if (t->t == Token::T::Newline) {
        // The depth test limits this to the outermost list. The newline is consumed before
        // stopping so that the line's here-documents are read as part of it.
        if (one_line_ && depth_ == 1) {
          if (auto c = consume(); !c) return std::unexpected(c.error());
          line_done_ = true;
          break;
        }
        // The newline stays unread; linebreak at the top of the loop takes it.
        continue;
      } else {
        break;
      }
      if (one_line_ && depth_ == 1) {
        // After `;` or `&` the line may end here.
        auto n = peek();
        if (!n) return std::unexpected(n.error());
        if (n->t == Token::T::Newline) {
          if (auto c = consume(); !c) return std::unexpected(c.error());
          line_done_ = true;
          break;
        }
      }
    }
    --depth_;
    // An empty list is fine at the top level, in `$()` and as a case branch, where it becomes a
    // null pointer. In a compound command's body, such as `( )`, it is an error.
    if (node->kids.empty()) {
      if (allow_empty) return NodePtr();
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      return unexpected(*t);
    }
    return node;
  }

  // Returns the bare pipeline when no operator follows. Otherwise the chain is kept flat, with
  // ops[n] standing between kids[n] and kids[n+1]: `a && b || c` has three kids and the ops `&`
  // and `|`.
  std::expected<NodePtr, SyntaxError> and_or() {
    auto first = pipeline();
    if (!first) return first;
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (!is_op(*t, "&&") && !is_op(*t, "||")) return first;
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::AndOr;
    node->kids.push_back(*first);
    while (is_op(*t, "&&") || is_op(*t, "||")) {
      node->ops.push_back(t->text[0]);
      if (auto c = consume(); !c) return std::unexpected(c.error());
      if (auto l = linebreak(); !l) return std::unexpected(l.error());
      auto p = pipeline();
      if (!p) return p;
      node->kids.push_back(*p);
      t = peek();
      if (!t) return std::unexpected(t.error());
    }
    return node;
  }

  // A lone command without `!` comes back without a Pipeline node around it; `! a` gets one with a
  // single kid. `!` is accepted at the start alone, so `a | ! b` is refused by command_inner.
  std::expected<NodePtr, SyntaxError> pipeline() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    bool bang = false;
    if (is_word(*t, "!")) {
      bang = true;
      if (auto c = consume(); !c) return std::unexpected(c.error());
    }
    auto first = command();
    if (!first) return first;
    t = peek();
    if (!t) return std::unexpected(t.error());
    if (!bang && !is_op(*t, "|")) return first;
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Pipeline;
    node->bang = bang;
    node->kids.push_back(*first);
    while (is_op(*t, "|")) {
      if (auto c = consume(); !c) return std::unexpected(c.error());
      if (auto l = linebreak(); !l) return std::unexpected(l.error());
      auto p = command();
      if (!p) return p;
      node->kids.push_back(*p);
      t = peek();
      if (!t) return std::unexpected(t.error());
    }
    return node;
  }

  static bool redirect_op(const Token& t) {
    if (t.t != Token::T::Op) return false;
    return t.text == "<" || t.text == ">" || t.text == ">>" || t.text == "<<" ||
           t.text == "<<-" || t.text == "<&" || t.text == ">&" || t.text == "<>" ||
           t.text == ">|";
  }

  // Reads an optional descriptor digit, the operator and its target. Callers must have seen a
  // descriptor digit or a redirection operator as the next token.
  std::expected<void, SyntaxError> redirect(std::vector<Redir>& out) {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    Redir r;
    int fd = -1;
    if (t->t == Token::T::IoNum) {
      fd = t->text[0] - '0';
      if (auto c = consume(); !c) return c;
      t = peek();
      if (!t) return std::unexpected(t.error());
    }
    // No check is needed after a digit: lex marks it as a descriptor just when `<` or `>` comes
    // right behind it.
    const std::string op = t->text;
    if (auto c = consume(); !c) return c;
    using Op = Redir::Op;
    r.op = op == "<"     ? Op::In
           : op == ">"   ? Op::Out
           : op == ">>"  ? Op::Append
           : op == ">|"  ? Op::Clobber
           : op == "<&"  ? Op::DupIn
           : op == ">&"  ? Op::DupOut
           : op == "<>"  ? Op::ReadWrite
                         : Op::Here;
    const bool input = op[0] == '<';
    // Without a digit, operators starting with `<` use descriptor 0 and those starting with `>`
    // use 1, so `<>f` opens on 0.
    r.fd = fd >= 0 ? fd : input ? 0 : 1;
    auto w = peek();
    if (!w) return std::unexpected(w.error());
    // A digit target is lexed as a descriptor when another redirection touches it: in `>&2>f` the
    // `2` is the target of `>&`.
    if (w->t != Token::T::Word && w->t != Token::T::IoNum) return unexpected(*w);
    r.target = w->text;
    if (auto c = consume(); !c) return c;
    // The delimiter is the target with quotes and backslashes removed, and any quoting at all sets
    // `quoted`: both `<<'EOF'` and `<<E\OF` look for the line `EOF`. Nothing in it is expanded.
    if (r.op == Op::Here) {
      r.here = std::make_shared<HereDoc>();
      std::string delim;
      bool quoted = false;
      for (std::size_t k = 0; k < r.target.size(); ++k) {
        char c = r.target[k];
        if (c == '\'' || c == '"') {
          quoted = true;
        } else if (c == '\\' && k + 1 < r.target.size()) {
          quoted = true;
          delim += r.target[++k];
        } else {
          delim += c;
        }
      }
      r.here->quoted = quoted;
      // The body cannot be read yet, since the rest of this line comes first, as in `cat <<E |
      // sort`.
      pending_.push_back({r.here, std::move(delim), op == "<<-"});
    }
    out.push_back(std::move(r));
    return {};
  }

  std::expected<void, SyntaxError> redirects(Node& node) {
    while (true) {
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      if (t->t != Token::T::IoNum && !redirect_op(*t)) return {};
      if (auto r = redirect(node.redirs); !r) return r;
    }
  }

  std::expected<NodePtr, SyntaxError> command() {
    // Wraps command_inner so that its many return paths share one place where the depth is lowered
    // again.
    if (++depth_ > kMaxDepth) return Fail(SyntaxError{"commands nested too deeply", false});
    auto r = command_inner();
    --depth_;
    return r;
  }

  std::expected<NodePtr, SyntaxError> command_inner() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    // Reserved words count just where a command may start, so `echo if` passes `if` as an
    // argument. `in` is let through as a command name, for example after `&&`; a word like `then`
    // here is an error.
    if (t->t == Token::T::Word && reserved(t->text) && t->text != "in") {
      if (t->text == "if" || t->text == "while" || t->text == "until" || t->text == "for" ||
          t->text == "case" || t->text == "{")
        return compound_with_redirects();
      return unexpected(*t);
    }
    if (is_op(*t, "(")) return compound_with_redirects();
    return simple();
  }

  std::expected<NodePtr, SyntaxError> compound_with_redirects() {
    auto c = compound();
    if (!c) return c;
    // The tree's pointers are to const nodes. Removing the const is sound because compound has
    // just created this node as mutable and nothing else holds it yet.
    auto node = std::const_pointer_cast<Node>(*c);
    if (auto r = redirects(*node); !r) return std::unexpected(r.error());
    return NodePtr(node);
  }

  // Words before the first command word that look like assignments go to `assigns`; later ones are
  // arguments, so `A=1 cmd B=2` has one assignment and two words. Redirections may stand anywhere
  // between them.
  std::expected<NodePtr, SyntaxError> simple() {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Simple;
    node->line = line_;
    while (true) {
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      if (t->t == Token::T::IoNum || redirect_op(*t)) {
        if (auto r = redirect(node->redirs); !r) return std::unexpected(r.error());
        continue;
      }
      if (t->t != Token::T::Word) break;
      if (node->words.empty() && assignment_name(t->text) > 0)
        node->assigns.push_back(t->text);
      else
        node->words.push_back(t->text);
      if (auto c = consume(); !c) return std::unexpected(c.error());
      // Makes `name (` a function definition only when that one word is everything read so far.
      // After `A=1 f` or `echo f`, a `(` ends the simple command and is refused further up.
      if (node->words.size() == 1 && node->assigns.empty() && node->redirs.empty()) {
        auto p = peek();
        if (!p) return std::unexpected(p.error());
        if (is_op(*p, "(")) return function(node->words[0]);
      }
    }
    // Nothing was read, so the token cannot start a command, as with the `;` in `a | ;`.
    if (node->words.empty() && node->assigns.empty() && node->redirs.empty()) {
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      return unexpected(*t);
    }
    return NodePtr(node);
  }

  // Called with the `(` still unread. The body may be any command, and redirections after a
  // compound body belong to that body's node rather than to the function's.
  std::expected<NodePtr, SyntaxError> function(std::string name) {
    if (auto c = consume(); !c) return std::unexpected(c.error());  // (
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    if (!is_op(*t, ")")) return unexpected(*t);
    if (auto c = consume(); !c) return std::unexpected(c.error());
    if (!is_name(name))
      return Fail(SyntaxError{"Syntax error: Bad function name", false});
    if (auto l = linebreak(); !l) return std::unexpected(l.error());
    auto body = command();
    if (!body) return body;
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Function;
    node->name = std::move(name);
    node->kids.push_back(*body);
    return NodePtr(node);
  }

  // The list inside a compound command; ending the text there says what would close it.
  std::expected<NodePtr, SyntaxError> body_list(std::string_view closer) {
    auto l = list(false);
    // The exact comparison keeps a message that already names a closer, so the innermost open
    // construct is the one reported.
    if (!l && l.error().incomplete && l.error().message == "Syntax error: end of file unexpected")
      return incomplete(l.error().message + " (expecting \"" + std::string(closer) + "\")");
    return l;
  }

  // Expects command_inner to have checked the opening token; whatever is not matched by the
  // branches below is taken as `case`.
  std::expected<NodePtr, SyntaxError> compound() {
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    auto node = std::make_shared<Node>();
    node->line = line_;
    const std::string kw = t->text;
    if (auto c = consume(); !c) return std::unexpected(c.error());
    auto add = [&](std::expected<NodePtr, SyntaxError> k) -> std::expected<void, SyntaxError> {
      if (!k) return std::unexpected(k.error());
      node->kids.push_back(*k);
      return {};
    };
    if (kw == "(") {
      node->kind = Node::Kind::Subshell;
      if (auto a = add(body_list(")")); !a) return std::unexpected(a.error());
      auto e = peek();
      if (!e) return std::unexpected(e.error());
      if (!is_op(*e, ")")) return unexpected(*e, ")");
      if (auto c = consume(); !c) return std::unexpected(c.error());
      return NodePtr(node);
    }
    if (kw == "{") {
      node->kind = Node::Kind::Group;
      if (auto a = add(body_list("}")); !a) return std::unexpected(a.error());
      // `}` is a word, not an operator, so it closes the group just where a command could start:
      // in `{ a }` it is an argument of `a`, and the group stays open.
      if (auto e = expect_word("}"); !e) return std::unexpected(e.error());
      return NodePtr(node);
    }
    if (kw == "if") {
      // Kids alternate condition and body, with the `else` body last. `if a; then b; elif c; then
      // d; else e; fi` gives a, b, c, d, e, so an odd count means there is an `else`.
      node->kind = Node::Kind::If;
      if (auto a = add(body_list("then")); !a) return std::unexpected(a.error());
      if (auto e = expect_word("then"); !e) return std::unexpected(e.error());
      if (auto a = add(body_list("fi")); !a) return std::unexpected(a.error());
      while (true) {
        auto n = peek();
        if (!n) return std::unexpected(n.error());
        if (is_word(*n, "elif")) {
          if (auto c = consume(); !c) return std::unexpected(c.error());
          if (auto a = add(body_list("then")); !a) return std::unexpected(a.error());
          if (auto e = expect_word("then"); !e) return std::unexpected(e.error());
          if (auto a = add(body_list("fi")); !a) return std::unexpected(a.error());
        } else if (is_word(*n, "else")) {
          if (auto c = consume(); !c) return std::unexpected(c.error());
          if (auto a = add(body_list("fi")); !a) return std::unexpected(a.error());
          if (auto e = expect_word("fi"); !e) return std::unexpected(e.error());
          return NodePtr(node);
        } else {
          if (auto e = expect_word("fi"); !e) return std::unexpected(e.error());
          return NodePtr(node);
        }
      }
    }
    if (kw == "while" || kw == "until") {
      // Two kids for both loops: the condition, then the body.
      node->kind = kw == "while" ? Node::Kind::While : Node::Kind::Until;
      if (auto a = add(body_list("do")); !a) return std::unexpected(a.error());
      if (auto e = expect_word("do"); !e) return std::unexpected(e.error());
      if (auto a = add(body_list("done")); !a) return std::unexpected(a.error());
      if (auto e = expect_word("done"); !e) return std::unexpected(e.error());
      return NodePtr(node);
    }
    if (kw == "for") {
      node->kind = Node::Kind::For;
      auto n = peek();
      if (!n) return std::unexpected(n.error());
      if (n->t != Token::T::Word) return unexpected(*n);
      if (!is_name(n->text)) return Fail(SyntaxError{"Syntax error: Bad for loop variable", false});
      node->name = n->text;
      if (auto c = consume(); !c) return std::unexpected(c.error());
      if (auto l = linebreak(); !l) return std::unexpected(l.error());
      n = peek();
      if (!n) return std::unexpected(n.error());
      if (is_word(*n, "in")) {
        // Tells `for x in; do` from `for x; do`, which both leave `words` empty.
        node->has_in = true;
        if (auto c = consume(); !c) return std::unexpected(c.error());
        while (true) {
          n = peek();
          if (!n) return std::unexpected(n.error());
          if (n->t != Token::T::Word) break;
          node->words.push_back(n->text);
          if (auto c = consume(); !c) return std::unexpected(c.error());
        }
        // The separator is required because `do` among the words is just another word: `for x in a
        // do` loops over `a` and `do`.
        if (is_op(*n, ";") || n->t == Token::T::Newline) {
          if (auto c = consume(); !c) return std::unexpected(c.error());
        } else {
          return unexpected(*n);
        }
      } else if (is_op(*n, ";")) {
        if (auto c = consume(); !c) return std::unexpected(c.error());
      }
      if (auto l = linebreak(); !l) return std::unexpected(l.error());
      if (auto e = expect_word("do"); !e) return std::unexpected(e.error());
      if (auto a = add(body_list("done")); !a) return std::unexpected(a.error());
      if (auto e = expect_word("done"); !e) return std::unexpected(e.error());
      return NodePtr(node);
    }
    // case
    node->kind = Node::Kind::Case;
    auto w = peek();
    if (!w) return std::unexpected(w.error());
    if (w->t != Token::T::Word) return unexpected(*w);
    node->word = w->text;
    if (auto c = consume(); !c) return std::unexpected(c.error());
    if (auto l = linebreak(); !l) return std::unexpected(l.error());
    if (auto e = expect_word("in"); !e) return std::unexpected(e.error());
    while (true) {
      if (auto l = linebreak(); !l) return std::unexpected(l.error());
      auto p = peek();
      if (!p) return std::unexpected(p.error());
      // Tested before a pattern is read, so a case without branches is valid, as is `esac` after a
      // final `;;`.
      if (is_word(*p, "esac")) {
        if (auto c = consume(); !c) return std::unexpected(c.error());
        return NodePtr(node);
      }
      CaseItem item;
      // The opening parenthesis is optional. After it `esac` is taken as a pattern, since the test
      // above has been passed.
      if (is_op(*p, "(")) {
        if (auto c = consume(); !c) return std::unexpected(c.error());
      }
      while (true) {
        p = peek();
        if (!p) return std::unexpected(p.error());
        if (p->t != Token::T::Word) return unexpected(*p);
        item.patterns.push_back(p->text);
        if (auto c = consume(); !c) return std::unexpected(c.error());
        p = peek();
        if (!p) return std::unexpected(p.error());
        if (is_op(*p, "|")) {
          if (auto c = consume(); !c) return std::unexpected(c.error());
          continue;
        }
        if (is_op(*p, ")")) break;
        return unexpected(*p, ")");
      }
      if (auto c = consume(); !c) return std::unexpected(c.error());
      // May be empty, which leaves the item's body null. The list stops at `;;` or `esac`, and the
      // last branch may leave out its `;;`.
      auto b = list(true);
      if (!b) return std::unexpected(b.error());
      item.body = *b;
      node->items.push_back(std::move(item));
      p = peek();
      if (!p) return std::unexpected(p.error());
      if (is_op(*p, ";;")) {
        if (auto c = consume(); !c) return std::unexpected(c.error());
      } else if (!is_word(*p, "esac")) {
        return unexpected(*p, ";;");
      }
    }
  }

  // A view: the text must outlive the parser.
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  // Accepts a here-document that the end of the text cuts off, instead of asking for more.
  bool lenient_ = false;
  bool one_line_ = false;
  bool line_done_ = false;
  // Starts at 1 wherever the parser starts, so for parse_line_at it counts from `pos` and not from
  // the top of the text.
  std::size_t line_ = 1;
  std::vector<Pending> pending_;
  Token cache_;
  bool cached_ = false;
  // The position cache_ was read at; peek lexes again when it differs from i_.
  std::size_t cached_at_ = 0;
};

}  // namespace

// `at` is the position after `$'`. A character after a backslash is skipped, so for `a\'b'` from 0
// the result is 5. Gives no value when the closing quote is absent.
std::optional<std::size_t> dollar_single_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '\'') {
      return i + 1;
    }
  }
  return std::nullopt;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values above U+10FFFF and surrogates have no valid UTF-8 form and become U+FFFD. For example,
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Takes the text between `$'` and the closing quote and resolves its escapes. Inside the switch,
// `continue` goes on with the outer loop and skips the append at its end, for escapes that have
// already been written out as they stand.
std::string decode_dollar_single(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash with nothing after it is kept as a character.
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    char e = body[++i];
    std::uint32_t value = 0;
    bool byte = false;  // \x and octal give a byte as it is, \u and \U a character
    switch (e) {
      case 'a': value = '\a'; byte = true; break;
      case 'b': value = '\b'; byte = true; break;
      case 'e': value = 0x1B; byte = true; break;
      case 'f': value = '\f'; byte = true; break;
      case 'n': value = '\n'; byte = true; break;
      case 'r': value = '\r'; byte = true; break;
      case 't': value = '\t'; byte = true; break;
      case 'v': value = '\v'; byte = true; break;
      case '\\':
      case '\'':
      case '"':
        value = static_cast<unsigned char>(e);
        byte = true;
        break;
      case 'c': {
        if (i + 1 >= body.size()) {
          out += "\\c";
          continue;
        }
        char x = body[++i];
        // `\c\\` is control-backslash, its backslash taken with it.
        if (x == '\\' && i + 1 < body.size() && body[i + 1] == '\\') ++i;
        // Keeps the low five bits, so `\cA` gives 1 (0x41 & 0x1F), and `\c?` is DEL.
        value = x == '?' ? 0x7F : static_cast<unsigned char>(x) & 0x1F;
        byte = true;
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        // The most digits taken: `\x414` is the byte 0x41 followed by the character `4`. Eight
        // digits still fit the 32-bit value.
        const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        std::size_t n = 0;
        while (n < most && i + 1 < body.size() && hex_digit(body[i + 1]) >= 0) {
          value = value * 16 + static_cast<std::uint32_t>(hex_digit(body[++i]));
          ++n;
        }
        // Without a digit it is no escape, so `\xg` stays as written.
        if (n == 0) {
          out += '\\';
          out += e;
          continue;
        }
        byte = e == 'x';
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          value = static_cast<std::uint32_t>(e - '0');
          // The first digit is already in value, so at most two more are read: `\101` is 65, an
          // `A`.
          for (int n = 1; n < 3 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++n)
            value = value * 8 + static_cast<std::uint32_t>(body[++i] - '0');
          // Three octal digits can exceed a byte: `\777` is 511 and becomes 255, while `\400`
          // becomes 0 and so ends the text.
          value &= 0xFF;
          byte = true;
          break;
        }
        // Not an escape: the backslash stays, as it is written.
        out += '\\';
        out += e;
        continue;
    }
    // A word cannot hold a NUL: the text ends there, as in other shells.
    if (value == 0) return out;
    if (byte)
      out += static_cast<char>(value);
    else
      append_utf8(out, value);
  }
  return out;
}

// `at` must be on a `$` or backquote within the text; the result is the position after that
// expansion. For a plain `$x` it is just after the `$`, so finding the end of the name is left to
// the caller.
std::expected<std::size_t, SyntaxError> expansion_end(std::string_view text, std::size_t at) {
  Parser p(text, at, 0, true);
  return p.part_end(at);
}

std::expected<std::pair<NodePtr, std::size_t>, SyntaxError> parse_line_at(std::string_view text,
                                                                         std::size_t pos) {
  // Looks at the whole text, so a NUL far beyond this line refuses it too.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(SyntaxError{"the line contains a NUL byte", false});
  Parser p(text, pos, 0, true);
  // The position returned is the `pos` for the next call. Blank lines before a command are skipped
  // with it, and a null tree means no command was left.
  return p.next_line();
}

// `open_here_docs` makes the parser lenient. Without it, a here-document that has no end is
// reported as incomplete, so a caller can read more lines and parse again.
std::expected<NodePtr, SyntaxError> parse_program(std::string_view text, bool open_here_docs) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(SyntaxError{"the line contains a NUL byte", false});
  Parser p(text, 0, 0, open_here_docs);
  return p.program();
}

}  // namespace balgin_shell
