#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace balgin_shell {

// One token of a command line. Words carry their text after quote removal.
struct Tok {
  enum class Kind { Word, Pipe, OrOr, Amp, AndAnd, Semi, Less, Great, DGreat };
  Kind kind = Kind::Word;
  std::string text;  // the word's text; empty for operators

  bool operator==(const Tok&) const = default;
};

struct Redirect {
  enum class Kind { Out, Append, In };
  Kind kind = Kind::Out;
  std::string target;

  bool operator==(const Redirect&) const = default;
};

struct SimpleCommand {
  std::vector<std::pair<std::string, std::string>> assigns;
  // Empty only for an assignment-only command.
  std::string program;
  std::vector<std::string> args;
  std::vector<Redirect> redirects;

  bool operator==(const SimpleCommand&) const = default;
};

// Never empty once parsed.
struct Pipeline {
  std::vector<SimpleCommand> commands;

  bool operator==(const Pipeline&) const = default;
};

enum class Sep { Seq = 0, And = 1, Or = 2, Background = 3 };

struct CommandList {
  std::vector<std::pair<Pipeline, Sep>> items;

  bool operator==(const CommandList&) const = default;
};

// The blanks that separate words: ASCII white space and the Unicode spaces (U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_space(char32_t c);

// The bytes that start an operator outside quotes: & ; < > |.
bool is_operator(char c);

// Whether a word (quotes already removed) is NAME=value, setting a variable for its command.
bool is_assignment(std::string_view w);

// Splits a line into tokens, removing quotes and escapes. Fails only on an unterminated quote.
std::expected<std::vector<Tok>, std::string> tokenize(std::string_view line);

struct Parser {
  std::vector<Tok> toks;
  std::size_t pos = 0;

  std::expected<SimpleCommand, std::string> parse_simple();
};

// The whole line to a command list, or the parser's message. Pure: reads no state or files.
std::expected<CommandList, std::string> parse(std::string_view line);

}  // namespace balgin_shell
