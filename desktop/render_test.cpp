/*
 * Checks that a terminal's screen reaches the page correctly in both snapshot forms. The cells
 * form is compared, byte for byte, with records from render() that the JSON library writes out;
 * the compact form is applied to a CompactView, whose screen must equal the full records. Most of
 * the tests feed escape sequences to an Emulator, take a snapshot and inspect it. The state that
 * links the steps is the emulator's damage marks: an incremental snapshot lists the marked rows
 * and clears them, while full and scrolled ones leave them alone. Order therefore matters, and a
 * comparison that needs two incremental snapshots of one state uses two emulators fed alike.
 */
#include "desktop/render_records.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "term/emulator.hpp"
#include "term/test_support.hpp"

namespace balgin_desktop {
namespace {

using balgin_term::Cell;
using balgin_term::Color;
using balgin_term::Emulator;
using Json = nlohmann::ordered_json;
// The render functions write the compact form when no form is given, so each check of the cells
// form has to pass this.
constexpr SnapshotForm kCells = SnapshotForm::cells;

// Keeps the order in which the snapshot lists its rows, so comparing the result also checks that
// they come in ascending order and without duplicates.
std::vector<unsigned> row_numbers(const RenderUpdate& u) {
  std::vector<unsigned> out;
  for (const RowJson& r : u.rows_data) out.push_back(r.row);
  return out;
}

std::string row_text(const RowJson& r) {
  std::string s;
  // An empty c counts as one column, so the right half of a wide character adds a space too: a
  // wide character followed by z reads as the character, a space and z.
  for (const CellJson& c : r.cells) s += c.c.empty() ? " " : c.c;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // With trailing spaces gone, this text cannot show a row's width or the colours of its blank
  // tail; tests that care about those look at the cells.
  return s;
}

// From 16 on, an index is split into cube steps: 110 - 16 = 94 = 2*36 + 3*6 + 4, and steps 2, 3
// and 4 are the levels 135, 175 and 215. From 232 the greys rise by ten from 8, so 244 gives 8 +
// 12*10 = 128.
TEST(Palette, ThemeColoursThenCubeAndRamp) {
  struct Row {
    std::uint8_t index;
    Paint paint;
  };
  // The first sixteen stay indexes: each theme paints them with its own colours.
  const Row rows[] = {
      {0, Ansi{0}},
      {1, Ansi{1}},
      {7, Ansi{7}},
      {8, Ansi{8}},
      {15, Ansi{15}},
      {16, Rgb{0, 0, 0}},
      {17, Rgb{0, 0, 95}},
      {21, Rgb{0, 0, 255}},
      {52, Rgb{95, 0, 0}},
      {196, Rgb{255, 0, 0}},
      {231, Rgb{255, 255, 255}},
      {110, Rgb{135, 175, 215}},
      {232, Rgb{8, 8, 8}},
      {244, Rgb{128, 128, 128}},
      {255, Rgb{238, 238, 238}},
  };
  // The index is a uint8_t, which a stream would print as a character; the cast makes a failure
  // name the number.
  for (const Row& r : rows) EXPECT_EQ(palette_paint(r.index), r.paint) << int(r.index);
}

TEST(CellJsonForm, Fields) {
  Cell cell;
  EXPECT_EQ(cell_json(cell).c, "");
  // A zero code gives empty text just as a space does, so the two look the same in a record.
  cell.c = 0;
  EXPECT_EQ(cell_json(cell).c, "");
  cell.c = U'中';
  cell.fg = Color::indexed(9);
  cell.bg = Color::rgb(1, 2, 3);
  cell.reverse = true;
  cell.strike = true;
  const CellJson j = cell_json(cell);
  EXPECT_EQ(j.c, "中");
  EXPECT_EQ(j.fg, Paint{Ansi{9}});
  // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas in Rgb{1, 2, 3} would split the macro's arguments.
  EXPECT_EQ(j.bg, Paint{(Rgb{1, 2, 3})});
  EXPECT_TRUE(j.reverse);
  EXPECT_TRUE(j.strike);
  EXPECT_FALSE(j.bold);
  // Comparing the dumped text fixes the order of the members as well as their values. A theme
  // colour is a bare number, a fixed colour an array of three, and the default colour null.
  EXPECT_EQ(to_json(j).dump(),
            R"({"c":"中","fg":9,"bg":[1,2,3],"bold":false,"dim":false,"italic":false,)"
            R"("underline":false,"reverse":true,"strike":true})");
  EXPECT_EQ(to_json(cell_json(Cell{})).dump(),
            R"({"c":"","fg":null,"bg":null,"bold":false,"dim":false,"italic":false,)"
            R"("underline":false,"reverse":false,"strike":false})");
}

TEST(CellJsonForm, SgrColours) {
  struct Row {
    const char* sgr;
    std::optional<Paint> fg;
  };
  // Indexes below 16 stay theme colours even when set through 38;5, so 38;5;3 equals Ansi 3, while
  // 38;5;16 is a fixed black and not theme colour 0. In the last row 39 takes back the red, which
  // leaves no colour at all.
  const Row rows[] = {
      {"31", Ansi{1}},
      {"91", Ansi{9}},
      {"38;5;3", Ansi{3}},
      {"38;5;15", Ansi{15}},
      {"38;5;196", Rgb{255, 0, 0}},
      {"38;5;244", Rgb{128, 128, 128}},
      {"38;5;16", Rgb{0, 0, 0}},
      {"38;2;1;2;3", Rgb{1, 2, 3}},
      {"38;2;0;0;0", Rgb{0, 0, 0}},
      {"31;39", std::nullopt},
  };
  for (const Row& r : rows) {
    Emulator e(4, 1);
    // The m ends the colour sequence and the x is printed with it, so cell 0 holds the style under
    // test.
    e.feed(std::string("\x1b[") + r.sgr + "mx");
    EXPECT_EQ(cell_json(e.term.screen.row(0)[0]).fg, r.fg) << r.sgr;
  }
  // Reverse video is left to the view.
  Emulator e(4, 1);
  // The colours must come out as set, 1 on 2, with reverse as a separate flag. Swapping them here
  // as well would make a view that honours the flag swap them back.
  e.feed("\x1b[7;31;42mx");
  const CellJson j = cell_json(e.term.screen.row(0)[0]);
  EXPECT_TRUE(j.reverse);
  EXPECT_EQ(j.fg, Paint{Ansi{1}});
  EXPECT_EQ(j.bg, Paint{Ansi{2}});
}

TEST(Render, FullSnapshotFields) {
  Emulator e(5, 3);
  // The wide character takes cells 2 and 3, which leaves cell 4 blank. The last sequence counts
  // from one and the snapshot from zero, so 2;4 must come out as row 1, column 3.
  e.feed("ab\xe4\xb8\xad\x1b[?25l\x1b[?2004h\x1b[?1002h\x1b[?1006h\x1b[?1h\x1b[2;4H");
  const RenderUpdate u = render(e, true);
  EXPECT_EQ(u.cols, 5u);
  EXPECT_EQ(u.rows, 3u);
  EXPECT_EQ(u.cursor, (std::array<unsigned, 2>{1, 3}));
  EXPECT_FALSE(u.cursor_visible);
  EXPECT_FALSE(u.alt);
  EXPECT_TRUE(u.full);
  EXPECT_TRUE(u.bracketed_paste);
  EXPECT_EQ(u.mouse_mode, 2u);
  EXPECT_TRUE(u.mouse_sgr);
  EXPECT_TRUE(u.cursor_keys_app);
  EXPECT_EQ(u.scrollback, 0u);
  EXPECT_EQ(u.scroll_offset, 0u);
  // ASSERT rather than EXPECT, because the lines below index into the rows and cells and would
  // read past the end if the sizes were wrong.
  ASSERT_EQ(row_numbers(u), (std::vector<unsigned>{0, 1, 2}));
  ASSERT_EQ(u.rows_data[0].cells.size(), 5u);
  EXPECT_EQ(u.rows_data[0].cells[2].c, "中");
  EXPECT_EQ(u.rows_data[0].cells[3].c, "");  // right half
  EXPECT_EQ(u.rows_data[0].cells[4].c, "");
  const std::string text = to_json(u).dump();
  EXPECT_TRUE(text.starts_with(
      R"({"cols":5,"rows":3,"cursor":[1,3],"cursor_visible":false,"alt":false,"full":true,)"
      R"("rows_data":[{"row":0,)"));
  // The opening brackets close the last cell, its cells array, the row and rows_data, in that
  // order. The match therefore also shows that nothing follows the cells of an unwrapped row
  // without links.
  EXPECT_NE(
      text.find(R"(}]}],"bracketed_paste":true,"mouse_mode":2,"mouse_sgr":true,)"
                R"("cursor_keys_app":true,"scrollback":0,"scroll_offset":0,"title":"","bell":0,)"
                R"("scrolled_total":0,"focus_events":false,"reverse_screen":false,)"
                R"("new_line_mode":false,"cursor_style":0})"),
      std::string::npos);
}

// DECSCUSR's style travels for the page to draw; RIS brings back the default.
TEST(Render, CursorStyleTravels) {
  Emulator e(4, 1);
  EXPECT_EQ(render(e, false).cursor_style, 0u);
  // The steps share one emulator, so each starts from the style before it: 7 is out of range and
  // leaves the 3 in force, and a missing parameter means 0. The literal before the c is split
  // because c is a hex digit and would otherwise become part of the \x1b escape.
  const std::pair<const char*, unsigned> steps[] = {
      {"\x1b[6 q", 6}, {"\x1b[3 q", 3}, {"\x1b[7 q", 3}, {"\x1b[ q", 0}, {"\x1b[2 q\x1b" "c", 0}};
  for (const auto& [input, style] : steps) {
    e.feed(input);
    EXPECT_EQ(render(e, false).cursor_style, style) << input;
  }
}

// The page needs LNM for the Return key.
TEST(Render, NewLineModeTravels) {
  Emulator e(4, 1);
  EXPECT_FALSE(render(e, false).new_line_mode);
  // LNM is an ANSI mode, so its sequence has no question mark, unlike the private modes used in
  // the other tests.
  e.feed("\x1b[20h");
  EXPECT_TRUE(render(e, false).new_line_mode);
  e.feed("\x1b[20l");
  EXPECT_FALSE(render(e, false).new_line_mode);
}

// DECSCNM changes the colour of every cell: the flag travels and every row is sent again.
TEST(Render, ReverseScreenResendsEveryRow) {
  Emulator e(4, 3);
  // A new emulator has every row marked. This snapshot clears the marks; without it the three rows
  // below would be listed even if the mode change marked nothing.
  render(e, false);
  e.feed("\x1b[?5h");
  const RenderUpdate on = render(e, false);
  EXPECT_TRUE(on.reverse_screen);
  EXPECT_EQ(row_numbers(on), (std::vector<unsigned>{0, 1, 2}));
  e.feed("\x1b[?5h");
  EXPECT_TRUE(render(e, false).rows_data.empty());  // already on: nothing to paint again
  e.feed("\x1b[?5l");
  const RenderUpdate off = render(e, false);
  EXPECT_FALSE(off.reverse_screen);
  EXPECT_EQ(row_numbers(off), (std::vector<unsigned>{0, 1, 2}));
  // A full reset must also end the reversed screen, not only the mode's own reset sequence.
  e.feed("\x1b[?5h\x1b" "c");
  EXPECT_FALSE(render(e, false).reverse_screen);
}

TEST(Render, IncrementalSnapshotsCarryDamagedRows) {
  Emulator e(6, 4);
  // Nothing has been sent yet, so even an incremental snapshot starts by listing every row, with
  // full still false. The next call finds no marks left.
  RenderUpdate first = render(e, false);
  EXPECT_FALSE(first.full);
  EXPECT_EQ(row_numbers(first), (std::vector<unsigned>{0, 1, 2, 3}));
  EXPECT_TRUE(render(e, false).rows_data.empty());

  e.feed("abc");
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0}));
  // The row written and the row the cursor entered; a scroll moves every row of the region.
  e.feed("abc\r\n");
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0, 1}));
  // The cursor is put on the last row first, so the line feed scrolls the screen instead of just
  // moving down.
  e.feed("\x1b[4;1H\n");
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0, 1, 2, 3}));

  // A full snapshot in between does not clear the marks.
  e.feed("\x1b[3;1Hz");
  render(e, false);
  // The mark left by z is already cleared, so row 2 is marked again by q alone. The full snapshot
  // that follows must leave that mark for the incremental one after it.
  e.feed("q");
  const RenderUpdate full = render(e, true);
  EXPECT_EQ(full.rows_data.size(), 4u);
  const RenderUpdate next = render(e, false);
  EXPECT_EQ(row_numbers(next), (std::vector<unsigned>{2}));
  EXPECT_EQ(row_text(next.rows_data[0]), "zq");
  // A changed row is sent whole in the records, with all six cells, though only one of them
  // changed.
  EXPECT_EQ(next.rows_data[0].cells.size(), 6u);

  // A resize marks every row; the same size keeps the marks as they are.
  e.term.resize(6, 4);
  EXPECT_TRUE(render(e, false).rows_data.empty());
  e.term.resize(7, 2);
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0, 1}));
}

