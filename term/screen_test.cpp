#include "term/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/test_support.hpp"

namespace balgin_term {
namespace {

using testing::line_text;
using testing::lines;
using Lines = std::vector<std::string>;

Cell pen_with_bg(Color bg) {
  Cell pen;
  pen.bg = bg;
  pen.bold = true;
  pen.fg = Color::indexed(1);
  return pen;
}

void print_all(Screen& s, std::u32string_view text, const Cell& pen = {}) {
  for (char32_t c : text) testing::print(s, c, pen);
}

void expect_invariants(const Screen& s) {
  EXPECT_LT(s.cursor_row, s.rows());
  EXPECT_LT(s.cursor_col, s.cols());
  EXPECT_TRUE(!s.wrap_pending || s.cursor_col == s.cols() - 1);
  EXPECT_LE(s.scroll_top(), s.scroll_bottom());
  EXPECT_LT(s.scroll_bottom(), s.rows());
}

TEST(Screen, NewScreenIsBlank) {
  const Screen s(4, 2);
  EXPECT_EQ(s.cols(), 4u);
  EXPECT_EQ(s.rows(), 2u);
  for (unsigned r = 0; r < 2; ++r) {
    for (const Cell& c : s.row(r)) EXPECT_EQ(c, kBlankCell);
  }
  EXPECT_EQ(s.scroll_top(), 0u);
  EXPECT_EQ(s.scroll_bottom(), 1u);
  EXPECT_FALSE(s.saved.has_value());
}

TEST(ScreenDeathTest, ZeroSizeIsAProgrammingError) {
  EXPECT_DEATH(Screen(0, 3), "assertion failed: cols > 0 && rows > 0");
  EXPECT_DEATH(Screen(3, 0), "assertion failed: cols > 0 && rows > 0");
}

TEST(ScreenPrint, DeferredWrap) {
  Screen s(4, 3);
  print_all(s, U"abcd");
  EXPECT_EQ(lines(s), (Lines{"abcd", "", ""}));
  EXPECT_EQ(s.cursor_col, 3u);
  EXPECT_TRUE(s.wrap_pending);
  testing::print(s, U'e', {});
  EXPECT_EQ(lines(s), (Lines{"abcd", "e", ""}));
  EXPECT_EQ(s.cursor_row, 1u);
  EXPECT_EQ(s.cursor_col, 1u);
  EXPECT_FALSE(s.wrap_pending);
}

TEST(ScreenPrint, WrapAtBottomScrollsAndHandsBackTheTopRow) {
  Screen s(3, 2);
  print_all(s, U"abcdef");
  EXPECT_TRUE(s.wrap_pending);
  const std::optional<Line> gone = testing::print(s, U'g', {});
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->size(), 3u);
  EXPECT_EQ(line_text(*gone), "abc");
  EXPECT_EQ(lines(s), (Lines{"def", "g"}));
  EXPECT_EQ(s.cursor_row, 1u);
  EXPECT_EQ(s.cursor_col, 1u);
}

TEST(ScreenPrint, WideCharacters) {
  const Color blue = Color::indexed(4);
  {
    // On the last column: that cell is erased with the pen's background, the character wraps.
    Screen s(4, 2);
    print_all(s, U"abc");
    testing::print(s, U'中', pen_with_bg(blue));
    EXPECT_EQ(lines(s), (Lines{"abc", "中"}));
    EXPECT_EQ(s.row(0)[3], erased_cell(blue));
    EXPECT_EQ(s.row(1)[0].c, U'中');
    EXPECT_EQ(s.row(1)[1].c, U'\0');
    EXPECT_EQ(s.row(1)[1].bg, blue);
    EXPECT_TRUE(s.row(1)[1].bold);
    EXPECT_EQ(s.cursor_col, 2u);
  }
  {
    // At cols - 2: fills the last two cells and waits to wrap.
    Screen s(4, 2);
    print_all(s, U"ab中");
    EXPECT_EQ(lines(s), (Lines{"ab中", ""}));
    EXPECT_EQ(s.cursor_col, 3u);
    EXPECT_TRUE(s.wrap_pending);
  }
  {
    // On the last column of the bottom row the screen scrolls first.
    Screen s(3, 2);
    print_all(s, U"abcde");
    const std::optional<Line> gone = testing::print(s, U'中', {});
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(line_text(*gone), "abc");
    EXPECT_EQ(lines(s), (Lines{"de", "中"}));
  }
  {
    // Overwriting half of a wide character leaves the other half alone.
    Screen s(4, 1);
    print_all(s, U"中");
    s.cursor_col = 1;
    testing::print(s, U'x', {});
    EXPECT_EQ(s.row(0)[0].c, U'中');
    EXPECT_EQ(s.row(0)[1].c, U'x');
  }
  {
    // A one-column screen shows the left half alone and never writes past the row.
    Screen s(1, 3);
    print_all(s, U"中中");
    EXPECT_EQ(lines(s), (Lines{"中", "中", ""}));
    EXPECT_TRUE(s.wrap_pending);
    expect_invariants(s);
  }
}

TEST(ScreenPrint, ZeroWidthCharactersAreDropped) {
  Screen s(4, 1);
  print_all(s, U"e");
  testing::print(s, U'\u0301', {});
  EXPECT_EQ(lines(s), (Lines{"e"}));
  EXPECT_EQ(s.cursor_col, 1u);
}

TEST(ScreenPrint, AsciiRunMatchesCharacterByCharacter) {
  const std::string text = "the quick brown fox jumps over the lazy dog";
  const Cell pen = pen_with_bg(Color::rgb(1, 2, 3));
  for (unsigned cols : {1u, 3u, 7u, 80u}) {
    Screen a(cols, 3);
    Screen b(cols, 3);
    std::vector<Line> gone_a;
    for (char c : text) {
      if (auto l = testing::print(a, static_cast<char32_t>(c), pen)) gone_a.push_back(*l);
    }
    // Keeps each row's own buffer and hands back one of another size holding other cells, as
    // a full scrollback hands back its oldest line: the screen must still clear what comes in.
    struct Sink final : LineSink {
      void take_line(Line& row, Wrap) override {
        got.push_back(std::move(row));
        Cell junk = kBlankCell;
        junk.c = U'#';
        row.assign(got.size() % 3 * 5, junk);
      }
      std::vector<Line> got;
    } sink;
    b.print_ascii(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), pen, &sink);
    EXPECT_EQ(gone_a, sink.got) << cols;
    EXPECT_EQ(lines(a), lines(b)) << cols;
    EXPECT_EQ(a.cursor_row, b.cursor_row);
    EXPECT_EQ(a.cursor_col, b.cursor_col);
    EXPECT_EQ(a.wrap_pending, b.wrap_pending);
    for (unsigned r = 0; r < 3; ++r) {
      EXPECT_TRUE(std::equal(a.row(r).begin(), a.row(r).end(), b.row(r).begin()));
    }
  }
}

