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

// Whatever the words, parsing the quoted command gives them back one for one: an approved or
// resolved command cannot turn into different words on its way back through the shell.
TEST(QuoteWord, RoundTripsThroughTheParser) {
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
    std::vector<std::string> args = {w, "x", w};
    auto line = quote_command("prog", args);
    auto list = parse(line);
    ASSERT_TRUE(list.has_value()) << line << ": " << list.error();
    ASSERT_EQ(list->items.size(), 1u) << line;
    const auto& cmds = list->items[0].first.commands;
    ASSERT_EQ(cmds.size(), 1u) << line;
    EXPECT_TRUE(cmds[0].assigns.empty()) << line;
    EXPECT_TRUE(cmds[0].redirects.empty()) << line;
    EXPECT_EQ(cmds[0].program, "prog") << line;
    EXPECT_EQ(cmds[0].args, args) << line;
  }
}

}  // namespace
}  // namespace balgin_shell