TEST(Render, AlternateScreenKeepsTheScrollbackCount) {
  Emulator e(4, 2);
  // Three lines, each with its line end, fill four rows; two fit on the screen and two go to the
  // scrollback. That count must survive the switch to the alternate screen.
  e.feed("1\r\n2\r\n3\r\n\x1b[?1049h\x1b[Hx");
  const RenderUpdate u = render(e, true);
  EXPECT_TRUE(u.alt);
  EXPECT_EQ(u.scrollback, 2u);
  EXPECT_EQ(row_text(u.rows_data[0]), "x");
}

// A cell's c carries its whole cluster: the base and the marks and joined characters after it.
TEST(Render, ClusterCellsCarryTheirWholeText) {
  Emulator e(8, 1);
  // The eight cells are C, a, f, the e with its mark, a space, the joined pair over cells 5 and 6,
  // and the exclamation mark. Marks and joined characters take no cells of their own.
  e.feed("Cafe\u0301 \U0001F468\u200D\U0001F469!");
  const RenderUpdate u = render(e, true);
  const auto& cells = u.rows_data[0].cells;
  EXPECT_EQ(cells[3].c, "e\u0301");
  EXPECT_EQ(cells[5].c, "\U0001F468\u200D\U0001F469");
  EXPECT_EQ(cells[6].c, "");  // the right half of the wide base
  EXPECT_EQ(cells[7].c, "!");
  const std::string json = render_json(e, true, kCells);
  EXPECT_NE(json.find("{\"c\":\"e\u0301\","), std::string::npos) << json;
  EXPECT_EQ(nlohmann::ordered_json::parse(json), to_json(u));
}

