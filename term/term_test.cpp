/*
 * Feeds byte strings to a terminal emulator and compares what they leave behind: screen text,
 * cursor, pen, modes, scrollback lines, wrap flags and reported damage. Most tests are tables
 * whose rows each get a fresh Emulator, so a row does not depend on the one before it; the others
 * keep one emulator through a sequence, where the order of the feeds matters. Input goes in
 * through feed(), sizes through resize(), and results are read from the public state under e.term.
 * take_damage() also clears what it reports, so tests call it once after the setup to measure just
 * the input that follows.
 */
#include "term/term.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "term/emulator.hpp"
#include "term/test_support.hpp"

namespace balgin_term {
namespace {

using testing::line_text;
using testing::lines;
using Lines = std::vector<std::string>;
using namespace std::string_view_literals;

// One table entry: a screen size, the bytes to feed and the state expected afterwards. The
// expected cursor is zero-based, while positions inside escape sequences are one-based, so
// "\x1b[3;4H" lands on row 2, column 3. The screen list needs one string per screen row, blank
// rows included.
struct Row {
  const char* name;
  unsigned cols, rows;
  // A string_view rather than a C string, so an input may contain a NUL. Such an entry needs the
  // sv suffix: a plain literal is measured up to its first NUL and the rest would not be fed.
  std::string_view input;
  Lines screen;
  unsigned cursor_row, cursor_col;
  // Entries that leave this out still assert that no wrap is pending, so a case ending with a
  // character in the last column must say true.
  bool wrap_pending = false;
};

// Runs one entry on a new emulator. It uses EXPECT rather than ASSERT, so a wrong screen does not
// hide a wrong cursor, and the entry's name is added to each failure because the line number is
// the same for the whole table.
void check(const Row& r) {
  Emulator e(r.cols, r.rows);
  e.feed(r.input);
  const Screen& s = e.term.screen;
  EXPECT_EQ(lines(e.term), r.screen) << r.name;
  EXPECT_EQ(s.cursor_row, r.cursor_row) << r.name;
  EXPECT_EQ(s.cursor_col, r.cursor_col) << r.name;
  EXPECT_EQ(s.wrap_pending, r.wrap_pending) << r.name;
}

// A character printed in the last column leaves the cursor there with a wrap pending; the next
// printed character takes the wrap. With 3 columns, "abc" ends at column 2, BS drops the pending
// wrap and moves to column 1, and X replaces b. A tab goes to the next multiple of 8, capped at
// the last column: from column 77 of 80 it stops at 79. A wide character needs two free columns,
// so after "abc" in 4 columns it moves to the next row. Each malformed UTF-8 run here becomes one
// U+FFFD.
TEST(TermControls, Table) {
  const Row rows[] = {
      {"CR LF", 5, 3, "ab\r\ncd", {"ab", "cd", ""}, 1, 2},
      {"LF keeps column", 5, 3, "ab\ncd", {"ab", "  cd", ""}, 1, 4},
      {"VT and FF as LF", 5, 3, "a\vb\fc", {"a", " b", "  c"}, 2, 3},
      {"BS", 5, 1, "abc\b\bX", {"aXc"}, 0, 2},
      {"BS at column 0", 5, 1, "\bX", {"X"}, 0, 1},
      {"BS clears pending wrap", 3, 2, "abc\bX", {"aXc", ""}, 0, 2},
      {"HT", 20, 1, "a\tb\tc", {"a       b       c"}, 0, 17},
      {"HT stops at last column", 80, 1, "\x1b[78G\t", {""}, 0, 79},
      {"HT keeps pending wrap", 8, 2, "abcdefgh\tX", {"abcdefgh", "X"}, 1, 1},
      {"CR clears pending wrap", 3, 2, "abc\rX", {"Xbc", ""}, 0, 1},
      {"unhandled controls",
       5,
       1,
       "a\a\x0e\x0f\x00"
       "b"sv,
       {"ab"},
       0,
       2},
      {"C1 controls do nothing",
       5,
       1,
       "a\xc2\x85\xc2\x9b"
       "2Jb",
       {"a2Jb"},
       0,
       4},
      {"scroll at bottom", 3, 2, "a\r\nb\r\nc", {"b", "c"}, 1, 1},
      {"wrap then scroll", 3, 2, "abcdefg", {"def", "g"}, 1, 1},
      {"wide at margin", 4, 2, "abc中", {"abc", "中"}, 1, 2},
      {"wide at cols-2", 4, 2, "ab中", {"ab中", ""}, 0, 3, true},
      {"combining mark joins the character before it", 4, 1, "e\xcc\x81x", {"e\xcc\x81x"}, 0, 2},
      {"invalid UTF-8",
       6,
       1,
       "a\xff"
       "b\xe2\x82"
       "c",
       {"a\xef\xbf\xbd"
        "b\xef\xbf\xbd"
        "c"},
       0,
       5},
      {"OSC ignored",
       10,
       2,
       "a\x1b]0;title\x07"
       "b\x1b]2;x\x1b\\c",
       {"abc", ""},
       0,
       3},
      {"DCS ignored", 10, 1, "a\x1bP1$qm\x1b\\b", {"ab"}, 0, 2},
      {"line drawing set in G0", 10, 1, "a\x1b(0qx\x1b(Bq", {"a\u2500\u2502q"}, 0, 4},
  };
  for (const Row& r : rows) check(r);
}

// A count or position that is absent or 0 acts as 1, and a target off the screen is clamped. The
// scroll region limits upward motion just for a cursor inside it: with region rows 2 to 3, going
// up 5 from row 3 stops at 2, but from row 1 it reaches 0. Motion drops a pending wrap even when
// the column cannot change: after "abc" in 3 columns, CUF stays at column 2, X replaces c, and a
// new wrap becomes pending. The 65535 counts check that adding a huge count to the position still
// clamps.
TEST(TermCursor, Table) {
  const Row rows[] = {
      {"CUP", 10, 5, "\x1b[3;4Hx", {"", "", "   x", "", ""}, 2, 4},
      {"CUP defaults", 10, 5, "\x1b[3;4H\x1b[Hx", {"x", "", "", "", ""}, 0, 1},
      {"CUP clamps", 80, 24, "\x1b[999;999H", Lines(24), 23, 79},
      {"HVP", 10, 3, "\x1b[2;2fx", {"", " x", ""}, 1, 2},
      {"CUU 0 moves one", 10, 5, "\x1b[4;1H\x1b[0A", Lines(5), 2, 0},
      {"CUU default", 10, 5, "\x1b[4;1H\x1b[A", Lines(5), 2, 0},
      {"CUU clamps", 10, 5, "\x1b[2;1H\x1b[9A", Lines(5), 0, 0},
      {"CUU stops at the region's top", 10, 5, "\x1b[3;4r\x1b[4;1H\x1b[5A", Lines(5), 2, 0},
      {"CUU above the region goes to row 0", 10, 5, "\x1b[3;4r\x1b[2;1H\x1b[5A", Lines(5), 0, 0},
      {"CUD clamps", 10, 5, "\x1b[9B", Lines(5), 4, 0},
      {"CUF clamps", 10, 2, "\x1b[99C", Lines(2), 0, 9},
      {"CUB", 10, 2, "abcd\x1b[2D", {"abcd", ""}, 0, 2},
      {"CUB clamps", 10, 2, "ab\x1b[9D", {"ab", ""}, 0, 0},
      {"CHA", 10, 2, "abc\x1b[7G", {"abc", ""}, 0, 6},
      {"CHA clamps", 10, 2, "\x1b[70G", Lines(2), 0, 9},
      {"VPA", 10, 4, "ab\x1b[3d", {"ab", "", "", ""}, 2, 2},
      {"VPA clamps, keeps the column", 10, 4, "\x1b[1;6H\x1b[99d", Lines(4), 3, 5},
      {"CHA keeps the row", 10, 5, "\x1b[3;5H\x1b[2G", Lines(5), 2, 1},
      {"CUU keeps the column", 10, 5, "\x1b[4;5H\x1b[2A", Lines(5), 1, 4},
      {"CUD and CUF with the largest count", 10, 5, "\x1b[65535B\x1b[65535C", Lines(5), 4, 9},
      {"CUP 0;0 is home", 10, 5, "\x1b[3;3H\x1b[0;0H", Lines(5), 0, 0},
      {"motion clears pending wrap", 3, 2, "abc\x1b[CX", {"abX", ""}, 0, 2, true},
      {"CUB clears pending wrap", 3, 2, "abc\x1b[DX", {"aXc", ""}, 0, 2},
      {"private marker ignored", 10, 5, "\x1b[?3;4H", Lines(5), 0, 0},
      {"intermediate ignored", 10, 5, "\x1b[3;4 H", Lines(5), 0, 0},
      {"unknown final", 10, 2, "ab\x1b[5z", {"ab", ""}, 0, 2},
  };
  for (const Row& r : rows) check(r);
}

// The twelve letters fill 4 by 3 cells exactly; the last one leaves a pending wrap instead of
// scrolling, so the erase cases start from a full screen. Erasing includes the cursor's cell in
// both directions: at row 1, column 1, ED 0 leaves "e" and ED 1 leaves "  gh". Erasing, inserting
// and deleting leave the cursor where it was. Cells pushed past the right edge are lost: inserting
// 2 at column 1 of "abcdef" gives "a  bcd".
TEST(TermEditing, Table) {
  const Row rows[] = {
      {"ED 0", 4, 3, "abcdefghijkl\x1b[2;2H\x1b[J", {"abcd", "e", ""}, 1, 1},
      {"ED 1", 4, 3, "abcdefghijkl\x1b[2;2H\x1b[1J", {"", "  gh", "ijkl"}, 1, 1},
      {"ED 2", 4, 3, "abcdefghijkl\x1b[2;2H\x1b[2J", {"", "", ""}, 1, 1},
      {"ED 3 keeps the screen",
       4,
       3,
       "abcdefghijkl\x1b[2;2H\x1b[3J",
       {"abcd", "efgh", "ijkl"},
       1,
       1},
      {"ED ? 5 ignored", 4, 3, "abcdefghijkl\x1b[2;2H\x1b[?5J", {"abcd", "efgh", "ijkl"}, 1, 1},
      {"EL 0", 6, 1, "abcdef\x1b[3G\x1b[K", {"ab"}, 0, 2},
      {"EL 1", 6, 1, "abcdef\x1b[3G\x1b[1K", {"   def"}, 0, 2},
      {"EL 2", 6, 1, "abcdef\x1b[3G\x1b[2K", {""}, 0, 2},
      {"ICH", 6, 1, "abcdef\x1b[2G\x1b[2@", {"a  bcd"}, 0, 1},
      {"DCH", 6, 1, "abcdef\x1b[2G\x1b[2P", {"adef"}, 0, 1},
      {"ECH", 6, 1, "abcdef\x1b[2G\x1b[3X", {"a   ef"}, 0, 1},
      {"ECH stops at row end", 4, 2, "abcdefgh\x1b[1;3H\x1b[9X", {"ab", "efgh"}, 0, 2},
      {"IL", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[L", {"a", "", "b", "c"}, 1, 0},
      {"DL", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2M", {"a", "d", "", ""}, 1, 0},
      {"IL outside region",
       3,
       4,
       "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[4;1H\x1b[L",
       {"a", "b", "c", "d"},
       3,
       0},
      {"SU", 3, 3, "a\r\nb\r\nc\x1b[S", {"b", "c", ""}, 2, 1},
      {"SD", 3, 3, "a\r\nb\r\nc\x1b[2T", {"", "", "a"}, 2, 1},
  };
  for (const Row& r : rows) check(r);
}

// Region bounds are one-based and inclusive, and setting them sends the cursor home, so the inputs
// position it again afterwards. With region 2;3 over a, b, c, d, a line feed on row 2 drops b,
// moves c up and leaves d alone. A cursor on the last screen row below the region can neither
// scroll nor move down: "abcd" in 3 columns wraps onto its own row, and d replaces a.
TEST(TermRegion, Table) {
  const Row rows[] = {
      {"DECSTBM homes", 5, 4, "abc\x1b[2;3r", {"abc", "", "", ""}, 0, 0},
      {"LF at region bottom",
       3,
       4,
       "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3;1H\nx",
       {"a", "c", "x", "d"},
       2,
       1},
      {"equal bounds reset region", 3, 3, "\x1b[2;2r\x1b[3;1H\nx", {"", "", "x"}, 2, 1},
      {"RI at region top",
       3,
       4,
       "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1bMx",
       {"a", "x", "b", "d"},
       1,
       1},
      {"RI moves up, then scrolls", 3, 3, "\x1b[3;1H\x1bM\x1bMx\x1bM", {"", "x", ""}, 0, 1},
      {"IND and NEL",
       5,
       3,
       "ab\x1b"
       "Dc\x1b"
       "Ed",
       {"ab", "  c", "d"},
       2,
       1},
      {"wrap at region bottom",
       3,
       4,
       "\x1b[1;2r\x1b[2;1Habcdef",
       {"abc", "def", "", ""},
       1,
       2,
       true},
      {"below region stays", 3, 4, "\x1b[1;2r\x1b[4;1Habcd", {"", "", "", "dbc"}, 3, 1},
  };
  for (const Row& r : rows) check(r);

  // One emulator is kept here, so each sequence must replace the region left by the one before.
  // Equal bounds restore the full screen, a missing bottom means the last row, and a bottom of 99
  // is clamped to row 23.
  Emulator e(80, 24);
  e.feed("\x1b[3;10r");
  EXPECT_EQ(e.term.screen.scroll_top(), 2u);
  EXPECT_EQ(e.term.screen.scroll_bottom(), 9u);
  e.feed("\x1b[5;5r");
  EXPECT_EQ(e.term.screen.scroll_top(), 0u);
  EXPECT_EQ(e.term.screen.scroll_bottom(), 23u);
  e.feed("\x1b[4r");
  EXPECT_EQ(e.term.screen.scroll_top(), 3u);
  EXPECT_EQ(e.term.screen.scroll_bottom(), 23u);
  e.feed("\x1b[2;99r");
  EXPECT_EQ(e.term.screen.scroll_bottom(), 23u);
  e.feed("\x1b[r");
  EXPECT_EQ(e.term.screen.scroll_top(), 0u);
}

// Puts a chosen pen in place before feeding, which lets a test show that a sequence clears or
// keeps attributes and not just that it sets them. The pen is a Cell like those on the screen, and
// it is returned by value because the emulator ends with this call.
Cell pen_after(std::string_view input, Cell start = {}) {
  Emulator e(10, 2);
  e.term.pen = start;
  e.feed(input);
  return e.term.pen;
}

TEST(TermSgr, Table) {
  Cell bold_dim;
  bold_dim.bold = true;
  bold_dim.dim = true;
  // Copied after bold and dim are set, so this pen has both of them besides the four attributes
  // added next. The two colors differ from the default and from each other, so a foreground stored
  // as a background would show.
  Cell all = bold_dim;
  all.italic = all.underline = all.reverse = all.strike = true;
  all.fg = Color::indexed(1);
  all.bg = Color::rgb(1, 2, 3);

  // The six flags are written as 0 or 1 in the order of the fields, which is also the order of the
  // checks below. Each entry states the whole expected pen, so an attribute that changes by
  // accident fails too.
  struct SgrRow {
    const char* input;
    Cell start;
    Color fg;
    Color bg;
    bool bold, dim, italic, underline, reverse, strike;
  };
  const Color D{};
  const auto I = [](std::uint8_t i) { return Color::indexed(i); };
  const auto R = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color::rgb(r, g, b); };
  // Parameters apply from left to right, and an empty one counts as 0: ";1" resets the pen, then
  // sets bold. An extended color uses up its own arguments, so 38;5;4;1 gives color 4 and then
  // bold. Components keep their low 8 bits: 300 becomes 44, and 256, 257, 511 become 0, 1, 255. A
  // color cut short changes nothing. Colons bind values into one parameter: in 38:9:1;3 the 1
  // belongs to the unknown color form and is not bold, while the 3 after the semicolon still sets
  // italic.
  const SgrRow rows[] = {
      {"\x1b[1;2;3;4;7;9m", {}, D, D, 1, 1, 1, 1, 1, 1},
      {"\x1b[22m", bold_dim, D, D, 0, 0, 0, 0, 0, 0},
      {"\x1b[23;24;27;29m", all, I(1), R(1, 2, 3), 1, 1, 0, 0, 0, 0},
      {"\x1b[m", all, D, D, 0, 0, 0, 0, 0, 0},
      {"\x1b[0m", all, D, D, 0, 0, 0, 0, 0, 0},
      {"\x1b[;1m", all, D, D, 1, 0, 0, 0, 0, 0},
      {"\x1b[31;42m", {}, I(1), I(2), 0, 0, 0, 0, 0, 0},
      {"\x1b[37;47m", {}, I(7), I(7), 0, 0, 0, 0, 0, 0},
      {"\x1b[90;107m", {}, I(8), I(15), 0, 0, 0, 0, 0, 0},
      {"\x1b[30;40m", all, I(0), I(0), 1, 1, 1, 1, 1, 1},
      {"\x1b[97;100m", {}, I(15), I(8), 0, 0, 0, 0, 0, 0},
      // Values without an effect, inside and past the range that has one, keep the pen.
      {"\x1b[50;89;98;108;65535m", all, I(1), R(1, 2, 3), 1, 1, 1, 1, 1, 1},
      {"\x1b[39;49m", all, D, D, 1, 1, 1, 1, 1, 1},
      {"\x1b[38;5;196m", {}, I(196), D, 0, 0, 0, 0, 0, 0},
      {"\x1b[48;5;300m", {}, D, I(44), 0, 0, 0, 0, 0, 0},
      {"\x1b[38;2;10;20;30m", {}, R(10, 20, 30), D, 0, 0, 0, 0, 0, 0},
      {"\x1b[38;2;256;257;511m", {}, R(0, 1, 255), D, 0, 0, 0, 0, 0, 0},
      {"\x1b[38;2;10;20m", all, I(1), R(1, 2, 3), 1, 1, 1, 1, 1, 1},
      {"\x1b[38;5m", all, I(1), R(1, 2, 3), 1, 1, 1, 1, 1, 1},
      {"\x1b[38m", all, I(1), R(1, 2, 3), 1, 1, 1, 1, 1, 1},
      {"\x1b[38;7;1m", {}, D, D, 1, 0, 0, 0, 0, 0},
      {"\x1b[38;5;4;1m", {}, I(4), D, 1, 0, 0, 0, 0, 0},
      {"\x1b[38:5:9m", {}, I(9), D, 0, 0, 0, 0, 0, 0},
      {"\x1b[48:2:1:2:3m", {}, D, R(1, 2, 3), 0, 0, 0, 0, 0, 0},
      {"\x1b[38:2::255:0:0m", {}, R(0, 255, 0), D, 0, 0, 0, 0, 0, 0},
      {"\x1b[38:2:1:2m", {}, D, D, 0, 0, 0, 0, 0, 0},
      {"\x1b[38:5;1m", {}, D, D, 1, 0, 0, 0, 0, 0},
      {"\x1b[38:9:1;3m", {}, D, D, 0, 0, 1, 0, 0, 0},
      {"\x1b[>4;2m", {}, D, D, 0, 0, 0, 0, 0, 0},
      {"\x1b[?4m", {}, D, D, 0, 0, 0, 0, 0, 0},
      {"\x1b[5;6;8;21;25;53m", {}, D, D, 0, 0, 0, 0, 0, 0},
      {"\x1b[4:3m", {}, D, D, 0, 0, 0, 1, 0, 0},
  };
  for (const SgrRow& r : rows) {
    const Cell p = pen_after(r.input, r.start);
    // Skips the ESC byte at the front, so a failure message prints readable text such as
    // "[38;5;196m" and does not send the sequence to the console showing it.
    const std::string name = std::string(r.input + 1);
    EXPECT_EQ(p.fg, r.fg) << name;
    EXPECT_EQ(p.bg, r.bg) << name;
    EXPECT_EQ(p.bold, r.bold) << name;
    EXPECT_EQ(p.dim, r.dim) << name;
    EXPECT_EQ(p.italic, r.italic) << name;
    EXPECT_EQ(p.underline, r.underline) << name;
    EXPECT_EQ(p.reverse, r.reverse) << name;
    EXPECT_EQ(p.strike, r.strike) << name;
  }
}

// A printed cell takes the attributes and both colors of the pen, whereas an erased one takes just
// its background. The erase starts at column 2, after "ab", and stays on row 0, so row 1 must
// still hold the plain blank cell.
TEST(TermSgr, PrintedAndErasedCellsTakeThePen) {
  Emulator e(6, 2);
  e.feed("\x1b[1;31;44mab\x1b[K");
  const Cell a = e.term.screen.row(0)[0];
  EXPECT_EQ(a.c, U'a');
  EXPECT_TRUE(a.bold);
  EXPECT_EQ(a.fg, Color::indexed(1));
  EXPECT_EQ(a.bg, Color::indexed(4));
  EXPECT_EQ(e.term.screen.row(0)[2], erased_cell(Color::indexed(4)));
  EXPECT_EQ(e.term.screen.row(1)[0], kBlankCell);
}

TEST(TermModes, PrivateModes) {
  Emulator e(10, 3);
  const Term& t = e.term;
  e.feed("\x1b[?25l");
  EXPECT_FALSE(t.cursor_visible);
  e.feed("\x1b[?25h\x1b[?2004h");
  EXPECT_TRUE(t.cursor_visible);
  EXPECT_TRUE(t.bracketed_paste);
  // Every parameter is a mode of its own, as ncurses turns the mouse on.
  e.feed("\x1b[?1006;1000h");
  EXPECT_EQ(t.mouse_mode, MouseTracking::Press);
  EXPECT_TRUE(t.mouse_sgr);
  e.feed("\x1b[?1003h");
  EXPECT_EQ(t.mouse_mode, MouseTracking::Motion);
  // The tracking modes share one value: setting one replaces the mode before it, and resetting any
  // of the three tried here turns tracking off even if a different one is active. Mode 1002 is on
  // when 1000 is reset, and the result is Off. The SGR report format is a separate flag that these
  // resets leave alone.
  e.feed("\x1b[?1002h\x1b[?1000l");
  EXPECT_EQ(t.mouse_mode, MouseTracking::Off);
  e.feed("\x1b[?1002h\x1b[?1003l");
  EXPECT_EQ(t.mouse_mode, MouseTracking::Off);
  e.feed("\x1b[?2004l\x1b[?1006l");
  EXPECT_FALSE(t.bracketed_paste);
  EXPECT_FALSE(t.mouse_sgr);
  // Application cursor keys: on and off, without '?' untouched, and a full reset ends them.
  EXPECT_FALSE(t.cursor_keys_application());
  e.feed("\x1b[?1h");
  EXPECT_TRUE(t.cursor_keys_application());
  e.feed("\x1b[1l");
  EXPECT_TRUE(t.cursor_keys_application());
  e.feed("\x1b[?1l");
  EXPECT_FALSE(t.cursor_keys_application());
  // The literal is split after ESC because a hex escape takes as many hex digits as follow it;
  // joined, "\x1bc" would be read as one oversized character. The same split appears wherever a
  // digit or a letter from A to F comes after ESC.
  e.feed(
      "\x1b[?1h\x1b"
      "c");
  EXPECT_FALSE(t.cursor_keys_application());
  // Without '?' nothing changes, and unknown modes are ignored.
  e.feed("\x1b[25l\x1b[2004h\x1b[1h\x1b[?7l\x1b[?12;2026h");
  EXPECT_TRUE(t.cursor_visible);
  EXPECT_FALSE(t.bracketed_paste);
  EXPECT_FALSE(t.cursor_keys_application());
  e.feed("\x1b[?h");
  EXPECT_TRUE(t.cursor_visible);
}

// Runs the same script for the three mode numbers that switch screens, which differ here just in
// the cursor after leaving. The second enter and the second leave matter: repeating either must
// not replace the saved normal screen or clear what is shown.
TEST(TermAltScreen, EnterAndLeave) {
  for (const char* mode : {"47", "1047", "1049"}) {
    Emulator e(5, 3);
    const Term& t = e.term;
    // Leaves the cursor at row 1, column 2 and the pen with a blue background. The switch clears
    // the new screen with that background, which is why the bottom right cell is compared with an
    // erased cell and not with a plain blank one.
    e.feed("ab\r\ncd\x1b[44m");
    e.feed(std::string("\x1b[?") + mode + "h");
    EXPECT_TRUE(t.alt) << mode;
    ASSERT_TRUE(t.saved_screen.has_value());
    EXPECT_EQ(lines(t.screen), (Lines{"", "", ""})) << mode;
    EXPECT_EQ(t.screen.row(2)[4], erased_cell(Color::indexed(4))) << mode;
    // The cursor stays where it was.
    EXPECT_EQ(t.screen.cursor_row, 1u);
    EXPECT_EQ(t.screen.cursor_col, 2u);
    e.feed("\x1b[H");
    // Text written here never reaches the scrollback.
    e.feed("1\r\n2\r\n3\r\n4\r\n5");
    EXPECT_EQ(t.scrollback.size(), 0u);
    e.feed(std::string("\x1b[?") + mode + "h");  // already there: nothing
    EXPECT_EQ(lines(t.screen), (Lines{"3", "4", "5"}));
    e.feed(std::string("\x1b[?") + mode + "l");
    EXPECT_FALSE(t.alt);
    EXPECT_FALSE(t.saved_screen.has_value());
    EXPECT_EQ(lines(t.screen), (Lines{"ab", "cd", ""})) << mode;
    // 1049 brings back the normal screen's cursor; 47 and 1047 keep the alternate screen's.
    const bool restores = std::string_view(mode) == "1049";
    EXPECT_EQ(t.screen.cursor_row, restores ? 1u : 2u) << mode;
    EXPECT_EQ(t.screen.cursor_col, restores ? 2u : 1u) << mode;
    // The pen is not restored.
    EXPECT_EQ(t.pen.bg, Color::indexed(4));
    e.feed(std::string("\x1b[?") + mode + "l");  // not there: nothing
    EXPECT_EQ(lines(t.screen), (Lines{"ab", "cd", ""}));
  }
}

// Each screen keeps its own slot for ESC 7 and ESC 8. The reference s names the emulator's current
// screen, whichever one is shown, so it remains usable across the switches.
TEST(TermAltScreen, SavedCursorSlotsAreSeparate) {
  Emulator e(10, 5);
  const Screen& s = e.term.screen;
  e.feed(
      "\x1b[2;3H\x1b"
      "7\x1b[?1049h");
  e.feed(
      "\x1b"
      "8");  // no slot on the alternate screen yet: the cursor stays
  EXPECT_EQ(s.cursor_row, 1u);
  EXPECT_EQ(s.cursor_col, 2u);
  e.feed(
      "\x1b[4;4H\x1b"
      "7\x1b[H\x1b"
      "8");
  EXPECT_EQ(s.cursor_row, 3u);
  EXPECT_EQ(s.cursor_col, 3u);
  // Leaving through 1049 already puts the cursor back at row 1, column 2, the very place saved in
  // the normal slot. The move to 5;5 is needed so that the restore has something to undo; without
  // it an ESC 8 that did nothing would pass.
  e.feed(
      "\x1b[?1049l\x1b[5;5H\x1b"
      "8");
  EXPECT_EQ(e.term.screen.cursor_row, 1u);
  EXPECT_EQ(e.term.screen.cursor_col, 2u);
}

// The slot holds the pending wrap and the pen as well as the position. Five letters in 5 columns
// leave the cursor at column 4 with a wrap pending; after the restore, the X fed later goes to row
// 1 because of that flag, and "abcde" stays whole.
TEST(TermSaveRestore, CursorAndPen) {
  Emulator e(5, 3);
  const Term& t = e.term;
  e.feed(
      "\x1b"
      "8");  // nothing saved: nothing happens
  EXPECT_EQ(t.screen.cursor_col, 0u);
  e.feed(
      "abcde\x1b[1;31m\x1b"
      "7\x1b[0m\x1b[3;1H\x1b"
      "8");
  EXPECT_EQ(t.screen.cursor_row, 0u);
  EXPECT_EQ(t.screen.cursor_col, 4u);
  EXPECT_TRUE(t.screen.wrap_pending);
  EXPECT_TRUE(t.pen.bold);
  EXPECT_EQ(t.pen.fg, Color::indexed(1));
  e.feed(
      "\x1b[H\x1b"
      "8");  // the slot keeps its values
  EXPECT_EQ(t.screen.cursor_col, 4u);
  e.feed("X");
  EXPECT_EQ(lines(t.screen), (Lines{"abcde", "X", ""}));
  // A resize forgets the slot.
  e.term.resize(6, 3);
  e.feed(
      "\x1b[3;1H\x1b"
      "8");
  EXPECT_EQ(t.screen.cursor_row, 2u);
  EXPECT_EQ(t.screen.cursor_col, 0u);
}

// One emulator runs through the whole test, so the sizes add up. A line is stored when a line
// feed, IND, NEL or a wrap scrolls it off row 0 of the normal screen, blank lines included. It is
// stored at the full width: the "a" line has 4 cells.
TEST(TermScrollback, OnlyLinesLeavingTheTopOfTheNormalScreen) {
  Emulator e(4, 3);
  const Scrollback& sb = e.term.scrollback;
  e.feed("a\r\nb\r\nc\r\nd");  // LF at the bottom
  ASSERT_EQ(sb.size(), 1u);
  EXPECT_EQ(line_text(sb.stored(0)), "a");
  EXPECT_EQ(sb.stored(0).size(), 4u);
  e.feed(
      "efg"
      "hij");  // a wrap at the bottom
  ASSERT_EQ(sb.size(), 2u);
  EXPECT_EQ(line_text(sb.stored(1)), "b");
  // The cursor is on the bottom row, so IND and NEL scroll once each and take the count from 2 to
  // 4. SU also moves the top row away, yet like DL, IL and ED 2 it discards what it removes.
  e.feed(
      "\x1b"
      "D\x1b"
      "E\x1b[S\x1b[M\x1b[L\x1b[2J");  // IND and NEL count, the rest not
  EXPECT_EQ(sb.size(), 4u);
  // With region rows 1 to 2, the line that scrolls out leaves from row 1 and is dropped. In the
  // next step the region starts at row 0, so its one line feed stores a line even though rows
  // below the region stay put.
  e.feed("\x1b[2;3r\x1b[3;1H\n\n");  // a region below the top
  EXPECT_EQ(sb.size(), 4u);
  e.feed("\x1b[1;2r\x1b[2;1H\n");  // a region from the top
  EXPECT_EQ(sb.size(), 5u);
}

TEST(TermScrollback, KeepsTheNewestThousandLines) {
  Emulator e(6, 2);
  std::string text;
  for (int i = 0; i <= 1001; ++i) text += std::to_string(i) + "\r\n";
  e.feed(text);  // lines 0..1001 written; 1001 lines left the screen
  const Scrollback& sb = e.term.scrollback;
  ASSERT_EQ(sb.size(), 1000u);
  EXPECT_EQ(line_text(sb.stored(0)), "1");
  EXPECT_EQ(line_text(sb.stored(999)), "1000");
  // Once full, the oldest slot takes the next line.
  e.feed("x\r\n");
  EXPECT_EQ(line_text(sb.stored(0)), "2");
  EXPECT_EQ(line_text(sb.stored(999)), "1001");
  // Colours survive the trip, trailing blanks are kept as blank cells.
  e.feed("\x1b[41mq\x1b[0m\r\n\r\n");
  const std::span<const Cell> last = sb.stored(999);
  EXPECT_EQ(last.size(), 6u);
  EXPECT_EQ(last[0].bg, Color::indexed(1));
  EXPECT_EQ(last[5], kBlankCell);
}

// Drives Scrollback directly with a limit of 3. After five lines the oldest entry is no longer in
// the first slot, so clear() has to reset the starting position along with the count; otherwise
// "ff" and "gg" could come back in the wrong order. The last three pushes make the emptied ring
// wrap once more.
TEST(TermScrollback, WrapsAgainAfterAClear) {
  Scrollback sb(3);
  const auto push = [&](char c) {
    // A new line is built for each push, so nothing here depends on what take_line leaves in its
    // argument. Two equal cells give texts such as "cc".
    Line line(2, Cell{static_cast<char32_t>(c)});
    sb.take_line(line, Wrap::None);
  };
  const auto texts = [&] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < sb.size(); ++i) out.push_back(line_text(sb.stored(i)));
    return out;
  };
  for (char c : std::string("abcde")) push(c);  // wrapped: the ring starts mid-way
  EXPECT_EQ(texts(), (std::vector<std::string>{"cc", "dd", "ee"}));
  sb.clear();
  push('f');
  push('g');
  EXPECT_EQ(texts(), (std::vector<std::string>{"ff", "gg"}));
  for (char c : std::string("hij")) push(c);
  EXPECT_EQ(texts(), (std::vector<std::string>{"hh", "ii", "jj"}));
}

// A new limit keeps the newest lines in order, from a ring that had wrapped or not, and the
// ring goes on wrapping at the new size.
TEST(TermScrollback, ANewLimitKeepsTheNewestLines) {
  // Each case fills a ring, changes its limit, then pushes more lines. From limit 3, "abcde"
  // leaves c, d, e; a limit of 5 keeps these three, and pushing f, g, h drops c and leaves d to h.
  // A limit of 0 empties the ring and later pushes stay out, while going from 0 to 2 starts empty
  // and then fills normally.
  struct Case {
    std::size_t first_limit;
    std::string pushed;
    std::size_t new_limit;
    std::vector<std::string> kept;
    std::string then;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {3, "abcde", 2, {"dd", "ee"}, "f", {"ee", "ff"}},
      {3, "abcde", 5, {"cc", "dd", "ee"}, "fgh", {"dd", "ee", "ff", "gg", "hh"}},
      {5, "ab", 1, {"bb"}, "c", {"cc"}},
      {3, "abc", 0, {}, "d", {}},
      {0, "ab", 2, {}, "cde", {"dd", "ee"}},
  };
  for (const Case& c : cases) {
    Scrollback sb(c.first_limit);
    const auto push = [&](char ch) {
      Line line(2, Cell{static_cast<char32_t>(ch)});
      // Marks one recognizable line as wrapped, so the check after set_limit can tell that a wrap
      // flag moves together with its text when the ring is rearranged.
      sb.take_line(line, ch == 'e' ? Wrap::Full : Wrap::None);
    };
    const auto texts = [&] {
      std::vector<std::string> out;
      for (std::size_t i = 0; i < sb.size(); ++i) out.push_back(line_text(sb.stored(i)));
      return out;
    };
    for (char ch : c.pushed) push(ch);
    // total() counts the lines taken in, not the lines held, so lowering the limit from 3 to 2
    // drops a line without changing it. A reader can use the difference from size() to tell how
    // many older lines are gone.
    const std::uint64_t total = sb.total();
    sb.set_limit(c.new_limit);
    EXPECT_EQ(texts(), c.kept) << c.pushed << " to " << c.new_limit;
    EXPECT_EQ(sb.total(), total) << "lines let go count as dropped";
    for (std::size_t i = 0; i < sb.size(); ++i) {
      if (line_text(sb.stored(i)) == "ee") {
        EXPECT_EQ(sb.wrap(i), Wrap::Full);
      }
    }
    for (char ch : c.then) push(ch);
    EXPECT_EQ(texts(), c.after) << c.pushed << " to " << c.new_limit << " then " << c.then;
  }
}

// Zero is a valid limit: take_line must accept a line when there is no slot to put it in, and the
// size stays 0.
TEST(TermScrollback, LimitZeroKeepsNothing) {
  Scrollback sb(0);
  Line line(3);
  sb.take_line(line, Wrap::None);
  EXPECT_EQ(sb.size(), 0u);
}

// Sets up state on the normal screen, including a line in the scrollback, a region and a saved
// cursor, then resets while the alternate screen is shown. The reset has to return to the normal
// screen, drop the saved one and clear with a default pen, not with the red background set
// earlier. Bracketed paste and the mouse modes are expected to survive it, unlike hidden cursor,
// pen, region and scrollback.
TEST(TermReset, FullReset) {
  Emulator e(5, 3);
  e.feed(
      "a\r\nb\r\nc\r\nd\x1b[?2004h\x1b[?1002h\x1b[?1006h\x1b[?25l\x1b[1;41m\x1b[2;3r\x1b"
      "7");
  e.feed(
      "\x1b[?1049hxyz\x1b"
      "c");
  const Term& t = e.term;
  EXPECT_FALSE(t.alt);
  EXPECT_FALSE(t.saved_screen.has_value());
  EXPECT_EQ(lines(t.screen), (Lines{"", "", ""}));
  EXPECT_EQ(t.screen.row(0)[0], kBlankCell);
  EXPECT_EQ(t.screen.cursor_row, 0u);
  EXPECT_EQ(t.screen.scroll_top(), 0u);
  EXPECT_EQ(t.screen.scroll_bottom(), 2u);
  EXPECT_FALSE(t.screen.saved.has_value());
  EXPECT_EQ(t.pen, Cell{});
  EXPECT_TRUE(t.cursor_visible);
  EXPECT_EQ(t.scrollback.size(), 0u);
  EXPECT_TRUE(t.bracketed_paste);
  EXPECT_TRUE(t.mouse_sgr);
  EXPECT_EQ(t.mouse_mode, MouseTracking::Drag);
}

// What programs send at start and on exit beside the sequences the terminal knows: keyboard
// modes, device queries, private save and restore. A marker or an intermediate makes them
// sequences of their own; treated as their plain forms they would erase or restyle the screen.
TEST(TermPrivateSequences, IgnoredUnlessKnown) {
  struct Case {
    const char* who;
    std::string_view input;
  };
  const Case cases[] = {
      {"vim: modifyOtherKeys", "\x1b[>4;2m"},
      {"vim: modifyOtherKeys off", "\x1b[>4m"},
      {"vim: query", "\x1b[?4m"},
      {"vim: secondary device attributes", "\x1b[>c"},
      {"vim: version query", "\x1b[>q"},
      {"vim: save attributes", "\x1b[0%m"},
      {"tmux: save private mode", "\x1b[?1001s"},
      {"tmux: restore private mode", "\x1b[?1001r"},
      {"cursor style", "\x1b[2 q"},
      {"marker then intermediate on a mode", "\x1b[?25$h"},
      {"equals marker", "\x1b[=5h"},
      {"line feed-like scroll with a marker", "\x1b[>3S"},
  };
  for (const Case& c : cases) {
    Emulator e(6, 3);
    // Puts the cursor at row 1, column 2, on top of written text, with bold and underline in the
    // pen. A sequence wrongly taken for its plain form would then change something visible: an
    // erase would remove letters, a style would alter the pen, a region would move the cursor
    // home.
    e.feed("abcdef\x1b[1;4m\x1b[2;3Hgh\x1b[2;3H");
    // Clears the marks left by the setup, so the empty report expected at the end of the loop
    // speaks for the tested sequence alone.
    e.term.take_damage();
    const Lines before = lines(e.term.screen);
    const Cell pen = e.term.pen;
    e.feed(c.input);
    EXPECT_EQ(lines(e.term.screen), before) << c.who;
    EXPECT_EQ(e.term.screen.cursor_row, 1u) << c.who;
    EXPECT_EQ(e.term.screen.cursor_col, 2u) << c.who;
    EXPECT_EQ(e.term.screen.scroll_top(), 0u) << c.who;
    EXPECT_EQ(e.term.screen.scroll_bottom(), 2u) << c.who;
    EXPECT_TRUE(e.term.pen == pen) << c.who;
    EXPECT_TRUE(e.term.cursor_visible) << c.who;
    EXPECT_FALSE(e.term.alt) << c.who;
    EXPECT_EQ(e.term.take_damage(), std::vector<unsigned>{}) << c.who;
  }
  // The named ones still act.
  Emulator e(6, 3);
  e.feed("\x1b[?25l\x1b[?1049h");
  EXPECT_FALSE(e.term.cursor_visible);
  EXPECT_TRUE(e.term.alt);
}

// Output that brings a new cluster per character must not grow the table without end: the
// clusters no cell holds any more are let go, and the newest still show whole.
TEST(TermGraphemes, TableStaysBoundedUnderEndlessNewClusters) {
  Emulator e(3, 2);
  std::string text;
  std::u32string last;
  for (char32_t base = 0x100; base < 0x250; ++base) {
    // The loops produce 336 bases times 112 marks times 2 second marks, or 75264 different
    // clusters, while the screen has 6 cells. The text is fed after each base, 224 clusters at a
    // time, which also lets the table be trimmed across separate feeds.
    for (char32_t mark = 0x300; mark < 0x370; ++mark) {
      // A second mark from outside U+0300..U+036F: the pair no longer fits a cell's value.
      for (const char32_t second : {U'\u20D0', U'\u20D1'}) {
        testing::append_utf8(text, base);
        testing::append_utf8(text, mark);
        testing::append_utf8(text, second);
        last = {base, mark, second};
      }
    }
    e.feed(text);
    text.clear();
  }
  EXPECT_LE(e.term.graphemes.size(), GraphemeTable::kMax);
  const Screen& s = e.term.screen;
  // The newest cluster is under the cursor just because 75264 is a multiple of 3: it fills the
  // last column, and the cursor waits there with a wrap pending. If the ranges or the width change
  // so that the count no longer divides evenly, the cursor stands past the last cluster and this
  // lookup reads another cell.
  const Cell& newest = s.row(s.cursor_row)[s.cursor_col];
  ASSERT_TRUE(GraphemeTable::is_cluster(newest.c));
  EXPECT_EQ(e.term.graphemes.text(newest.c), last);
  // A full reset lets every cluster go.
  e.feed(
      "\x1b"
      "c");
  EXPECT_EQ(e.term.graphemes.size(), 0u);
}

// E3 in the terminfo entry: `clear` sends ED 2 for the screen and ED 3 for the lines above it.
TEST(TermScrollback, EraseSavedLinesEmptiesOnlyTheScrollback) {
  Emulator e(4, 2);
  e.feed("1\r\n2\r\n3\r\n4");
  ASSERT_EQ(e.term.scrollback.size(), 2u);
  const std::uint64_t total = e.term.scrollback.total();
  e.feed("\x1b[3J");
  EXPECT_EQ(e.term.scrollback.size(), 0u);
  EXPECT_EQ(e.term.scrollback.total(), total);  // the lines count as gone, not as never there
  EXPECT_EQ(lines(e.term), (Lines{"3", "4"}));
  // The cursor is on the last row, so the two line feeds push out "3" and then "4". This shows
  // that the emptied scrollback takes lines again before the second ED 3 is tried.
  e.feed("\r\ne\r\n");
  ASSERT_EQ(e.term.scrollback.size(), 2u);
  e.feed("\x1b[?1049h\x1b[3J\x1b[?1049l");  // from the alternate screen too
  EXPECT_EQ(e.term.scrollback.size(), 0u);
}

// Each dimension is limited to 1 to 1000 by itself, so 1001 by 24 becomes 1000 by 24. A new
// terminal has every row marked, and the length of the damage list therefore confirms the row
// count as well.
TEST(TermSize, ClampedToTheLargestScreen) {
  struct Case {
    unsigned cols, rows;
    unsigned want_cols, want_rows;
  };
  const Case cases[] = {
      {65535, 65535, 1000, 1000},
      {65535, 4000, 1000, 1000},
      {1000, 1000, 1000, 1000},
      {1001, 24, 1000, 24},
      {80, 1001, 80, 1000},
      {0, 0, 1, 1},
      {0, 5, 1, 5},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.cols) + "x" + std::to_string(c.rows);
    Emulator e(c.cols, c.rows);
    EXPECT_EQ(e.term.cols(), c.want_cols) << name;
    EXPECT_EQ(e.term.rows(), c.want_rows) << name;
    EXPECT_EQ(e.term.screen.cols(), c.want_cols) << name;
    EXPECT_EQ(e.term.screen.rows(), c.want_rows) << name;
    EXPECT_EQ(e.term.take_damage().size(), c.want_rows) << name;
  }
  // A resize past the limit takes the largest size, on both screens; a zero size is ignored.
  Emulator e(10, 4);
  e.feed("ab\x1b[?1049h");
  e.term.resize(65535, 4000);
  EXPECT_EQ(e.term.cols(), 1000u);
  EXPECT_EQ(e.term.rows(), 1000u);
  EXPECT_EQ(e.term.saved_screen->cols(), 1000u);
  e.feed("\x1b[999;999Hz\x1b[?1049l");
  EXPECT_EQ(e.term.screen.rows(), 1000u);
  EXPECT_EQ(e.term.scrollback.size(), 0u);
  // The constructor raises a zero to 1, but resize() ignores the whole request when either
  // dimension is zero. The large row count in this call must therefore have no effect, and the
  // size stays 1000 by 1000 until the next call.
  e.term.resize(0, 65535);
  EXPECT_EQ(e.term.rows(), 1000u);
  e.term.resize(2000, 3);
  EXPECT_EQ(e.term.cols(), 1000u);
  EXPECT_EQ(e.term.rows(), 3u);
  EXPECT_EQ(lines(e.term.screen), (Lines{"ab", "", ""}));
}

// The two screens follow different rules. The alternate one is cropped, so "world" becomes "wor",
// while the normal one breaks "hello" into "hel" and "lo". The normal cursor stood after 5
// characters, which at width 3 is row 1, column 2.
TEST(TermResize, BothScreensAndDamage) {
  Emulator e(10, 4);
  Term& t = e.term;
  e.feed("hello\x1b[?1049h\x1b[Hworld");
  t.take_damage();
  t.resize(3, 2);
  EXPECT_EQ(t.cols(), 3u);
  EXPECT_EQ(t.rows(), 2u);
  EXPECT_EQ(lines(t.screen), (Lines{"wor", ""}));
  EXPECT_EQ(t.take_damage(), (std::vector<unsigned>{0, 1}));
  // The normal screen behind it was laid out again at the new width.
  e.feed("\x1b[?1049l");
  EXPECT_EQ(lines(t.screen), (Lines{"hel", "lo"}));
  EXPECT_EQ(t.screen.cursor_row, 1u);
  EXPECT_EQ(t.screen.cursor_col, 2u);
  // The same size, or a zero size, changes nothing and keeps the damage marks.
  t.take_damage();
  // Moves the cursor from column 2 to 0, which marks row 1 and nothing else. If one of the ignored
  // resizes marked the whole screen, the report would be 0 and 1; if it cleared the marks, the
  // report would be empty.
  e.feed("\r");
  t.resize(3, 2);
  t.resize(0, 5);
  t.resize(5, 0);
  EXPECT_EQ(t.cols(), 3u);
  EXPECT_EQ(t.take_damage(), (std::vector<unsigned>{1}));
}

// The normal screen's resize, case by case: the text is fed at the first size, then each size
// in turn is applied; the screen, the scrollback and the cursor are checked at the end.
TEST(TermResize, NormalScreenRules) {
  struct Size {
    unsigned cols, rows;
  };
  struct Row {
    const char* name;
    Size start;
    std::string_view input;
    // A list, so that one case can shrink and grow again and show that lines moved into the
    // scrollback return to the screen.
    std::vector<Size> sizes;
    Lines screen;
    Lines scrollback;
    unsigned row, col;
    bool pending;
  };
  const Row rows[] = {
      {"shrinking the height moves the top lines into the scrollback",
       {5, 4},
       "a\r\nb\r\nc\r\nd",
       {{5, 2}},
       {"c", "d"},
       {"a", "b"},
       1,
       1,
       false},
      {"growing the height brings them back",
       {5, 4},
       "a\r\nb\r\nc\r\nd",
       {{5, 2}, {5, 4}},
       {"a", "b", "c", "d"},
       {},
       3,
       1,
       false},
      {"growing past the scrollback pads the bottom",
       {5, 2},
       "a\r\nb\r\nc",
       {{5, 4}},
       {"a", "b", "c", ""},
       {},
       2,
       1,
       false},
      {"text above blank rows keeps its place and loses the blank rows",
       {5, 4},
       "ab",
       {{5, 2}},
       {"ab", ""},
       {},
       0,
       2,
       false},
      {"after a clear, growing brings nothing back",
       {5, 3},
       "a\r\nb\r\nc\r\nd\x1b[2J\x1b[Hp",
       {{5, 5}},
       {"p", "", "", "", ""},
       {"a"},
       0,
       1,
       false},
      {"a wrapped line is broken again when narrower",
       {6, 3},
       "abcdefghij",
       {{4, 3}},
       {"abcd", "efgh", "ij"},
       {},
       2,
       2,
       false},
      {"and joined again when wider",
       {4, 3},
       "abcdefghij",
       {{10, 3}},
       {"abcdefghij", "", ""},
       {},
       0,
       9,
       true},
      {"a pending wrap stays pending", {4, 3}, "abcd", {{2, 3}}, {"ab", "cd", ""}, {}, 1, 1, true},
      {"a line ended by the program is not joined",
       {6, 3},
       "abc\r\ndef",
       {{10, 3}},
       {"abc", "def", ""},
       {},
       1,
       3,
       false},
      {"the cursor stays on its character",
       {6, 3},
       "abcdefghij\x1b[1;3H",
       {{2, 3}},
       {"ab", "cd", "ef"},
       {},
       1,
       0,
       false},
      {"narrowing keeps the cursor's row on screen",
       {6, 2},
       "abcdefghij",
       {{3, 2}},
       {"ghi", "j"},
       {"abc", "def"},
       1,
       1,
       false},
      {"a wide character moves to the next row whole",
       {5, 2},
       "abc\xe4\xb8\xad",
       {{4, 2}},
       {"abc", "\xe4\xb8\xad"},
       {},
       1,
       2,
       false},
      {"and comes back when there is room",
       {5, 2},
       "abcd\xe4\xb8\xad",
       {{6, 2}},
       {"abcd\xe4\xb8\xad", ""},
       {},
       0,
       5,
       true},
      {"a character written over a padded wrap's blank is text",
       {5, 2},
       "abcd\xe4\xb8\xad\x1b[1;5Hx",
       {{8, 2}},
       {"abcdx\xe4\xb8\xad", ""},
       {},
       0,
       5,
       false},
      {"lines in the scrollback are laid out again too",
       {4, 2},
       "abcdefgh\r\nx",
       {{8, 2}},
       {"abcdefgh", "x"},
       {},
       1,
       1,
       false},
      {"a colored tail is text",
       {4, 2},
       "\x1b[41m\x1b[K\x1b[m",
       {{2, 2}},
       {"", ""},
       {},
       0,
       0,
       false},
  };
  for (const Row& r : rows) {
    Emulator e(r.start.cols, r.start.rows);
    e.feed(r.input);
    for (const Size& size : r.sizes) e.term.resize(size.cols, size.rows);
    const Term& t = e.term;
    EXPECT_EQ(lines(t.screen), r.screen) << r.name;
    Lines kept;
    for (std::size_t i = 0; i < t.scrollback.size(); ++i) {
      kept.push_back(line_text(t.scrollback.stored(i)));
      // Stored lines must have the new width too, not just the right text, because code reading
      // them expects one cell per column.
      EXPECT_EQ(t.scrollback.stored(i).size(), t.cols()) << r.name;
    }
    EXPECT_EQ(kept, r.scrollback) << r.name;
    EXPECT_EQ(t.screen.cursor_row, r.row) << r.name;
    EXPECT_EQ(t.screen.cursor_col, r.col) << r.name;
    EXPECT_EQ(t.screen.wrap_pending, r.pending) << r.name;
  }
}

// Typing on after a resize continues the line where the cursor stood.
TEST(TermResize, TextGoesOnAfterTheCursor) {
  Emulator e(10, 3);
  e.feed("$ echo hello");  // wraps onto the second row
  e.term.resize(5, 3);
  e.feed("!");
  e.term.resize(20, 3);
  EXPECT_EQ(lines(e.term.screen), (Lines{"$ echo hello!", "", ""}));
  e.feed("\r\n$ ");
  e.term.resize(4, 3);
  EXPECT_EQ(lines(e.term.screen), (Lines{"ello", "!", "$"}));
  ASSERT_EQ(e.term.scrollback.size(), 2u);
  EXPECT_EQ(line_text(e.term.scrollback.stored(0)), "$ ec");
}

// A resize that wraps nothing leaves the scrollback's lines where they are, the full ring
// included; the next one that wraps them lays them all out again.
TEST(TermResize, ScrollbackThatFitsStaysAndWrapsLater) {
  Emulator e(10, 3);
  std::string text;
  for (int i = 0; i < 1200; ++i) text += "line " + std::to_string(i) + "\r\n";
  e.feed(text);
  ASSERT_EQ(e.term.scrollback.size(), 1000u);
  const std::uint64_t total = e.term.scrollback.total();
  const std::string oldest = line_text(e.term.scrollback.stored(0));
  e.term.resize(9, 3);
  e.term.resize(12, 4);  // taller: the newest line comes back to the screen
  EXPECT_EQ(e.term.scrollback.size(), 999u);
  EXPECT_EQ(e.term.scrollback.total(), total - 1);
  EXPECT_EQ(line_text(e.term.scrollback.stored(0)), oldest);
  EXPECT_EQ(line_text(e.term.scrollback.stored(998)), "line 1196");
  EXPECT_EQ(lines(e.term.screen), (Lines{"line 1197", "line 1198", "line 1199", ""}));
  e.feed("x\r\ny\r\n");
  EXPECT_EQ(line_text(e.term.scrollback.stored(999)), "line 1198");
  // Four columns wrap every line: each takes three rows, the oldest go.
  e.term.resize(4, 4);
  EXPECT_EQ(lines(e.term.screen), (Lines{"9", "x", "y", ""}));
  EXPECT_EQ(e.term.scrollback.size(), 1000u);
  EXPECT_EQ(line_text(e.term.scrollback.stored(999)), " 119");
  EXPECT_EQ(line_text(e.term.scrollback.stored(998)), "line");
  EXPECT_EQ(e.term.scrollback.wrap(998), balgin_term::Wrap::Full);
  EXPECT_EQ(line_text(e.term.scrollback.stored(997)), "8");
  EXPECT_EQ(e.term.scrollback.wrap(997), balgin_term::Wrap::None);
}

// A screen whose text stays at the bottom takes back from the scrollback what unwrapping or a
// taller screen leaves room for, even while the rest of the scrollback is left alone.
TEST(TermResize, TheScreenTakesBackWhatUnwrappingFrees) {
  struct Row {
    const char* name;
    unsigned cols, rows;
    Lines screen;
    std::size_t scrollback;
  };
  const Row rows[] = {
      {"wider: the wrapped line joins", 10, 3, {"l8", "l9", "abcdefgh"}, 8},
      {"wider and taller", 10, 5, {"l6", "l7", "l8", "l9", "abcdefgh"}, 6},
      {"taller only", 5, 5, {"l7", "l8", "l9", "abcde", "fgh"}, 7},
  };
  for (const Row& r : rows) {
    Emulator e(5, 3);
    for (int i = 0; i < 10; ++i) e.feed("l" + std::to_string(i) + "\r\n");
    e.feed("abcdefgh");
    ASSERT_EQ(lines(e.term.screen), (Lines{"l9", "abcde", "fgh"}));
    e.term.resize(r.cols, r.rows);
    EXPECT_EQ(lines(e.term.screen), r.screen) << r.name;
    EXPECT_EQ(e.term.scrollback.size(), r.scrollback) << r.name;
  }
}

// Which rows continue on the next: set by wrapping text, carried along when rows scroll or
// move, into the scrollback too, and cleared when the row's end is erased or replaced.
TEST(TermWrapFlag, FollowsTheRow) {
  const auto wraps = [](const Term& t) {
    std::string out;
    // Uses the enum's value as an index into the letters, so None, Full and the padded kind must
    // keep the values 0, 1 and 2. Reordering the enum would change the letters without a compile
    // error.
    for (unsigned r = 0; r < t.rows(); ++r) out += "NFP"[static_cast<unsigned>(t.screen.wrap(r))];
    return out;
  };
  struct Row {
    const char* name;
    std::string_view input;
    std::string want;  // per row: N none, F full, P padded
  };
  // What counts is the last cell of a row: erasing or shifting in a blank there ends the
  // continuation, while erasing the start leaves it. Below the region on the last screen row,
  // "abcdef" wraps back onto the same row, so there is no following row to continue on and no flag
  // is set.
  const Row rows[] = {
      {"text running off a row", "abcdef", "FNN"},
      {"a line feed after a full row is not a wrap", "abcd\r\nx", "NNN"},
      {"a wide character without room", "abc\xe4\xb8\xad", "PNN"},
      {"the last row below the region has no next row", "\x1b[1;2r\x1b[3;1Habcdef", "NNN"},
      {"a scroll carries the flag up", "\x1b[3;1Habcdef", "NFN"},
      {"inserted lines push it down", "abcdef\x1b[1;1H\x1b[L", "NFN"},
      {"erasing the row's end clears it", "abcdef\x1b[1;2H\x1b[K", "NNN"},
      {"erasing its start keeps it", "abcdef\x1b[1;2H\x1b[1K", "FNN"},
      {"erasing characters up to the end clears it", "abcdef\x1b[1;3H\x1b[5X", "NNN"},
      {"deleting characters clears it", "abcdef\x1b[1;3H\x1b[P", "NNN"},
      {"erasing the screen clears every row", "abcdefghijk\x1b[2J", "NNN"},
      {"erasing below the cursor", "abcdefghijk\x1b[2;2H\x1b[J", "FNN"},
  };
  for (const Row& r : rows) {
    Emulator e(4, 3);
    e.feed(r.input);
    EXPECT_EQ(wraps(e.term), r.want) << r.name;
  }
  // Into the scrollback and back.
  Emulator e(4, 2);
  e.feed("abcdefgh\r\nx");
  ASSERT_EQ(e.term.scrollback.size(), 1u);
  EXPECT_EQ(e.term.scrollback.wrap(0), Wrap::Full);
  e.term.resize(4, 3);
  EXPECT_EQ(wraps(e.term), "FNN");
}

// The setup runs first and its damage is discarded, so each list holds what the input alone
// changed. Cursor movement is judged by comparing its place at the last report with its place now:
// two line feeds from row 0 list rows 0 and 2 but not the row passed between them, and moving away
// and back lists none. While the cursor is hidden, its moves list nothing.
TEST(TermDamage, Rules) {
  struct DamageRow {
    const char* name;
    std::string_view setup;
    std::string_view input;
    std::vector<unsigned> rows;
  };
  // Matches the 4 rows of the emulator created in the loop below; changing that height means
  // changing this list and the expected rows.
  const std::vector<unsigned> all = {0, 1, 2, 3};
  const DamageRow rows[] = {
      {"nothing", "", "", {}},
      {"print marks the cursor row", "\x1b[3;1H", "ab", {2}},
      {"wide and combining", "\x1b[2;1H", "\xe4\xb8\xad\xcc\x81", {1}},
      {"wrap marks both rows", "\x1b[2;1H", "abcdefgh", {1, 2}},
      {"wide at the margin marks the row it blanked", "\x1b[2;5H", "\xe4\xb8\xad", {1, 2}},
      {"wide at the margin on the last row", "\x1b[1;2r\x1b[4;5H", "\xe4\xb8\xad", {3}},
      {"pending wrap marks the new row", "\x1b[2;1Habcdef", "gh", {2}},
      // The row the wrap was pending on now continues on the next: its flag changed.
      {"taking a pending wrap marks the row it ends", "\x1b[2;1Habcde", "f", {1, 2}},
      {"wrap at bottom scrolls the region", "\x1b[4;1H", "abcdefgh", all},
      {"wrap at the bottom of a region", "\x1b[2;3r\x1b[3;1H", "abcdefgh", {1, 2}},
      {"wrap into a region from above it", "\x1b[3;4r\x1b[2;1H", "abcdefghijklmnop", {1, 2, 3}},
      {"LF: the rows the cursor left and entered", "", "\n", {0, 1}},
      {"LF at the bottom scrolls the region", "\x1b[4;1H", "\n", all},
      {"LF at the bottom of a region", "\x1b[2;3r\x1b[3;1H", "\n", {1, 2}},
      {"LF on the last row below a region", "\x1b[1;2r\x1b[4;2H", "\n", {}},
      {"VT and FF as LF", "", "\v\f", {0, 2}},
      {"ESC D and ESC E as LF", "\x1b[4;1H",
       "\x1b"
       "D\x1b"
       "E",
       all},
      {"ESC M at the top scrolls down", "", "\x1bM", all},
      {"ESC M moves up", "\x1b[3;1H", "\x1bM", {1, 2}},
      {"CR: the cursor moved on its row", "\x1b[2;3H", "\r", {1}},
      {"CR where the cursor is", "\x1b[2;1H", "\r", {}},
      {"BEL marks nothing", "\x1b[4;3H", "\a", {}},
      {"unknown control marks nothing", "\x1b[2;3H", "\x0e", {}},
      {"C1 marks nothing", "\x1b[2;3H", "\xc2\x90", {}},
      {"save cursor marks nothing",
       "",
       "\x1b"
       "7",
       {}},
      {"restore cursor: rows left and entered",
       "\x1b[3;3H\x1b"
       "7\x1b[H",
       "\x1b"
       "8",
       {0, 2}},
      {"unknown ESC marks nothing", "", "\x1bZ", {}},
      {"ESC with intermediates: none", "", "\x1b(B", {}},
      {"CUP: rows left and entered", "\x1b[2;2H", "\x1b[4;5H", {1, 3}},
      {"motion there and back", "\x1b[2;2H", "\x1b[4;5H\x1b[2;2H", {}},
      {"hiding the cursor: its row", "\x1b[2;2H", "\x1b[?25l", {1}},
      {"showing the cursor: its row", "\x1b[?25l", "\x1b[3;3H\x1b[?25h", {2}},
      {"a hidden cursor moves unseen", "\x1b[?25l", "\x1b[3;3H", {}},
      {"SGR marks nothing", "", "\x1b[1;31m", {}},
      {"region marks nothing but the home move", "\x1b[3;1H", "\x1b[2;3r", {0, 2}},
      {"EL: the cursor row", "\x1b[2;2H", "\x1b[K", {1}},
      {"ICH, DCH, ECH: the cursor row", "\x1b[2;2H", "\x1b[@\x1b[P\x1b[X", {1}},
      {"ED 0: from the cursor down", "\x1b[2;2H", "\x1b[J", {1, 2, 3}},
      {"ED 1: down to the cursor", "\x1b[2;2H", "\x1b[1J", {0, 1}},
      {"ED 2: every row", "\x1b[2;2H", "\x1b[2J", all},
      {"IL: from the cursor to the region end", "\x1b[2;1H", "\x1b[L", {1, 2, 3}},
      {"DL inside a region", "\x1b[1;3r\x1b[2;1H", "\x1b[M", {1, 2}},
      {"IL outside the region", "\x1b[1;2r\x1b[4;1H", "\x1b[L", {}},
      // SD brings back the row SU moved up: only the row that came in at the top changed.
      {"SU then SD: the row that came in", "\x1b[2;3r", "\x1b[S\x1b[T", {1}},
      {"SU: the region", "\x1b[2;3r", "\x1b[S", {1, 2}},
      {"unknown CSI marks nothing", "", "\x1b[5z", {}},
      {"OSC: none", "", "\x1b]0;t\x07", {}},
      {"alternate screen: all", "", "\x1b[?1049h", all},
      {"full reset: all", "\x1b[2;2H",
       "\x1b"
       "c",
       all},
      {"mouse and paste modes mark nothing", "", "\x1b[?1000h\x1b[?2004h", {}},
  };
  for (const DamageRow& r : rows) {
    Emulator e(5, 4);
    e.feed(r.setup);
    e.term.take_damage();
    e.feed(r.input);
    EXPECT_EQ(e.term.take_damage(), r.rows) << r.name;
    // The second call must be empty, since reading the damage consumes it. A mark that survived
    // would make a caller redraw the same rows again.
    EXPECT_EQ(e.term.take_damage(), std::vector<unsigned>{}) << r.name;
  }
  // A new terminal reports every row once.
  Emulator fresh(5, 3);
  EXPECT_EQ(fresh.term.take_damage(), (std::vector<unsigned>{0, 1, 2}));
}

// Asked for moves, the report says how the region scrolled and lists only the rows that came in
// or changed after the move; a view that moves its rows and takes the listed ones matches.
TEST(TermDamage, ScrollsAreMoves) {
  using Scroll = balgin_term::Term::Scroll;
  // The scroll is the first and last row that moved, zero-based and inclusive, then the distance,
  // positive for up and negative for down; {} means no move. A line feed at the bottom of 4 rows
  // gives {0, 3, 1} and lists just row 3. When the distance reaches the region's height nothing is
  // left to move, so the rows are listed instead. One move is reported at a time: scrolling a
  // second region lists its rows.
  struct MoveRow {
    const char* name;
    std::string_view setup;
    std::string_view input;
    std::vector<unsigned> rows;
    Scroll scroll;
  };
  // Hiding the cursor keeps its own rows out of the lists. With it visible, the same line feed
  // also lists row 2, because the cursor drawn on row 3 was moved up together with that row and
  // has to be painted over.
  constexpr std::string_view hidden_at_bottom = "\x1b[?25l\x1b[4;1H";
  const MoveRow rows[] = {
      {"LF at the bottom", hidden_at_bottom, "\n", {3}, {0, 3, 1}},
      {"the cursor block moves with its row", "\x1b[4;1H", "\n", {2, 3}, {0, 3, 1}},
      {"text before the move moves with it", hidden_at_bottom, "ab\r\ncd", {2, 3}, {0, 3, 1}},
      {"a wrap at the bottom", hidden_at_bottom, "abcdefgh", {2, 3}, {0, 3, 1}},
      {"two line feeds", hidden_at_bottom, "\n\n", {2, 3}, {0, 3, 2}},
      {"a whole screen of them: every row, no move", hidden_at_bottom, "\n\n\n\n", {0, 1, 2, 3}, {}},
      {"inside a region", "\x1b[2;3r\x1b[?25l\x1b[3;1H", "\n", {2}, {1, 2, 1}},
      {"ESC M at the top moves down", "\x1b[?25l", "\x1bM", {0}, {0, 3, -1}},
      {"SU by more than the region", "\x1b[2;3r\x1b[?25l", "\x1b[5S", {1, 2}, {}},
      {"SD", "\x1b[?25l", "\x1b[2T", {0, 1}, {0, 3, -2}},
      {"a second region is listed, the first moved",
       "\x1b[?25l\x1b[1;2r\x1b[2;1H", "\n\x1b[3;4r\x1b[4;1H\n", {1, 2, 3}, {0, 1, 1}},
      {"a screen switch after a move: every row", hidden_at_bottom, "\n\x1b[?1049h", {0, 1, 2, 3}, {}},
  };
  for (const MoveRow& r : rows) {
    Emulator e(5, 4);
    e.feed(r.setup);
    e.term.take_damage();
    e.feed(r.input);
    // Both outputs start with junk, which shows that the call replaces them and neither appends to
    // the list nor leaves the scroll untouched when there was no move.
    std::vector<unsigned> listed = {99};
    Scroll scroll{7, 7, 7};
    e.term.take_damage(listed, &scroll);
    EXPECT_EQ(listed, r.rows) << r.name;
    EXPECT_EQ(scroll, r.scroll) << r.name;
    e.term.take_damage(listed, &scroll);
    EXPECT_EQ(listed, std::vector<unsigned>{}) << r.name;
    EXPECT_EQ(scroll, Scroll{}) << r.name;
  }
}

}  // namespace
}  // namespace balgin_term