TEST(ScreenLinefeed, RegionsAndBottomRow) {
  {
    // Region 1..2 of 4 rows: only the region scrolls and no line comes back.
    Screen s(3, 4);
    for (const char* t : {"a", "b", "c", "d"}) {
      testing::print(s, static_cast<char32_t>(t[0]), {});
      if (t[0] != 'd') {
        testing::linefeed(s, {});
        s.cursor_col = 0;
      }
    }
    s.set_scroll_region(1, 2);
    s.cursor_row = 2;
    EXPECT_FALSE(testing::linefeed(s, {}).has_value());
    EXPECT_EQ(lines(s), (Lines{"a", "c", "", "d"}));
    EXPECT_EQ(s.cursor_row, 2u);
    // Below the region, on the last row, a line feed changes nothing.
    s.cursor_row = 3;
    EXPECT_FALSE(testing::linefeed(s, {}).has_value());
    EXPECT_EQ(lines(s), (Lines{"a", "c", "", "d"}));
    EXPECT_EQ(s.cursor_row, 3u);
  }
  {
    // A region from row 0 to above the bottom still hands its top line back.
    Screen s(3, 3);
    print_all(s, U"x");
    s.set_scroll_region(0, 1);
    s.cursor_row = 1;
    const std::optional<Line> gone = testing::linefeed(s, pen_with_bg(Color::indexed(2)));
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(line_text(*gone), "x");
    EXPECT_EQ(s.row(1)[0], erased_cell(Color::indexed(2)));
    EXPECT_EQ(s.row(2)[0], kBlankCell);
  }
  {
    // The column and a pending wrap survive a line feed.
    Screen s(3, 3);
    print_all(s, U"abc");
    testing::linefeed(s, {});
    EXPECT_TRUE(s.wrap_pending);
    EXPECT_EQ(s.cursor_col, 2u);
    testing::print(s, U'd', {});
    EXPECT_EQ(lines(s), (Lines{"abc", "", "d"}));
  }
}

