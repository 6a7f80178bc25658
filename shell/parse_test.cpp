/*
 * Runs command lines through parse() and compares either the resulting tree, drawn as a short
 * string, or the error message. One table holds the lines, and each row becomes a test of its own
 * through the parameterized fixture. A separate test calls tokenize() directly and checks token
 * kinds alone. Error texts are compared exactly, so rewording a message in the parser means
 * changing its rows here.
 */
#include "shell/parse.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace balgin_shell {
namespace {

using namespace std::string_view_literals;

// Compact picture of a tree: {assign}(program)[arg]<in>out>>append, "|" between commands,
// and each pipeline followed by its separator (; && || &).
std::string show(const CommandList& list) {
  // The picture groups parts by type, not by their place in the line: `A=1 >out B=2 cmd x` shows
  // both assignments first and the redirection last. Words are not escaped, so an argument holding
  // `][` would look like two arguments; choose row texts that stay unambiguous.
  std::string s;
  for (const auto& [pipe, sep] : list.items) {
    for (std::size_t i = 0; i < pipe.commands.size(); ++i) {
      const auto& c = pipe.commands[i];
      if (i) s += '|';
      for (const auto& [k, v] : c.assigns) s += "{" + k + "=" + v + "}";
      s += "(" + c.program + ")";
      for (const auto& a : c.args) s += "[" + a + "]";
      for (const auto& r : c.redirects)
        s += (r.kind == Redirect::Kind::In    ? "<"
              : r.kind == Redirect::Kind::Out ? ">"
                                              : ">>") +
             r.target;
    }
    // Indexed by the numeric value of Sep, so the order here must follow the enum: Background is 3
    // and gives `&`.
    static const char* kSep[] = {";", "&&", "||", "&"};
    // The last pipeline gets a separator too. A line with none ends as Seq, so `ls` and `ls;` both
    // show as `(ls);`.
    s += kSep[static_cast<int>(sep)];
  }
  return s;
}

// Each row sets one of `tree` and `error` and leaves the other null; a non-null `error` makes the
// test expect a failure. `line` is a string_view so that it can carry NUL bytes.
struct Row {
  std::string_view line;
  const char* tree;   // expected picture, when the line parses
  const char* error;  // expected message, when it does not
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.line;
}

class ParseTable : public ::testing::TestWithParam<Row> {};

TEST_P(ParseTable, LineGivesTreeOrError) {
  const Row& row = GetParam();
  auto got = parse(row.line);
  if (row.error) {
    // The assertion must come before `got.error()`, which may be called only when there is no
    // value. The streamed `*got` is evaluated only if the assertion fails, when a value does
    // exist.
    ASSERT_FALSE(got.has_value()) << "parsed as " << show(*got);
    EXPECT_EQ(got.error(), row.error);
  } else {
    // Stops the test on a parse error, so that the next line never dereferences a result without a
    // value.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(show(*got), row.tree);
  }
}

// Rows with a NUL need the `sv` suffix, since a plain literal would be cut at the first NUL when
// converted. A hex escape swallows every hex digit after it, so the byte rows go on with `z`,
// which is not one. `; echo 'abc` pins the order of errors: the quote is reported, not the leading
// `;`. Likewise `echo 'x\0` reports the NUL ahead of the open quote.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTable,
    ::testing::Values(
        // Blank lines.
        Row{"", "", nullptr}, Row{"   \t  ", "", nullptr},
        Row{"\u00a0\u3000\u2003\u0085", "", nullptr},
        // Plain commands, lists and separators.
        Row{"ls -l", "(ls)[-l];", nullptr}, Row{"ls;", "(ls);", nullptr},
        Row{"ls &&", "(ls)&&", nullptr}, Row{"sleep 5 &", "(sleep)[5]&", nullptr},
        Row{"a&&b>>c", "(a)&&(b)>>c;", nullptr},
        Row{"a || b ; c & d", "(a)||(b);(c)&(d);", nullptr},
        Row{"ls -l | wc -l", "(ls)[-l]|(wc)[-l];", nullptr},
        Row{"a|b|c&&d", "(a)|(b)|(c)&&(d);", nullptr}, Row{"ls\u3000-l", "(ls)[-l];", nullptr},
        // Redirections.
        Row{"ls 2>err", "(ls)[2]>err;", nullptr}, Row{"sort <a >b >>c", "(sort)<a>b>>c;", nullptr},
        Row{">out ls", "(ls)>out;", nullptr},
        Row{"cat << x", nullptr, "expected a filename after a redirection"},
        // Assignments.
        Row{"A=1", "{A=1}();", nullptr}, Row{"A=1 B= C=x=y", "{A=1}{B=}{C=x=y}();", nullptr},
        Row{"A=1 >out B=2 cmd x", "{A=1}{B=2}(cmd)[x]>out;", nullptr},
        Row{"env A=1", "(env)[A=1];", nullptr}, Row{"1A=x", "(1A=x);", nullptr},
        Row{"=x", "(=x);", nullptr}, Row{"_a9=1 x", "{_a9=1}(x);", nullptr},
        Row{"\"A\"=1 x", "{A=1}(x);", nullptr}, Row{"A=\"1 2\" x", "{A=1 2}(x);", nullptr},
        Row{"a-b=1", "(a-b=1);", nullptr},
        // No expansion of any kind.
        Row{"echo $HOME ~ *.txt", "(echo)[$HOME][~][*.txt];", nullptr},
        Row{"echo a #b", "(echo)[a][#b];", nullptr},
        // Quotes and escapes.
        Row{"echo 'it'\\''s'", "(echo)[it's];", nullptr},
        Row{"echo a\"b c\"d", "(echo)[ab cd];", nullptr},
        Row{"echo '' \"\"", "(echo)[][];", nullptr}, Row{"echo \\", "(echo)[];", nullptr},
        Row{"echo \"\\$x\" \"\\n\" \\n", "(echo)[$x][\\n][n];", nullptr},
        Row{"echo \"a\\\"b\" \"\\\\\" \"\\`\"", "(echo)[a\"b][\\][`];", nullptr},
        Row{"echo 'a\\b\"c'", "(echo)[a\\b\"c];", nullptr},
        Row{"echo \"a;b|c&d<e>f\"", "(echo)[a;b|c&d<e>f];", nullptr},
        Row{"echo a\\ b\\;c\\|", "(echo)[a b;c|];", nullptr},
        Row{"echo \\\u00e9t\u00e9", "(echo)[\u00e9t\u00e9];", nullptr},
        Row{"echo caf\u00e9\u00a0x", "(echo)[caf\u00e9][x];", nullptr},
        // Bytes that only imitate a blank are kept in the word, unchanged: overlong forms of
        // U+0020 and U+00A0, a surrogate, a cut-off U+3000.
        Row{"echo a\xC0\xA0z", "(echo)[a\xC0\xA0z];", nullptr},
        Row{"echo a\xE0\x80\xA0z", "(echo)[a\xE0\x80\xA0z];", nullptr},
        Row{"echo a\xE0\x82\xA0z", "(echo)[a\xE0\x82\xA0z];", nullptr},
        Row{"echo a\xED\xA0\x80z", "(echo)[a\xED\xA0\x80z];", nullptr},
        Row{"echo a\xE3\x80", "(echo)[a\xE3\x80];", nullptr},
        Row{"echo \\\xC0\xA0", "(echo)[\xC0\xA0];", nullptr},
        // Errors.
        Row{"; ls", nullptr, "expected a command"}, Row{"ls ;; pwd", nullptr, "expected a command"},
        Row{"| wc", nullptr, "expected a command"}, Row{"ls |", nullptr, "expected a command"},
        Row{"ls && && pwd", nullptr, "expected a command"},
        Row{"a|&b", nullptr, "expected a command"}, Row{"> out", nullptr, "expected a command"},
        Row{"A=1 > out", nullptr, "expected a command"},
        Row{"cat <", nullptr, "expected a filename after a redirection"},
        Row{"ls > | wc", nullptr, "expected a filename after a redirection"},
        Row{"ls 2>&1", nullptr, "expected a filename after a redirection"},
        Row{"echo 'abc", nullptr, "unterminated single quote"},
        Row{"; echo 'abc", nullptr, "unterminated single quote"},
        Row{"echo \"abc\\\"", nullptr, "unterminated double quote"},
        Row{"echo \"abc\\", nullptr, "unterminated double quote"},
        Row{"| echo \"x", nullptr, "unterminated double quote"},
        // A program reads its words only up to a NUL, so no word may hold one.
        Row{"rm\0 /tmp/x; true"sv, nullptr, "the line contains a NUL byte"},
        Row{"echo 'a\0b'"sv, nullptr, "the line contains a NUL byte"},
        Row{"echo \\\0"sv, nullptr, "the line contains a NUL byte"},
        Row{"\0"sv, nullptr, "the line contains a NUL byte"},
        Row{"echo 'x\0"sv, nullptr, "the line contains a NUL byte"}));

// Nine one-letter words surround the eight operators, each used once, so a two-byte operator read
// as two single ones would change the list of kinds.
TEST(Tokenize, OperatorsNeedNoBlanks) {
  using K = Tok::Kind;
  auto toks = tokenize("a&&b>>c||d|e&f;g<h>i");
  ASSERT_TRUE(toks);
  std::vector<K> kinds;
  // Only kinds are compared; the text of words is covered by the table above.
  for (const auto& t : *toks) kinds.push_back(t.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Word, K::AndAnd, K::Word, K::DGreat, K::Word, K::OrOr,
                                   K::Word, K::Pipe, K::Word, K::Amp, K::Word, K::Semi, K::Word,
                                   K::Less, K::Word, K::Great, K::Word}));
}

}  // namespace
}  // namespace balgin_shell