TEST(RenderScrolled, ShowsScrollbackAboveTheScreen) {
  Emulator e(80, 24);
  std::string text;
  for (int i = 0; i < 26; ++i) text += "line" + std::to_string(i) + "\r\n";
  e.feed(text);  // 27 rows written: 3 lines left the screen
  ASSERT_EQ(e.term.scrollback.size(), 3u);

  const RenderUpdate u = render_scrolled(e, 2);
  EXPECT_TRUE(u.full);
  EXPECT_EQ(u.scroll_offset, 2u);
  EXPECT_FALSE(u.cursor_visible);
  // The cursor keeps its position on the live screen, even though that row is not where the
  // scrolled view shows it; the view relies on cursor_visible being false.
  EXPECT_EQ(u.cursor, (std::array<unsigned, 2>{23, 0}));
  ASSERT_EQ(u.rows_data.size(), 24u);
  EXPECT_EQ(row_text(u.rows_data[0]), "line1");
  EXPECT_EQ(row_text(u.rows_data[1]), "line2");
  EXPECT_EQ(row_text(u.rows_data[2]), "line3");
  EXPECT_EQ(row_text(u.rows_data[23]), "line24");
  EXPECT_EQ(u.rows_data[5].row, 5u);

  // Clamped to the scrollback; offset 0 is the plain full snapshot.
  EXPECT_EQ(render_scrolled(e, 50).scroll_offset, 3u);
  EXPECT_EQ(row_text(render_scrolled(e, 50).rows_data[0]), "line0");
  EXPECT_EQ(render_scrolled(e, 0), render(e, true));

  // The damage marks are untouched.
  render(e, false);
  e.feed("x");
  render_scrolled(e, 1);
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{23}));
}

