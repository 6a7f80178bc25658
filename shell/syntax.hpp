#pragma once

// The command language as the shell runs it: lists, pipelines, compound commands, functions,
// redirections and here-documents. Words stay as written (quotes and all) until they run, since
// what they mean depends on the variables and files at that moment.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace balgin_shell {

struct HereDoc {
  std::string body;
  bool quoted = false;  // a quoted delimiter: the body is taken as it is, nothing expanded
};

struct Redir {
  enum class Op { In, Out, Append, Clobber, DupIn, DupOut, ReadWrite, Here };
  int fd = 1;
  Op op = Op::Out;
  std::string target;  // as written; for Here, the delimiter
  std::shared_ptr<HereDoc> here;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct CaseItem {
  std::vector<std::string> patterns;
  NodePtr body;  // null for an empty one
};

struct Node {
  enum class Kind {
    Simple,    // assigns, words, redirs
    Pipeline,  // kids; bang
    AndOr,     // kids, ops ('&' for &&, '|' for ||) between them
    List,      // kids, async per kid
    Subshell,  // kids[0]
    Group,     // kids[0]
    If,        // kids: cond, then, cond, then, ... [, else]
    While,     // kids: cond, body
    Until,
    For,       // name, words (when has_in), kids[0] body
    Case,      // word, items
    Function,  // name, kids[0] body
  };
  Kind kind = Kind::Simple;
  std::vector<std::string> assigns;
  std::vector<std::string> words;
  std::vector<Redir> redirs;
  std::vector<NodePtr> kids;
  std::vector<char> ops;
  std::vector<bool> async;
  std::vector<CaseItem> items;
  std::string name;
  std::string word;
  bool bang = false;
  bool has_in = false;
  std::size_t line = 1;
};

struct SyntaxError {
  std::string message;
  // The text ends before the command does (an open quote, `if` without `fi`, `|` at the end, a
  // here-document without its end): more lines would complete it.
  bool incomplete = false;
};

// The whole text to a list, or where it goes wrong. Null for a text with no commands.
// `open_here_docs`: a here-document left open runs to the end of the text, as in a script,
// instead of making the text incomplete.
std::expected<NodePtr, SyntaxError> parse_program(std::string_view text,
                                                  bool open_here_docs = false);

// The commands of the line of a script that starts at `pos` (leading blank lines skipped), and
// where the next line starts; null at the end of the text. A here-document left open runs to the
// end of the text. A script is run this way, a line at a time, as a shell reads one.
std::expected<std::pair<NodePtr, std::size_t>, SyntaxError> parse_line_at(std::string_view text,
                                                                         std::size_t pos);

// Where the expansion starting at `at` (a `$` or a backquote) ends, one past its last byte.
std::expected<std::size_t, SyntaxError> expansion_end(std::string_view text, std::size_t at);

// Where the $'...' quoting that starts at `at` (just past `$'`) ends, one past its closing quote;
// nothing when it is not closed.
std::optional<std::size_t> dollar_single_end(std::string_view text, std::size_t at);

// The text of a $'...' quoting (between its quotes) with its escapes replaced: \n \t \xHH, \ooo,
// \uHHHH, \UHHHHHHHH, \cX, \e, \a, \b, \f, \r, \v, \\, \', \". An escape that yields a
// NUL ends the text there.
std::string decode_dollar_single(std::string_view body);

// Whether the text is a NAME as a variable is named: a letter or '_', then letters, digits, '_'.
bool is_name(std::string_view s);

// The length of the assignment's NAME when the word is NAME=..., else 0.
std::size_t assignment_name(std::string_view word);

}  // namespace balgin_shell