// Fills a screen with rows "0", "1", ... and the given region.
Screen numbered(unsigned rows, unsigned top, unsigned bottom) {
  Screen s(2, rows);
  for (unsigned r = 0; r < rows; ++r) {
    s.cursor_row = r;
    s.cursor_col = 0;
    testing::print(s, static_cast<char32_t>('0' + r), {});
  }
  s.cursor_col = 0;
  s.set_scroll_region(top, bottom);
  return s;
}

TEST(ScreenRows, ScrollInsertDelete) {
  enum Op { Up, Down, Insert, Delete };
  struct Row {
    const char* name;
    Op op;
    unsigned n, top, bottom, cursor;
    Lines expected;
    Lines returned;
  };
  const Row rows[] = {
      {"up 1", Up, 1, 0, 4, 0, {"1", "2", "3", "4", ""}, {"0"}},
      {"up 2 region", Up, 2, 1, 3, 0, {"0", "3", "", "", "4"}, {}},
      {"up clamps", Up, 99, 0, 4, 0, {"", "", "", "", ""}, {"0", "1", "2", "3", "4"}},
      {"up top rows only", Up, 2, 0, 2, 0, {"2", "", "", "3", "4"}, {"0", "1"}},
      {"down 1", Down, 1, 0, 4, 0, {"", "0", "1", "2", "3"}, {}},
      {"down region", Down, 2, 1, 3, 0, {"0", "", "", "1", "4"}, {}},
      {"down clamps", Down, 9, 1, 3, 0, {"0", "", "", "", "4"}, {}},
      {"insert", Insert, 1, 0, 4, 2, {"0", "1", "", "2", "3"}, {}},
      {"insert in region", Insert, 2, 1, 3, 2, {"0", "1", "", "", "4"}, {}},
      {"insert clamps", Insert, 9, 0, 4, 3, {"0", "1", "2", "", ""}, {}},
      {"insert above region", Insert, 1, 2, 4, 1, {"0", "1", "2", "3", "4"}, {}},
      {"insert below region", Insert, 1, 0, 2, 3, {"0", "1", "2", "3", "4"}, {}},
      {"delete", Delete, 1, 0, 4, 1, {"0", "2", "3", "4", ""}, {}},
      {"delete in region", Delete, 1, 1, 3, 1, {"0", "2", "3", "", "4"}, {}},
      {"delete clamps", Delete, 9, 1, 3, 2, {"0", "1", "", "", "4"}, {}},
      {"delete outside region", Delete, 1, 1, 3, 4, {"0", "1", "2", "3", "4"}, {}},
  };
  const Color bg = Color::indexed(3);
  Cell pen;
  pen.bg = bg;
  for (const Row& r : rows) {
    Screen s = numbered(5, r.top, r.bottom);
    s.cursor_row = r.cursor;
    Lines returned;
    switch (r.op) {
      case Up:
        for (const Line& l : testing::scroll_region_up(s, r.n, bg))
          returned.push_back(line_text(l));
        break;
      case Down:
        s.scroll_region_down(r.n, bg);
        break;
      case Insert:
        s.insert_lines(r.n, pen);
        break;
      case Delete:
        s.delete_lines(r.n, pen);
        break;
    }
    EXPECT_EQ(lines(s), r.expected) << r.name;
    EXPECT_EQ(returned, r.returned) << r.name;
    EXPECT_EQ(s.cursor_row, r.cursor) << r.name;
    // Rows that came in carry the background colour and nothing else.
    for (unsigned row = 0; row < 5; ++row) {
      if (r.expected[row].empty() && lines(numbered(5, 0, 4))[row] != "") {
        EXPECT_EQ(s.row(row)[0], erased_cell(bg)) << r.name << " row " << row;
      }
    }
  }
}