// A resize re-wraps the scrollback, but the snapshot still never trusts a stored line's width.
TEST(RenderScrolled, LinesOfAnotherWidthArePaddedOrCut) {
  // "abcd" on blue, as a line four cells wide.
  const auto blue_line = [] {
    balgin_term::Cell blue = balgin_term::kBlankCell;
    blue.bg = balgin_term::Color::indexed(4);
    balgin_term::Line line;
    for (char32_t c : std::u32string_view(U"abcd")) {
      blue.c = c;
      line.push_back(blue);
    }
    return line;
  };
  Emulator e(2, 2);
  balgin_term::Line line = blue_line();
  // Putting the line straight into the scrollback skips the wrapping that output and resizes go
  // through, which is how a four-cell line ends up in a terminal two cells wide.
  e.term.scrollback.take_line(line, balgin_term::Wrap::None);
  const RenderUpdate wide = render_scrolled(e, 1);
  ASSERT_EQ(wide.rows_data[0].cells.size(), 2u);  // cut
  EXPECT_EQ(row_text(wide.rows_data[0]), "ab");
  EXPECT_EQ(wide.rows_data[0].cells[1].bg, Paint{Ansi{4}});
  Emulator narrow(6, 2);
  // Built again, so this half does not depend on what take_line left in the variable.
  line = blue_line();
  narrow.term.scrollback.take_line(line, balgin_term::Wrap::None);
  const RenderUpdate u = render_scrolled(narrow, 1);
  const std::vector<CellJson>& cells = u.rows_data[0].cells;
  ASSERT_EQ(cells.size(), 6u);
  // The stored line's last cell keeps its blue, and the padding after it must be plain blanks: the
  // line's background is not carried on to the edge.
  EXPECT_EQ(cells[3].bg, Paint{Ansi{4}});
  EXPECT_EQ(cells[4], cell_json(balgin_term::kBlankCell));  // padded with blank cells
  EXPECT_EQ(cells[5], cell_json(balgin_term::kBlankCell));
}

TEST(RenderMsgForm, UpdateAndExit) {
  Emulator e(2, 1);
  const Json update = to_json(RenderMsg{render(e, true)});
  EXPECT_EQ(update.begin().key(), "type");
  EXPECT_EQ(update["type"], "update");
  EXPECT_EQ(std::next(update.begin()).key(), "cols");
  // The twenty members of RenderUpdate and the type. A new member in the message changes this
  // number.
  EXPECT_EQ(update.size(), 21u);
  EXPECT_EQ(to_json(RenderMsg{RenderExit{}}).dump(), R"({"type":"exit"})");
}

