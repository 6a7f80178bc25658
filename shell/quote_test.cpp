/*
 * Checks the two renderings of a word: the one this shell parses back and the one shown to a
 * person before approval. The first two tests compare results with literal tables. The last one
 * closes the loop: it builds a command line with quote_command, hands it to parse and compares the
 * parsed words with the ones it started from. The tests share no state and can run in any order.
 */
#include "shell/quote.hpp"

#include <gtest/gtest.h>

#include "shell/parse.hpp"

namespace balgin_shell {
namespace {

struct QuoteRow {
  const char* word;
  const char* quoted;
};

TEST(QuoteWord, BareOrSingleQuoted) {
  // The empty word needs '' or it would vanish from the command. A single quote cannot stand
  // inside single quotes, so it's closes the quote, adds \' and opens a new one: 'it' then \' then
  // 's'. A lone quote leaves an empty pair on each side. Non-ASCII text is quoted as well.
  const QuoteRow rows[] = {
      {"ls", "ls"},
      {"-la", "-la"},
      {"a_b@c%d+e=f:g,h./i-j", "a_b@c%d+e=f:g,h./i-j"},
      {"", "''"},
      {"my file", "'my file'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"a;b", "'a;b'"},
      {"$HOME", "'$HOME'"},
      {"~", "'~'"},
      {"*", "'*'"},
      {"caf\u00e9", "'caf\u00e9'"},
  };
  for (const auto& r : rows) EXPECT_EQ(quote_word(r.word), r.quoted) << r.word;
}

TEST(ShowWord, HiddenCharactersAreShownAsEscapes) {
  struct Row {
    std::string_view word;
    const char* shown;
  };
  // Some literals are split because \x takes every hex digit after it: "\x1fb" would be one
  // escape, not U+001F followed by b. The row "\\x1f" holds four visible characters and stays in
  // plain single quotes, which tells it apart from a real U+001F. A decoded character such as
  // U+009B is shown by its code point, a byte outside UTF-8 such as FF by its value.
  const Row rows[] = {
      // Nothing hidden: as quote_word has it.
      {"ls", "ls"},
      {"my file", "'my file'"},
      {"caf\u00e9", "'caf\u00e9'"},
      {"\\x1f", "'\\x1f'"},
      // The character that let "rm a b" pass for "rm 'a<U+001F>b'".
      {"a\x1f"
       "b",
       "$'a\\x1fb'"},
      {"\x01", "$'\\x01'"},
      {"new\nline\ttab\rcr", "$'new\\nline\\ttab\\rcr'"},
      {"del\x7f", "$'del\\x7f'"},
      {"esc\x1b[31m", "$'esc\\x1b[31m'"},
      {"csi\u009b"
       "31m",
       "$'csi\\u009b31m'"},
      {"zero\u200bwidth", "$'zero\\u200bwidth'"},
      {"rtl\u202eoverride", "$'rtl\\u202eoverride'"},
      {"bom\ufeff", "$'bom\\ufeff'"},
      {"soft\u00adhyphen", "$'soft\\u00adhyphen'"},
      {"bad\xff"
       "byte",
       "$'bad\\xffbyte'"},
      // Inside $'...' a quote and a backslash need their own escapes.
      {"it's\x1f\\", "$'it\\'s\\x1f\\\\'"},
      {"caf\u00e9\x1f", "$'caf\u00e9\\x1f'"},
  };
  // PrintToString escapes the word, so a failure message makes the hidden character visible too.
  for (const auto& r : rows)
    EXPECT_EQ(show_word(r.word), r.shown) << testing::PrintToString(std::string(r.word));
  // The form is chosen for each word separately: the program stays bare, the first argument needs
  // escapes, and the second holds only a blank and keeps its single quotes.
  EXPECT_EQ(show_command("rm", {"a\x1f"
                                "b",
                                "c d"}),
            "rm $'a\\x1fb' 'c d'");
}

// Whatever the words, parsing the quoted command gives them back one for one: an approved or
// resolved command cannot turn into different words on its way back through the shell.
TEST(QuoteWord, RoundTripsThroughTheParser) {
  // Each entry would change meaning if left bare: blanks split it, # starts a comment, 2>&1
  // becomes a redirect, and the empty word disappears. The Unicode blanks must stay inside their
  // word too.
  const std::vector<std::string> awkward = {"plain",
                                            "my file",
                                            "two  blanks",
                                            "tab\there",
                                            "new\nline",
                                            "it's",
                                            "'",
                                            "''",
                                            "\"",
                                            "a\"b'c",
                                            "back\\slash",
                                            "\\",
                                            "trailing\\",
                                            ";",
                                            "a;rm -rf ~",
                                            "|",
                                            "||",
                                            "&",
                                            "&&",
                                            "<",
                                            ">",
                                            ">>",
                                            "2>&1",
                                            "",
                                            "$HOME",
                                            "${x}",
                                            "`id`",
                                            "$(id)",
                                            "~",
                                            "*.txt",
                                            "[a]",
                                            "#",
                                            "caf\u00e9",
                                            "\u65e5\u672c\u8a9e",
                                            "nb\u00a0sp",
                                            "em\u2003space",
                                            "\u3000",
                                            "A=1",
                                            "-n",
                                            "--",
                                            "é'\"\\;",
                                            "\x01\x1f",
                                            "emoji \U0001F600"};
  for (const auto& w : awkward) {
    // The word stands both before another word and at the end of the line, so one that swallows
    // its neighbour or gets lost at the end is noticed. For the empty word, three arguments must
    // still come back.
    std::vector<std::string> args = {w, "x", w};
    auto line = quote_command("prog", args);
    auto list = parse(line);
    // This has to stop the test, as the lines below dereference the result. The error is read only
    // when the assertion fails, which is when there is one.
    ASSERT_TRUE(list.has_value()) << line << ": " << list.error();
    // An operator that escaped its quotes would split the line. The count is also checked before
    // the first element is used, here and for the commands.
    ASSERT_EQ(list->items.size(), 1u) << line;
    const auto& cmds = list->items[0].first.commands;
    ASSERT_EQ(cmds.size(), 1u) << line;
    // A word such as A=1 or >> must stay an argument and not be taken out as an assignment or a
    // redirect.
    EXPECT_TRUE(cmds[0].assigns.empty()) << line;
    EXPECT_TRUE(cmds[0].redirects.empty()) << line;
    EXPECT_EQ(cmds[0].program, "prog") << line;
    EXPECT_EQ(cmds[0].args, args) << line;
  }
}

}  // namespace
}  // namespace balgin_shell
