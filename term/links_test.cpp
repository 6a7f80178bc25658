#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "term/emulator.hpp"
#include "term/test_support.hpp"

namespace balgin_term {
namespace {

using testing::line_text;

// A row's links as "start-end uri" runs, end exclusive.
std::vector<std::string> runs(const Term& t, std::span<const Cell> cells) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < cells.size();) {
    std::size_t e = k + 1;
    while (e < cells.size() && cells[e].link == cells[k].link) ++e;
    if (cells[k].link != 0) {
      out.push_back(std::to_string(k) + "-" + std::to_string(e) + " " +
                    std::string(t.links.uri(cells[k].link)));
    }
    k = e;
  }
  return out;
}

std::string osc8(std::string_view uri, std::string_view params = "") {
  return "\x1b]8;" + std::string(params) + ";" + std::string(uri) + "\x1b\\";
}

TEST(TermLinks, Table) {
  const std::string long_uri = "http://x/" + std::string(LinkTable::kMaxUri - 9, 'a');
  const struct {
    std::string in;
    std::vector<std::string> row0;
  } rows[] = {
      {"a" + osc8("http://x/") + "bc" + osc8("") + "d", {"1-3 http://x/"}},
      // BEL ends the string as ST does; the parameters (an id) change nothing.
      {"\x1b]8;id=7;https://y/\x07xy\x1b]8;;\x07z", {"0-2 https://y/"}},
      // One link follows another without an end between them.
      {osc8("http://a/") + "a" + osc8("http://b/") + "b", {"0-1 http://a/", "1-2 http://b/"}},
      // The same address later on is the same link.
      {osc8("http://a/") + "a" + osc8("") + "-" + osc8("http://a/") + "a",
       {"0-1 http://a/", "2-3 http://a/"}},
      // SGR changes (a reset among them) leave the link on; erasing leaves no link behind.
      {osc8("http://a/") + "a\x1b[1;31mb\x1b[0mc\x1b[K", {"0-3 http://a/"}},
      {osc8("http://a/") + "abc\x1b[2D\x1b[K", {"0-1 http://a/"}},
      // A wide character's both halves belong to the link.
      {osc8("http://a/") + "\xe4\xb8\xad" + osc8("") + "x", {"0-2 http://a/"}},
      // Addresses the terminal cannot keep end the link instead of extending the last one.
      {osc8("http://a/") + "a" + osc8("http://b c/") + "b", {"0-1 http://a/"}},
      {osc8("http://a/") + "a" + osc8("http://\xc3\xa9/") + "b", {"0-1 http://a/"}},
      {osc8("http://a/") + "a" + osc8(long_uri + "a") + "b", {"0-1 http://a/"}},
      {osc8(long_uri) + "a", {"0-1 " + long_uri}},
      // Cut by the parser's limit: the end of the address is lost.
      {osc8("http://a/") + "a" + osc8("http://b/", std::string(kOscMax, 'p')) + "b",
       {"0-1 http://a/"}},
      // Without the second separator there is no address: the link ends as well.
      {osc8("http://a/") + "a\x1b]8;http://b/\x07" + "b", {"0-1 http://a/"}},
      // CAN cancels the string: nothing changes.
      {osc8("http://a/") + "a\x1b]8;;\x18" + "b", {"0-2 http://a/"}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    Emulator e(10, 2);
    e.feed(rows[i].in);
    EXPECT_EQ(runs(e.term, e.term.row_cells(0)), rows[i].row0) << "row " << i;
  }
}

TEST(TermLinks, SplitAnywhere) {
  const std::string in = "a" + osc8("http://x/", "id=1") + "b\xe4\xb8\xad" + osc8("") + "c";
  Emulator whole(10, 2);
  whole.feed(in);
  const std::vector<std::string> want = {"1-4 http://x/"};
  ASSERT_EQ(runs(whole.term, whole.term.row_cells(0)), want);
  for (std::size_t cut = 1; cut < in.size(); ++cut) {
    Emulator e(10, 2);
    e.feed(std::string_view(in).substr(0, cut));
    e.feed(std::string_view(in).substr(cut));
    EXPECT_EQ(runs(e.term, e.term.row_cells(0)), want) << "cut at " << cut;
  }
}

TEST(TermLinks, TravelWithTheText) {
  Emulator e(6, 2);
  e.feed(osc8("http://a/") + "abcdefgh" + osc8("") + "\r\nx\r\n");
  // Wrapped over two rows, both now in the scrollback.
  ASSERT_EQ(e.term.scrollback.size(), 2u);
  EXPECT_EQ(runs(e.term, e.term.scrollback.stored(0)), std::vector<std::string>{"0-6 http://a/"});
  EXPECT_EQ(runs(e.term, e.term.scrollback.stored(1)), std::vector<std::string>{"0-2 http://a/"});
  // Laid out anew at another width, the link stays on its characters.
  e.term.resize(10, 3);
  ASSERT_EQ(e.term.scrollback.size(), 0u);
  EXPECT_EQ(line_text(e.term.row_cells(0)), "abcdefgh");
  EXPECT_EQ(runs(e.term, e.term.row_cells(0)), std::vector<std::string>{"0-8 http://a/"});
  EXPECT_TRUE(runs(e.term, e.term.row_cells(1)).empty());
}

TEST(TermLinks, TableStaysBoundedAndFreesWhatNoCellHolds) {
  // A new address on every line: the lines the scrollback drops give their numbers back.
  Emulator e(20, 2);
  const std::size_t lines = LinkTable::kMaxLinks * 2;
  std::string in;
  for (std::size_t i = 0; i < lines; ++i) {
    in += osc8("http://h/" + std::to_string(i)) + "L" + osc8("") + "\r\n";
  }
  e.feed(in);
  EXPECT_LE(e.term.links.size(), LinkTable::kMaxLinks);
  const Scrollback& sb = e.term.scrollback;
  ASSERT_EQ(sb.size(), Term::kScrollbackLimit);
  // Every line kept still names its own address.
  for (std::size_t i = 0; i < sb.size(); ++i) {
    const std::size_t n = lines - 1 - sb.size() + i;  // the last line is still on the screen
    ASSERT_EQ(runs(e.term, sb.stored(i)),
              std::vector<std::string>{"0-1 http://h/" + std::to_string(n)})
        << "line " << i;
  }
}

TEST(TermLinks, FullTableRefusesNewLinksAndKeepsTheOld) {
  // More links on show than the table holds: one per cell of a big screen.
  Emulator e(100, 60);
  std::string in;
  for (std::size_t i = 0; i < LinkTable::kMaxLinks + 10; ++i) {
    in += osc8("http://h/" + std::to_string(i)) + "x";
  }
  in += osc8("");
  e.feed(in);
  EXPECT_EQ(e.term.links.size(), LinkTable::kMaxLinks);
  EXPECT_EQ(runs(e.term, e.term.row_cells(0))[0], "0-1 http://h/0");
  const unsigned last_row = (LinkTable::kMaxLinks - 1) / 100;
  const unsigned last_col = (LinkTable::kMaxLinks - 1) % 100;
  EXPECT_EQ(e.term.links.uri(e.term.row_cells(last_row)[last_col].link),
            "http://h/" + std::to_string(LinkTable::kMaxLinks - 1));
  // The ones past the limit print without a link.
  const unsigned col = LinkTable::kMaxLinks % 100;
  EXPECT_EQ(e.term.row_cells(LinkTable::kMaxLinks / 100)[col].link, 0);
  EXPECT_EQ(e.term.row_cells(LinkTable::kMaxLinks / 100)[col].c, U'x');
  // Once the screen is cleared the numbers come back, within a few dozen new links (the table
  // is not swept for each one).
  e.feed("\x1b[2J");
  EXPECT_EQ(e.term.screen.row(0)[0].link, 0);  // erased
  for (int i = 0; i < 100; ++i) e.feed(osc8("http://new/" + std::to_string(i)) + "n");
  const Cell& n = e.term.screen.row(e.term.screen.cursor_row)[e.term.screen.cursor_col - 1];
  EXPECT_EQ(e.term.links.uri(n.link), "http://new/99");
}

TEST(TermLinks, FullResetForgetsThem) {
  Emulator e(10, 2);
  e.feed(osc8("http://a/") +
         "a\x1b"
         "cb");
  EXPECT_EQ(e.term.links.size(), 0u);
  EXPECT_EQ(e.term.row_cells(0)[0].link, 0);
}

TEST(TermScrollback, TotalCountsEveryLineThatLeftTheScreen) {
  Emulator e(6, 2);
  const Scrollback& sb = e.term.scrollback;
  std::string text;
  for (int i = 0; i < 1500; ++i) text += std::to_string(i) + "\r\n";
  e.feed(text);
  EXPECT_EQ(sb.size(), Term::kScrollbackLimit);
  EXPECT_EQ(sb.total(), 1499u);  // the first line feed only moved the cursor down
  // The alternate screen keeps nothing and counts nothing.
  e.feed("\x1b[?1049h\r\n\r\n\r\n\x1b[?1049l");
  EXPECT_EQ(sb.total(), 1499u);
  // Growing the height brings lines back from the scrollback; the lines dropped before stay
  // counted, so the line numbers of the lines kept do not change.
  const std::uint64_t dropped = sb.total() - sb.size();
  e.term.resize(6, 4);
  EXPECT_EQ(sb.total() - sb.size(), dropped);
  EXPECT_EQ(sb.total(), 1497u);
  // A full reset drops them all, and the count goes on.
  e.feed(
      "\x1b"
      "c");
  EXPECT_EQ(sb.size(), 0u);
  EXPECT_EQ(sb.total(), 1497u);
  e.feed("a\r\nb\r\nc\r\nd\r\ne\r\n");
  EXPECT_EQ(sb.total(), 1499u);
}

}  // namespace
}  // namespace balgin_term