// The direct writer must produce exactly what the JSON library writes from the records.
TEST(RenderJsonText, EqualsTheLibraryOutput) {
  std::mt19937 rng(5);
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    const unsigned cols = 1 + rng() % 30;
    const unsigned rows = 1 + rng() % 8;
    // Two emulators get the same stream because an incremental snapshot clears the marks: with
    // only one, the second of each pair of calls would find no rows to list.
    Emulator a(cols, rows);
    Emulator b(cols, rows);
    const std::string stream = balgin_term::testing::generated_stream(seed, 300);
    a.feed(stream);
    b.feed(stream);
    // The full snapshot leaves the marks, so the incremental one after it still lists every row of
    // the new screen; the one after that has no rows but must still write the other members alike.
    EXPECT_EQ(render_json(a, true, kCells), to_json(render(b, true)).dump()) << seed;
    EXPECT_EQ(render_msg_json(a, false, kCells), to_json(RenderMsg{render(b, false)}).dump()) << seed;
    EXPECT_EQ(render_json(a, false, kCells), to_json(render(b, false)).dump()) << seed;  // nothing
    // Zero is the live screen, and 5000 reaches past the scrollback, so both writers have to clamp
    // it to the same offset.
    for (std::size_t off : {0ul, 1ul, 7ul, 5000ul}) {
      EXPECT_EQ(render_scrolled_json(a, off, kCells), to_json(render_scrolled(b, off)).dump()) << seed;
    }
  }
}

TEST(RenderJsonText, EscapesAndAppends) {
  Emulator e(4, 1);
  // The quote and the backslash need escaping in JSON, and the x carries both kinds of fixed
  // colour with six attributes at once. Background 255 is the end of the grey ramp, hence 238
  // below.
  e.feed("\"\\\x1b[38;2;255;0;7;48;5;255;1;2;3;4;7;9mx");
  const std::string text = render_json(e, true, kCells);
  EXPECT_EQ(text, to_json(render(e, true)).dump());
  const Json parsed = Json::parse(text);
  EXPECT_EQ(parsed["rows_data"][0]["cells"][0]["c"], "\"");
  EXPECT_EQ(parsed["rows_data"][0]["cells"][1]["c"], "\\");
  EXPECT_EQ(parsed["rows_data"][0]["cells"][2]["fg"], Json::parse("[255,0,7]"));
  EXPECT_EQ(parsed["rows_data"][0]["cells"][2]["bg"], Json::parse("[238,238,238]"));

  // Appending keeps what the buffer held.
  std::string buf = "x";
  // With false as the fourth argument the appended text is the bare snapshot, without the type
  // member that render_msg_json adds.
  append_render_json(buf, e, true, false, kCells);
  EXPECT_EQ(buf, "x" + text);
}

TEST(RenderJsonText, CarriesTheTitleAndTheBellCount) {
  Emulator e(4, 1);
  // Of the three BEL bytes, the first and the last ring. The middle one ends the title sequence
  // and must not be counted, so the bell count is 2.
  e.feed("\x07\x1b]2;say \"hi\" \\ \xe6\xbc\xa2\x07\x07");
  const std::string text = render_json(e, true, kCells);
  EXPECT_EQ(text, to_json(render(e, true)).dump());
  const Json parsed = Json::parse(text);
  EXPECT_EQ(parsed["title"], "say \"hi\" \\ \xe6\xbc\xa2");
  EXPECT_EQ(parsed["bell"], 2);
  EXPECT_EQ(Json::parse(render_scrolled_json(e, 0, kCells))["title"], parsed["title"]);
  // The count runs on: the snapshots taken before this one do not reset it.
  EXPECT_EQ(Json::parse(render_msg_json(e, false, kCells))["bell"], 2);
}