TEST(ScreenChars, InsertDeleteErase) {
  enum Op { Insert, Delete, Erase };
  struct Row {
    Op op;
    unsigned n, col;
    const char* expected;  // '.' marks an erased cell
  };
  const Row rows[] = {
      {Insert, 1, 2, "ab.cde"},  {Insert, 2, 0, "..abcd"}, {Insert, 99, 4, "abcd.."},
      {Insert, 1, 5, "abcde."},  {Delete, 1, 2, "abdef."}, {Delete, 3, 0, "def..."},
      {Delete, 99, 3, "abc..."}, {Delete, 1, 5, "abcde."}, {Erase, 2, 1, "a..def"},
      {Erase, 99, 4, "abcd.."},
  };
  const Color bg = Color::rgb(9, 9, 9);
  Cell pen;
  pen.bg = bg;
  pen.underline = true;
  for (const Row& r : rows) {
    Screen s(6, 1);
    print_all(s, U"abcdef");
    s.cursor_col = r.col;
    s.wrap_pending = r.col == 5;
    if (r.op == Insert) s.insert_chars(r.n, pen);
    if (r.op == Delete) s.delete_chars(r.n, pen);
    if (r.op == Erase) s.erase_chars(r.n, pen);
    std::string got;
    for (const Cell& c : s.row(0)) {
      got += c == erased_cell(bg) ? '.' : static_cast<char>(c.c);
    }
    EXPECT_EQ(got, r.expected) << r.op << " " << r.n << " at " << r.col;
    EXPECT_EQ(s.cursor_col, r.col);
    EXPECT_EQ(s.wrap_pending, r.col == 5);
  }
}

TEST(ScreenErase, LineAndDisplayModes) {
  struct Row {
    bool display;
    std::uint16_t mode;
    Lines expected;
  };
  // A 3x3 screen "abc/def/ghi" with the cursor on 'e'.
  const Row rows[] = {
      {false, 0, {"abc", "d", "ghi"}},   {false, 1, {"abc", "  f", "ghi"}},
      {false, 2, {"abc", "", "ghi"}},    {false, 3, {"abc", "d", "ghi"}},
      {false, 500, {"abc", "d", "ghi"}}, {true, 0, {"abc", "d", ""}},
      {true, 1, {"", "  f", "ghi"}},     {true, 2, {"", "", ""}},
      {true, 3, {"", "", ""}},           {true, 5, {"abc", "d", ""}},
  };
  for (const Row& r : rows) {
    Screen s(3, 3);
    print_all(s, U"abcdefghi");
    s.cursor_row = 1;
    s.cursor_col = 1;
    s.wrap_pending = false;
    const Cell pen = pen_with_bg(Color::indexed(5));
    if (r.display) {
      s.erase_display(r.mode, pen);
    } else {
      s.erase_line(r.mode, pen);
    }
    EXPECT_EQ(lines(s), r.expected) << (r.display ? "ED " : "EL ") << r.mode;
    EXPECT_EQ(s.cursor_row, 1u);
    EXPECT_EQ(s.cursor_col, 1u);
  }
  // Erased cells take the pen's background but not its colours or flags.
  Screen s(2, 1);
  print_all(s, U"ab");
  s.erase_line(2, pen_with_bg(Color::indexed(5)));
  EXPECT_EQ(s.row(0)[0], erased_cell(Color::indexed(5)));
}

