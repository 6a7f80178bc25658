/*
 * Feeds short program outputs to an emulator, runs compiled queries over its terminal and compares
 * the matched cells with exact coordinates. The first test is a table worked through by one
 * helper; the next two pin down the match limit and the refusals, both of bad patterns and of a
 * costly expression. The last goes through the bridge, so it also covers how arguments are read
 * from JSON and how rows and errors are worded in the answer.
 */
#include "desktop/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/bridge.hpp"
#include "desktop/test_support.hpp"
#include "term/emulator.hpp"

namespace balgin_desktop {
namespace {

using balgin_term::Emulator;
using M = SearchMatch;

// A match is written {start row, start column, end row, end column}, with the end inclusive. The
// query's members are pattern, regex and case_sensitive in that order, so {"hello", false, true}
// is a literal whose case counts.
struct Case {
  const char* name;
  unsigned cols;
  unsigned rows;
  std::string text;
  SearchQuery query;
  std::vector<M> matches;
};

// A failed compile or run is recorded and yields an empty list, so the remaining rows of the table
// still run.
std::vector<M> found(const Case& c, std::size_t max = kMaxSearchMatches) {
  Emulator e(c.cols, c.rows);
  e.feed(c.text);
  auto searcher = Searcher::compile(c.query);
  // The streamed operands are evaluated only when the expectation fails, so error() is not read
  // from a searcher that compiled.
  EXPECT_TRUE(searcher) << c.name << ": " << searcher.error();
  if (!searcher) return {};
  auto result = searcher->run(e.term, max);
  EXPECT_TRUE(result) << c.name << ": " << result.error();
  return result ? result->matches : std::vector<M>{};
}

TEST(Search, FindsTextOnTheScreenAndInTheScrollback) {
  // Rows count from the oldest line. At 4 columns "abcdefg" lies as "abcd" and "efg", so "cdef"
  // runs from row 0, column 2 to row 1, column 1. At 5 columns a wide character after "abcd" does
  // not fit in column 4 and takes columns 0 and 1 of row 1, which puts "x" in column 2. Four lines
  // on a 2-row screen leave two in the scrollback: "two" stays row 1 and "three", the screen's
  // first, is row 2.
  const Case cases[] = {
      {"plain, ignoring case",
       10,
       3,
       "Hello\r\nhELLo you",
       {"hello"},
       {{0, 0, 0, 4}, {1, 0, 1, 4}}},
      {"case kept when asked", 10, 3, "Hello\r\nhello", {"hello", false, true}, {{1, 0, 1, 4}}},
      {"a literal is not an expression", 10, 3, "a.c abc", {"a.c"}, {{0, 0, 0, 2}}},
      {"an expression", 12, 3, "a.c abc a1c", {"a[0-9]c", true}, {{0, 8, 0, 10}}},
      {"every match on a line, none overlapping",
       10,
       2,
       "aaaa",
       {"aa"},
       {{0, 0, 0, 1}, {0, 2, 0, 3}}},
      {"across a wrapped row", 4, 3, "abcdefg", {"cdef"}, {{0, 2, 1, 1}}},
      {"not across a line break", 4, 3, "abcd\r\nefg", {"cde"}, {}},
      {"a wide character is one, its cells both covered",
       10,
       2,
       "a\u4e2d\u6587b",
       {"\u6587b"},
       {{0, 3, 0, 5}}},
      {"a wide character pushed to the next row",
       5,
       3,
       "abcd\u4e2dx",
       {"d\u4e2dx", true},
       {{0, 3, 1, 2}}},
      {"the blank a wide character leaves is not text", 5, 3, "abcd\u4e2d", {"d \u4e2d"}, {}},
      {"case folded beyond ASCII",
       12,
       2,
       "\u00c9t\u00c9 \u00e9t\u00e9",
       {"\u00e9t\u00e9"},
       {{0, 0, 0, 2}, {0, 4, 0, 6}}},
      {"scrolled-off lines keep their numbers",
       6,
       2,
       "one\r\ntwo\r\nthree\r\nfour",
       {"t"},
       {{1, 0, 1, 0}, {2, 0, 2, 0}}},
      {"trailing blanks are no text", 10, 2, "ab   ", {"b +$", true}, {}},
      {"an empty match marks nothing", 10, 2, "abc", {"x*", true}, {}},
      {"an expression anchored per line",
       10,
       3,
       "ab\r\nab",
       {"^a", true},
       {{0, 0, 0, 0}, {1, 0, 1, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c), c.matches) << c.name;
}

TEST(Search, StopsAtTheMatchesAskedFor) {
  Emulator e(10, 2);
  e.feed("xxxxx");
  auto searcher = Searcher::compile({"x"});
  ASSERT_TRUE(searcher);
  auto result = searcher->run(e.term, 3);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->matches.size(), 3u);
  EXPECT_TRUE(result->truncated);
  // Exactly as many matches as allowed is not a truncation: the flag is set only when one more is
  // found after the list is full.
  result = searcher->run(e.term, 5);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->truncated);
}

TEST(Search, ThePatternIsChecked) {
  struct Bad {
    SearchQuery query;
    std::string error;
  };
  // Offset 3 is the end of "a(b", where the parenthesis was still awaited; 1025 bytes is one over
  // the limit.
  const Bad cases[] = {
      {{""}, "nothing to search for"},
      {{"a(b", true}, "invalid regular expression: missing closing parenthesis at offset 3"},
      {{"\xff"}, "the pattern is not UTF-8 text"},
      {{std::string(1025, 'a')}, "the pattern is longer than 1024 bytes"},
  };
  for (const Bad& c : cases) {
    auto searcher = Searcher::compile(c.query);
    ASSERT_FALSE(searcher) << c.query.pattern;
    EXPECT_EQ(searcher.error(), c.error);
  }
  // Catastrophic backtracking gives up with a message instead of hanging.
  Emulator e(200, 2);
  // Sixty letters split into ones and twos in over a trillion ways, and with no digit to end on
  // the expression would try them all, far past the limit of a million steps.
  e.feed(std::string(60, 'a'));
  auto costly = Searcher::compile({"(\\w|\\w\\w)+\\d", true});
  ASSERT_TRUE(costly);
  auto result = costly->run(e.term, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the expression takes too long to search with");
}

// The callback fills a local variable, so this suits only commands that answer before handle
// returns; otherwise the result reads "no answer".
std::string call(Bridge& bridge, std::string_view cmd, const Json& args) {
  std::optional<Answer> answer;
  bridge.handle(cmd, args, nullptr, [&](Answer a) { answer = std::move(a); });
  if (!answer) return "no answer";
  return *answer ? "ok " + **answer : "error " + answer->error();
}

TEST(Search, TheBridgeAnswersRowsAsTheSnapshotsNumberThem) {
  TempDir dir;
  Bridge bridge(dir.path() / "policy.json");
  ASSERT_TRUE(call(bridge, "term_open", {{"cols", 10}, {"rows", 2}}).starts_with("ok "));
  ASSERT_TRUE(
      call(bridge, "term_feed", {{"data", "Apple\r\nbanana\r\napple pie"}}).starts_with("ok "));
  // Three lines on two rows push "Apple" into the scrollback as row 0, so the screen starts at row
  // 1 and "apple pie" is row 2.
  EXPECT_EQ(
      call(bridge, "term_search", {{"pattern", "apple"}}),
      R"(ok {"matches":[[0,0,0,4],[2,0,2,4]],"truncated":false,"first_row":0,"screen_row":1})");
  EXPECT_EQ(call(bridge, "term_search", {{"pattern", "apple"}, {"caseSensitive", true}}),
            R"(ok {"matches":[[2,0,2,4]],"truncated":false,"first_row":0,"screen_row":1})");
  EXPECT_EQ(
      call(bridge, "term_search", {{"pattern", "a.p"}, {"regex", true}}),
      R"(ok {"matches":[[0,0,0,2],[2,0,2,2]],"truncated":false,"first_row":0,"screen_row":1})");
  // A pattern that does not compile is reported under the command's name, while a wrong type or a
  // missing key is refused earlier as invalid arguments.
  EXPECT_EQ(call(bridge, "term_search", {{"pattern", "("}, {"regex", true}}),
            "error term_search: invalid regular expression: missing closing parenthesis at "
            "offset 1");
  EXPECT_EQ(call(bridge, "term_search", {{"pattern", "a"}, {"regex", "yes"}}),
            "error invalid arguments for command term_search: \"regex\" must be true or false");
  EXPECT_EQ(call(bridge, "term_search", Json::object()),
            "error invalid arguments for command term_search: missing key \"pattern\"");
}

}  // namespace
}  // namespace balgin_desktop