TEST(RenderRows, WrappedFlagAndLinkSpans) {
  Emulator e(6, 3);
  // A line wrapped onto the next row, then a link over a wide character and a plain word.
  e.feed(
      "abcdefgh\r\n\x1b]8;;http://a/\"x\x1b\\\xe4\xb8\xadz\x1b]8;;\x1b\\ "
      "\x1b]8;;https://b/\x07w\x1b]8;;\x07");
  const RenderUpdate u = render(e, true);
  EXPECT_TRUE(u.rows_data[0].wrapped);
  EXPECT_FALSE(u.rows_data[1].wrapped);
  EXPECT_TRUE(u.rows_data[0].links.empty());
  // Spans are half open and counted in cells: the wide character and z cover cells 0 to 2, hence
  // [0, 3), the unlinked space is cell 3, and w alone is [4, 5).
  EXPECT_EQ(u.rows_data[2].links,
            (std::vector<LinkSpan>{{0, 3, "http://a/\"x"}, {4, 5, "https://b/"}}));
  const std::string text = render_json(e, true, kCells);
  EXPECT_EQ(text, to_json(u).dump());
  const Json parsed = Json::parse(text);
  EXPECT_EQ(parsed["rows_data"][0]["wrapped"], true);
  // Only rows that have them carry the members.
  EXPECT_FALSE(parsed["rows_data"][1].contains("wrapped"));
  EXPECT_FALSE(parsed["rows_data"][1].contains("links"));
  EXPECT_EQ(parsed["rows_data"][2]["links"],
            Json::parse(R"([[0,3,"http://a/\"x"],[4,5,"https://b/"]])"));

  // Rows shown from the scrollback carry both as well.
  e.feed("\r\n\r\n\r\n");
  // The cursor was on the last row, so each of the three line ends pushed one row out; offset 3
  // then shows exactly the rows checked above.
  ASSERT_EQ(e.term.scrollback.size(), 3u);
  const RenderUpdate s = render_scrolled(e, 3);
  EXPECT_TRUE(s.rows_data[0].wrapped);
  EXPECT_EQ(s.rows_data[2].links.size(), 2u);
  EXPECT_EQ(render_scrolled_json(e, 3, kCells), to_json(s).dump());
}

TEST(RenderRows, LongAddressesFitTheBuffer) {
  // Every cell its own link with the longest address: far past the per-cell estimate.
  Emulator e(8, 1);
  // Each address is 9 + 1 + 2030 = 2040 characters long, and its quotes double when escaped, which
  // makes about 4070 bytes for one cell. The digit makes the addresses differ, so the eight
  // neighbouring links cannot merge into one span.
  std::string in;
  for (int i = 0; i < 8; ++i) {
    in += "\x1b]8;;http://x/" + std::to_string(i) + std::string(2030, '"') + "\x07x";
  }
  e.feed(in);
  const std::string text = render_json(e, true, kCells);
  EXPECT_EQ(text, to_json(render(e, true)).dump());
  EXPECT_EQ(Json::parse(text)["rows_data"][0]["links"].size(), 8u);
}

TEST(RenderJsonText, CountsEveryLineThatScrolledOff) {
  Emulator e(4, 2);
  std::string text;
  for (int i = 0; i < 1200; ++i) text += "x\r\n";
  e.feed(text);
  // 1200 line ends fill 1201 rows, of which 2 are on the screen and 1199 have left it. The
  // scrollback holds only the newest 1000, but scrolled_total goes on counting those it dropped.
  const RenderUpdate u = render(e, true);
  EXPECT_EQ(u.scrollback, 1000u);
  EXPECT_EQ(u.scrolled_total, 1199u);
  EXPECT_EQ(Json::parse(render_json(e, false, kCells))["scrolled_total"], 1199);
  EXPECT_EQ(render_scrolled(e, 4).scrolled_total, 1199u);
}

TEST(RenderJsonText, ThemeColoursCrossAsIndexes) {
  Emulator e(3, 1);
  // 103 is a bright background, 3 + 8 = 11. Theme colours must arrive as indexes whichever
  // sequence set them, so that the page can paint them from its theme.
  e.feed("\x1b[34;103ma\x1b[38;5;9;48;5;0mb\x1b[38;5;16mc");
  const std::string text = render_json(e, true, kCells);
  EXPECT_EQ(text, to_json(render(e, true)).dump());
  const Json cells = Json::parse(text)["rows_data"][0]["cells"];
  EXPECT_EQ(cells[0]["fg"], 4);
  EXPECT_EQ(cells[0]["bg"], 11);
  EXPECT_EQ(cells[1]["fg"], 9);
  EXPECT_EQ(cells[1]["bg"], 0);
  EXPECT_EQ(cells[2]["fg"], Json::parse("[0,0,0]"));  // the cube's black is not the theme's
}

}  // namespace
}  // namespace balgin_desktop

