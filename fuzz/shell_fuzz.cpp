// The shell's lexer and parser under any typed or pasted line, and quote_word under any word.
//
// Properties: parsing (both the word lexer and the command language) never crashes; a parsed line written back with quote_word parses to the
// same tree; quote_word of any word (the whole input, or each NUL-separated piece) reads back
// as exactly that one word, also as a program with its arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "shell/parse.hpp"
#include "shell/syntax.hpp"
#include "shell/quote.hpp"

namespace {

using balgin_fuzz::check;
using namespace balgin_shell;

std::string write_back(const CommandList& list) {
  std::string out;
  for (const auto& [pipe, sep] : list.items) {
    for (std::size_t i = 0; i < pipe.commands.size(); ++i) {
      const SimpleCommand& cmd = pipe.commands[i];
      if (i > 0) out += " | ";
      for (const auto& [name, value] : cmd.assigns) out += name + "=" + quote_word(value) + " ";
      // An assignment-only command has an empty program, and so has `A=1 ''`: the same tree.
      // With a redirection there was a program: assignments alone take none.
      if (cmd.assigns.empty() || !cmd.program.empty() || !cmd.args.empty() ||
          !cmd.redirects.empty())
        out += quote_word(cmd.program);
      for (const auto& a : cmd.args) out += " " + quote_word(a);
      for (const auto& r : cmd.redirects) {
        out += r.kind == Redirect::Kind::In    ? " < "
               : r.kind == Redirect::Kind::Out ? " > "
                                               : " >> ";
        out += quote_word(r.target);
      }
    }
    out += sep == Sep::And          ? " && "
           : sep == Sep::Or         ? " || "
           : sep == Sep::Background ? " & "
                                    : " ; ";
  }
  return out;
}

// Whether the shell reads the word, standing first, as an assignment (NAME=value).
bool assignment_shaped(const std::string& w) {
  const auto alone = parse(quote_word(w));
  return alone && alone->items.size() == 1 && !alone->items[0].first.commands[0].assigns.empty();
}

void check_word(std::string_view word) {
  const std::string quoted = quote_word(word);
  const auto toks = tokenize(quoted);
  check(toks.has_value() && toks->size() == 1 && (*toks)[0].kind == Tok::Kind::Word &&
            (*toks)[0].text == word,
        "quote_word does not read back as the word");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const auto parsed = parse(line);
  if (parsed) {
    for (const auto& [pipe, sep] : parsed->items) check(!pipe.commands.empty(), "empty pipeline");
    const std::string again = write_back(*parsed);
    const auto reparsed = parse(again);
    check(reparsed.has_value() && *reparsed == *parsed,
          "a parsed line written back parses differently");
  }

  // The command language: any text gives a tree or an error, and text that parses as a whole
  // script also parses with a here-document left open allowed.
  const auto tree = parse_program(line);
  const auto script = parse_program(line, true);
  if (tree) check(script.has_value(), "a line that parses fails as a script");
  // Allowing an open here-document finishes text, never mends a mistake.
  if (!tree && !tree.error().incomplete) check(!script.has_value(), "a wrong line parses as a script");

  // The shell refuses a line holding a NUL (a program would see only the text before it), so
  // no word has one; the pieces between NULs are the words.
  if (line.find('\0') == std::string_view::npos) check_word(line);
  std::vector<std::string> words;
  for (std::size_t start = 0;;) {
    const std::size_t end = line.find('\0', start);
    words.emplace_back(line.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const auto& w : words) check_word(w);
  // A program word shaped like an assignment (NAME=value) reads back as an assignment, quoted
  // or not; no program the shell starts has such a name, so the round trip asks only for the
  // others.
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (!assignment_shaped(words[0])) {
    const auto cmd = parse(quote_command(words[0], args));
    check(cmd.has_value() && cmd->items.size() == 1 && cmd->items[0].first.commands.size() == 1 &&
              cmd->items[0].first.commands[0].program == words[0] &&
              cmd->items[0].first.commands[0].args == args &&
              cmd->items[0].first.commands[0].assigns.empty() &&
              cmd->items[0].first.commands[0].redirects.empty(),
          "quote_command does not read back as the program and its arguments");
  }
  return 0;
}