TEST(ScreenResize, KeepsTopLeftBlockWithoutReflow) {
  Screen s(4, 24);
  print_all(s, U"abcdef");
  s.cursor_row = 23;
  s.cursor_col = 3;
  s.wrap_pending = true;
  s.set_scroll_region(2, 9);
  s.saved = SavedCursor{5, 1, false, {}};

  s.resize(3, 20);
  EXPECT_EQ(s.rows(), 20u);
  EXPECT_EQ(s.cols(), 3u);
  EXPECT_EQ(lines(s)[0], "abc");
  EXPECT_EQ(lines(s)[1], "ef");
  EXPECT_EQ(s.cursor_row, 19u);
  EXPECT_EQ(s.cursor_col, 2u);
  EXPECT_FALSE(s.wrap_pending);
  EXPECT_EQ(s.scroll_top(), 0u);
  EXPECT_EQ(s.scroll_bottom(), 19u);
  EXPECT_FALSE(s.saved.has_value());

  // Growing adds blank cells, not the pen's background.
  s.erase_display(2, pen_with_bg(Color::indexed(1)));
  s.resize(5, 24);
  EXPECT_EQ(s.row(0)[0], erased_cell(Color::indexed(1)));
  EXPECT_EQ(s.row(0)[4], kBlankCell);
  EXPECT_EQ(s.row(23)[0], kBlankCell);
  expect_invariants(s);
}

// Line feeds at the bottom of the whole screen slide a window over the row list and copy it
// back every few scrolls; regions, inserts and a resize in between must all see the same rows.
TEST(ScreenRows, LongScrollsKeepEveryRowInPlace) {
  Screen s(3, 4);
  std::vector<std::string> shown;  // what the screen should show, top first
  std::vector<std::string> gone;
  const auto feed_line = [&](const std::string& text) {
    for (char c : text) testing::print(s, static_cast<char32_t>(c), {});
    s.cursor_col = 0;
    s.wrap_pending = false;
    if (const std::optional<Line> left = testing::linefeed(s, Cell{}))
      gone.push_back(line_text(*left));
  };
  for (int i = 0; i < 30; ++i) {
    feed_line(std::to_string(i));
    if (i == 13) {
      // Rows 1..2 move down one inside a region, then the region is the whole screen again.
      s.set_scroll_region(1, 2);
      s.scroll_region_down(1, Color{});
      s.set_scroll_region(0, 3);
      s.cursor_row = 3;
    }
    if (i == 21) {
      s.resize(3, 5);
      s.cursor_row = 4;
    }
  }
  EXPECT_EQ(lines(s), (Lines{"26", "27", "28", "29", ""}));
  ASSERT_EQ(gone.size(), 27u);
  EXPECT_EQ(gone[0], "0");
  EXPECT_EQ(gone[11], "11");
  // Row 13 was pushed out of the region by the scroll down, which blanked a row above it.
  EXPECT_EQ(gone[12], "");
  EXPECT_EQ(gone[13], "12");
  EXPECT_EQ(gone[14], "14");
  EXPECT_EQ(gone.back(), "25");
}

TEST(ScreenRows, RotationKeepsRowsIndependent) {
  // After many scrolls the rows still hold their own cells: write every row, scroll a region
  // back and forth and check nothing bled between rows.
  Screen s = numbered(6, 1, 4);
  for (int i = 0; i < 7; ++i) testing::scroll_region_up(s, 1 + i % 3, Color{});
  for (int i = 0; i < 5; ++i) s.scroll_region_down(1 + i % 2, Color{});
  s.set_scroll_region(0, 5);
  for (unsigned r = 0; r < 6; ++r) {
    s.cursor_row = r;
    s.cursor_col = 1;
    s.wrap_pending = false;
    testing::print(s, static_cast<char32_t>('a' + r), {});
  }
  const Lines got = lines(s);
  EXPECT_EQ(got[0], "0a");
  EXPECT_EQ(got[5], "5f");
  for (unsigned r = 1; r < 5; ++r) EXPECT_EQ(got[r], std::string(" ") + char('a' + r));
}

}  // namespace
}  // namespace balgin_term

namespace balgin_term {
namespace {

// Erasing builds its cell in a register; it must be the very cell erased_cell describes.
TEST(ErasedBits, AreTheErasedCell) {
  for (const Color bg : {Color{}, Color::indexed(0), Color::indexed(255), Color::rgb(1, 2, 3),
                         Color::rgb(255, 255, 255)}) {
    Cell got;
    got.c = U'x';
    got.bold = true;
    store_cell(&got, erased_bits(bg));
    EXPECT_EQ(got, erased_cell(bg));
  }
}

}  // namespace
}  // namespace balgin_term