namespace balgin_desktop {
namespace {

using PJson = nlohmann::json;

// A page fed the compact snapshots shows what the cells form says the screen is: after every
// chunk of a random stream, with the moves, styles, runs and blank tails it was sent.
TEST(CompactForm, APageOfItsSnapshotsMatchesTheScreen) {
  std::mt19937 rng(11);
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const unsigned cols = 1 + rng() % 30;
    const unsigned rows = 1 + rng() % 8;
    Emulator e(cols, rows);
    // Takes the same input but is asked only for full and scrolled snapshots, so it shows what the
    // screen should be without touching the marks that e's incremental snapshots depend on.
    Emulator mirror(cols, rows);
    CompactView page;
    // Incremental snapshots only change what the page already holds, so it needs a full one to
    // start from.
    ASSERT_EQ(page.apply(PJson::parse(render_json(e, true))), "") << seed;
    const std::string stream = balgin_term::testing::generated_stream(seed, 400);
    for (std::size_t off = 0; off < stream.size();) {
      // From 1 to 200 bytes, cut to what is left, so a chunk can end in the middle of an escape
      // sequence or of a character's bytes.
      const std::size_t n = std::min<std::size_t>(1 + rng() % 200, stream.size() - off);
      e.feed(std::string_view(stream).substr(off, n));
      mirror.feed(std::string_view(stream).substr(off, n));
      off += n;
      const std::string error = page.apply(PJson::parse(render_msg_json(e, false)));
      ASSERT_EQ(error, "") << seed;
      const RenderUpdate want = render(mirror, true);
      const RenderUpdate got = page.update();
      // Rows are compared one by one first so that a failure names the row and shows both texts;
      // the dump below then covers the cursor, the modes and the rest.
      for (std::size_t r = 0; r < want.rows_data.size(); ++r) {
        ASSERT_EQ(got.rows_data[r], want.rows_data[r])
            << "seed " << seed << " at " << off << " row " << r << ": got '"
            << row_text(got.rows_data[r]) << "' " << got.rows_data[r].wrapped << ", want '"
            << row_text(want.rows_data[r]) << "' " << want.rows_data[r].wrapped;
      }
      ASSERT_EQ(to_json(got).dump(), to_json(want).dump()) << seed << " at " << off;
    }
    for (std::size_t offset : {1ul, 3ul, 5000ul}) {
      // A scrolled snapshot must stand by itself, so it goes to a view that has held nothing
      // before.
      CompactView scrolled;
      ASSERT_EQ(scrolled.apply(PJson::parse(render_scrolled_json(e, offset))), "");
      EXPECT_EQ(to_json(scrolled.update()).dump(), to_json(render_scrolled(mirror, offset)).dump())
          << seed;
    }
  }
}

TEST(CompactForm, RowsAsRunsOfOneStyle) {
  struct Row {
    const char* name;
    std::string_view input;
    const char* runs;
    const char* styles;
  };
  // Runs alternate a style's number with its text. A string holds one character for each cell; an
  // array holds one string for each cell and is used where that does not work, for wide characters
  // and clusters. Changing between the two starts a new run, so the same style number can appear
  // twice in a row. In the styles, the third member combines the attributes: bold alone is 1, and
  // italic, underline and strike together are 44.
  const Row rows[] = {
      {"a blank row has no runs", "", "[]", "[]"},
      {"one style, the blank tail left out", "ab c", R"([0,"ab c"])", "[[null,null,0]]"},
      {"styles numbered as first used", "\x1b[1;31ma\x1b[0mb\x1b[1;31mc", R"([0,"a",1,"b",0,"c"])",
       "[[1,null,1],[null,null,0]]"},
      {"a coloured blank is not a blank tail", "a\x1b[44m  ", R"([0,"a",1,"  "])",
       "[[null,null,0],[null,4,0]]"},
      {"a wide character: each cell's text",
       "a\xe4\xb8\xad"
       "b",
       R"([0,"a",0,["中",""],0,"b"])", "[[null,null,0]]"},
      {"quotes and controls escaped", "\"\\", R"([0,"\"\\"])", "[[null,null,0]]"},
      {"fixed colours", "\x1b[38;2;1;2;3;48;5;196;3;4;9mx", R"([0,"x"])",
       "[[[1,2,3],[255,0,0],44]]"},
      // A cluster is several characters in one cell: never inside a string, which the page
      // splits by character.
      {"a letter and its mark: one cell of the array form", "Cafe\u0301!",
       R"([0,"Caf",0,["e\u0301"],0,"!"])", "[[null,null,0]]"},
      {"two marks packed in the cell, then one from the table", "o\u0308\u0301a\u20dd",
       R"([0,["o\u0308\u0301","a\u20dd"]])", "[[null,null,0]]"},
      {"a space under a mark keeps its space", "a \u0301b", R"([0,"a",0,[" \u0301"],0,"b"])",
       "[[null,null,0]]"},
      {"a wide cluster and its right half", "\U0001F468\u200D\U0001F469x",
       "[0,[\"\U0001F468\u200D\U0001F469\",\"\"],0,\"x\"]", "[[null,null,0]]"},
      {"a cluster in a style of its own", "a\x1b[1me\u0301\x1b[0m", R"([0,"a",1,["e\u0301"]])",
       "[[null,null,0],[null,null,1]]"},
      {"a guarded cell draws as any other", "a\x1b[1\"qb\x1b[0\"qc", R"([0,"abc"])",
       "[[null,null,0]]"},
  };
  for (const Row& r : rows) {
    Emulator e(8, 1);
    e.feed(r.input);
    const PJson s = PJson::parse(render_json(e, true));
    // A row in this form is an array that begins with its row number, here 0, followed by the
    // runs.
    EXPECT_EQ(s["rows_data"][0], PJson::parse(std::string("[0,") + r.runs + "]")) << r.name;
    EXPECT_EQ(s["styles"], PJson::parse(r.styles)) << r.name;
    // The key must be present with a null value, since the const operator[] does not add a missing
    // one. A full snapshot sends the rows themselves, so there is nothing to move.
    EXPECT_EQ(s["scroll"], nullptr) << r.name;
  }
}

// Focus reporting, the reversed screen, new line mode and the cursor's style reach the page in
// both forms, and a page of compact snapshots keeps them.
TEST(CompactForm, FocusEventsAndReverseScreenFlags) {
  struct Row {
    const char* name;
    std::string_view input;
    bool focus_events;
    bool reverse_screen;
    bool new_line_mode = false;
    unsigned cursor_style = 0;
  };
  const Row rows[] = {
      {"neither", "", false, false},
      {"focus reporting", "\x1b[?1004h", true, false},
      {"reverse screen", "\x1b[?5h", false, true},
      {"both, in one sequence", "\x1b[?5;1004h", true, true},
      {"set, then reset", "\x1b[?5;1004h\x1b[?1004;5l", false, false},
      {"new line mode and a bar", "\x1b[20h\x1b[6 q", false, false, true, 6},
  };
  for (const Row& r : rows) {
    Emulator e(4, 2);
    CompactView page;
    // The page gets its starting screen before the input, so the flags checked below can have
    // reached it only through the incremental snapshot.
    ASSERT_EQ(page.apply(PJson::parse(render_json(e, true))), "") << r.name;
    e.feed(r.input);
    const PJson s = PJson::parse(render_msg_json(e, false));
    EXPECT_EQ(s["focus_events"], r.focus_events) << r.name;
    EXPECT_EQ(s["reverse_screen"], r.reverse_screen) << r.name;
    EXPECT_EQ(s["new_line_mode"], r.new_line_mode) << r.name;
    EXPECT_EQ(s["cursor_style"], r.cursor_style) << r.name;
    ASSERT_EQ(page.apply(s), "") << r.name;
    EXPECT_EQ(page.update().focus_events, r.focus_events) << r.name;
    EXPECT_EQ(page.update().reverse_screen, r.reverse_screen) << r.name;
    EXPECT_EQ(page.update().new_line_mode, r.new_line_mode) << r.name;
    EXPECT_EQ(page.update().cursor_style, r.cursor_style) << r.name;
    const PJson cells = PJson::parse(render_json(e, true, kCells));
    EXPECT_EQ(cells["focus_events"], r.focus_events) << r.name;
    EXPECT_EQ(cells["reverse_screen"], r.reverse_screen) << r.name;
  }
  // The page paints every row again in the other colours: a change lists them all.
  Emulator e(4, 3);
  e.feed("ab");
  // Clears the marks of the new screen and of the text. Otherwise all three rows would be listed
  // whether or not the reversal marked them.
  render_json(e, false);
  e.feed("\x1b[?5h");
  EXPECT_EQ(PJson::parse(render_json(e, false))["rows_data"].size(), 3u);
}

TEST(CompactForm, WrappedFlagAndLinksFollowTheRuns) {
  Emulator e(6, 3);
  e.feed("abcdefgh\r\n\x1b]8;;http://a/\x07xy\x1b]8;;\x07 z");
  const PJson s = PJson::parse(render_json(e, true));
  EXPECT_EQ(s["rows_data"][0], PJson::parse(R"([0,[0,"abcdef"],true])"));
  EXPECT_EQ(s["rows_data"][1], PJson::parse(R"([1,[0,"gh"]])"));
  // The members after the runs are told apart by position, so a row with links has to write its
  // false for wrapped, which a plain row leaves out. A link does not split a run: the linked xy
  // and the unlinked rest share one string.
  EXPECT_EQ(s["rows_data"][2], PJson::parse(R"([2,[0,"xy z"],false,[[0,2,"http://a/"]]])"));
}

TEST(CompactForm, ScrollingIsAMoveWithTheNewRows) {
  Emulator e(10, 4);
  // Starts on the last row, so that every line end fed after the next snapshot scrolls the screen.
  e.feed("\x1b[?25l\x1b[4;1Hone");
  render_json(e, false);
  e.feed("\r\ntwo\r\nthree");
  const PJson s = PJson::parse(render_msg_json(e, false));
  EXPECT_EQ(s["type"], "update");
  // Rows 0 to 3 move up by two, one for each line end. The page already holds one, which goes from
  // row 3 to row 1, while two and three come in on rows 2 and 3.
  EXPECT_EQ(s["scroll"], PJson::parse("[0,3,2]"));
  // The row printed before the moves moved with them; only rows that came in are sent.
  ASSERT_EQ(s["rows_data"].size(), 2u);
  EXPECT_EQ(s["rows_data"][0], PJson::parse(R"([2,[0,"two"]])"));
  EXPECT_EQ(s["rows_data"][1][0], 3);
  // The cells form lists every row that moved.
  e.feed("\r\nfour");
  EXPECT_EQ(PJson::parse(render_json(e, false, kCells))["rows_data"].size(), 4u);
}

// A flood of output costs about what it prints, whatever the width of the screen.
TEST(CompactForm, ScrollingOutputCostsWhatItPrints) {
  for (const unsigned cols : {80u, 500u}) {
    Emulator e(cols, 30);
    render_json(e, false);
    std::string chunk;
    for (int i = 0; i < 10; ++i) chunk += std::to_string(100000 + i) + "\r\n";
    e.feed(chunk);
    // The same limit holds for both widths, so blank tails must not be sent: ten rows padded to
    // 500 columns would take 5000 characters for their text alone.
    EXPECT_LT(render_json(e, false).size(), 700u) << cols;
  }
}

}  // namespace
}  // namespace balgin_desktop
