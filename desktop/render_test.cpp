#include "desktop/render.hpp"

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

std::vector<unsigned> row_numbers(const RenderUpdate& u) {
  std::vector<unsigned> out;
  for (const RowJson& r : u.rows_data) out.push_back(r.row);
  return out;
}

std::string row_text(const RowJson& r) {
  std::string s;
  for (const CellJson& c : r.cells) s += c.c.empty() ? " " : c.c;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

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
  for (const Row& r : rows) EXPECT_EQ(palette_paint(r.index), r.paint) << int(r.index);
}

TEST(CellJsonForm, Fields) {
  Cell cell;
  EXPECT_EQ(cell_json(cell).c, "");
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
  EXPECT_EQ(j.bg, Paint{(Rgb{1, 2, 3})});
  EXPECT_TRUE(j.reverse);
  EXPECT_TRUE(j.strike);
  EXPECT_FALSE(j.bold);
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
    e.feed(std::string("\x1b[") + r.sgr + "mx");
    EXPECT_EQ(cell_json(e.term.screen.row(0)[0]).fg, r.fg) << r.sgr;
  }
  // Reverse video is left to the view.
  Emulator e(4, 1);
  e.feed("\x1b[7;31;42mx");
  const CellJson j = cell_json(e.term.screen.row(0)[0]);
  EXPECT_TRUE(j.reverse);
  EXPECT_EQ(j.fg, Paint{Ansi{1}});
  EXPECT_EQ(j.bg, Paint{Ansi{2}});
}

TEST(Render, FullSnapshotFields) {
  Emulator e(5, 3);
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
  ASSERT_EQ(row_numbers(u), (std::vector<unsigned>{0, 1, 2}));
  ASSERT_EQ(u.rows_data[0].cells.size(), 5u);
  EXPECT_EQ(u.rows_data[0].cells[2].c, "中");
  EXPECT_EQ(u.rows_data[0].cells[3].c, "");  // right half
  EXPECT_EQ(u.rows_data[0].cells[4].c, "");
  const std::string text = to_json(u).dump();
  EXPECT_TRUE(text.starts_with(
      R"({"cols":5,"rows":3,"cursor":[1,3],"cursor_visible":false,"alt":false,"full":true,)"
      R"("rows_data":[{"row":0,)"));
  EXPECT_NE(
      text.find(R"(}]}],"bracketed_paste":true,"mouse_mode":2,"mouse_sgr":true,)"
                R"("cursor_keys_app":true,"scrollback":0,"scroll_offset":0,"title":"","bell":0,)"
                R"("scrolled_total":0,"focus_events":false,"reverse_video":false,)"
                R"("new_line_mode":false,"cursor_style":0})"),
      std::string::npos);
}

// DECSCUSR's style travels for the page to draw; RIS brings back the default.
TEST(Render, CursorStyleTravels) {
  Emulator e(4, 1);
  EXPECT_EQ(render(e, false).cursor_style, 0u);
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
  e.feed("\x1b[20h");
  EXPECT_TRUE(render(e, false).new_line_mode);
  e.feed("\x1b[20l");
  EXPECT_FALSE(render(e, false).new_line_mode);
}

// DECSCNM changes the colour of every cell: the flag travels and every row is sent again.
TEST(Render, ReverseVideoResendsEveryRow) {
  Emulator e(4, 3);
  render(e, false);
  e.feed("\x1b[?5h");
  const RenderUpdate on = render(e, false);
  EXPECT_TRUE(on.reverse_video);
  EXPECT_EQ(row_numbers(on), (std::vector<unsigned>{0, 1, 2}));
  e.feed("\x1b[?5h");
  EXPECT_TRUE(render(e, false).rows_data.empty());  // already on: nothing to paint again
  e.feed("\x1b[?5l");
  const RenderUpdate off = render(e, false);
  EXPECT_FALSE(off.reverse_video);
  EXPECT_EQ(row_numbers(off), (std::vector<unsigned>{0, 1, 2}));
  e.feed("\x1b[?5h\x1b" "c");
  EXPECT_FALSE(render(e, false).reverse_video);
}

TEST(Render, IncrementalSnapshotsCarryDamagedRows) {
  Emulator e(6, 4);
  RenderUpdate first = render(e, false);
  EXPECT_FALSE(first.full);
  EXPECT_EQ(row_numbers(first), (std::vector<unsigned>{0, 1, 2, 3}));
  EXPECT_TRUE(render(e, false).rows_data.empty());

  e.feed("abc");
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0}));
  // The row written and the row the cursor entered; a scroll moves every row of the region.
  e.feed("abc\r\n");
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0, 1}));
  e.feed("\x1b[4;1H\n");
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0, 1, 2, 3}));

  // A full snapshot in between does not clear the marks.
  e.feed("\x1b[3;1Hz");
  render(e, false);
  e.feed("q");
  const RenderUpdate full = render(e, true);
  EXPECT_EQ(full.rows_data.size(), 4u);
  const RenderUpdate next = render(e, false);
  EXPECT_EQ(row_numbers(next), (std::vector<unsigned>{2}));
  EXPECT_EQ(row_text(next.rows_data[0]), "zq");
  EXPECT_EQ(next.rows_data[0].cells.size(), 6u);

  // A resize marks every row; the same size keeps the marks as they are.
  e.term.resize(6, 4);
  EXPECT_TRUE(render(e, false).rows_data.empty());
  e.term.resize(7, 2);
  EXPECT_EQ(row_numbers(render(e, false)), (std::vector<unsigned>{0, 1}));
}

TEST(Render, AlternateScreenKeepsTheScrollbackCount) {
  Emulator e(4, 2);
  e.feed("1\r\n2\r\n3\r\n\x1b[?1049h\x1b[Hx");
  const RenderUpdate u = render(e, true);
  EXPECT_TRUE(u.alt);
  EXPECT_EQ(u.scrollback, 2u);
  EXPECT_EQ(row_text(u.rows_data[0]), "x");
}

// A cell's c carries its whole cluster: the base and the marks and joined characters after it.
TEST(Render, ClusterCellsCarryTheirWholeText) {
  Emulator e(8, 1);
  e.feed("Cafe\u0301 \U0001F468\u200D\U0001F469!");
  const RenderUpdate u = render(e, true);
  const auto& cells = u.rows_data[0].cells;
  EXPECT_EQ(cells[3].c, "e\u0301");
  EXPECT_EQ(cells[5].c, "\U0001F468\u200D\U0001F469");
  EXPECT_EQ(cells[6].c, "");  // the right half of the wide base
  EXPECT_EQ(cells[7].c, "!");
  const std::string json = render_json(e, true);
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
  e.term.scrollback.take_line(line, balgin_term::Wrap::None);
  const RenderUpdate wide = render_scrolled(e, 1);
  ASSERT_EQ(wide.rows_data[0].cells.size(), 2u);  // cut
  EXPECT_EQ(row_text(wide.rows_data[0]), "ab");
  EXPECT_EQ(wide.rows_data[0].cells[1].bg, Paint{Ansi{4}});
  Emulator narrow(6, 2);
  line = blue_line();
  narrow.term.scrollback.take_line(line, balgin_term::Wrap::None);
  const RenderUpdate u = render_scrolled(narrow, 1);
  const std::vector<CellJson>& cells = u.rows_data[0].cells;
  ASSERT_EQ(cells.size(), 6u);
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
  EXPECT_EQ(update.size(), 21u);
  EXPECT_EQ(to_json(RenderMsg{RenderExit{}}).dump(), R"({"type":"exit"})");
}

// The direct writer must produce exactly what the JSON library writes from the records.
TEST(RenderJsonText, EqualsTheLibraryOutput) {
  std::mt19937 rng(5);
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    const unsigned cols = 1 + rng() % 30;
    const unsigned rows = 1 + rng() % 8;
    Emulator a(cols, rows);
    Emulator b(cols, rows);
    const std::string stream = balgin_term::testing::generated_stream(seed, 300);
    a.feed(stream);
    b.feed(stream);
    EXPECT_EQ(render_json(a, true), to_json(render(b, true)).dump()) << seed;
    EXPECT_EQ(render_msg_json(a, false), to_json(RenderMsg{render(b, false)}).dump()) << seed;
    EXPECT_EQ(render_json(a, false), to_json(render(b, false)).dump()) << seed;  // nothing
    for (std::size_t off : {0ul, 1ul, 7ul, 5000ul}) {
      EXPECT_EQ(render_scrolled_json(a, off), to_json(render_scrolled(b, off)).dump()) << seed;
    }
  }
}

TEST(RenderJsonText, EscapesAndAppends) {
  Emulator e(4, 1);
  e.feed("\"\\\x1b[38;2;255;0;7;48;5;255;1;2;3;4;7;9mx");
  const std::string text = render_json(e, true);
  EXPECT_EQ(text, to_json(render(e, true)).dump());
  const Json parsed = Json::parse(text);
  EXPECT_EQ(parsed["rows_data"][0]["cells"][0]["c"], "\"");
  EXPECT_EQ(parsed["rows_data"][0]["cells"][1]["c"], "\\");
  EXPECT_EQ(parsed["rows_data"][0]["cells"][2]["fg"], Json::parse("[255,0,7]"));
  EXPECT_EQ(parsed["rows_data"][0]["cells"][2]["bg"], Json::parse("[238,238,238]"));

  // Appending keeps what the buffer held.
  std::string buf = "x";
  append_render_json(buf, e, true);
  EXPECT_EQ(buf, "x" + text);
}

TEST(RenderJsonText, CarriesTheTitleAndTheBellCount) {
  Emulator e(4, 1);
  e.feed("\x07\x1b]2;say \"hi\" \\ \xe6\xbc\xa2\x07\x07");
  const std::string text = render_json(e, true);
  EXPECT_EQ(text, to_json(render(e, true)).dump());
  const Json parsed = Json::parse(text);
  EXPECT_EQ(parsed["title"], "say \"hi\" \\ \xe6\xbc\xa2");
  EXPECT_EQ(parsed["bell"], 2);
  EXPECT_EQ(Json::parse(render_scrolled_json(e, 0))["title"], parsed["title"]);
  EXPECT_EQ(Json::parse(render_msg_json(e, false))["bell"], 2);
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
  EXPECT_EQ(u.rows_data[2].links,
            (std::vector<LinkSpan>{{0, 3, "http://a/\"x"}, {4, 5, "https://b/"}}));
  const std::string text = render_json(e, true);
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
  ASSERT_EQ(e.term.scrollback.size(), 3u);
  const RenderUpdate s = render_scrolled(e, 3);
  EXPECT_TRUE(s.rows_data[0].wrapped);
  EXPECT_EQ(s.rows_data[2].links.size(), 2u);
  EXPECT_EQ(render_scrolled_json(e, 3), to_json(s).dump());
}

TEST(RenderRows, LongAddressesFitTheBuffer) {
  // Every cell its own link with the longest address: far past the per-cell estimate.
  Emulator e(8, 1);
  std::string in;
  for (int i = 0; i < 8; ++i) {
    in += "\x1b]8;;http://x/" + std::to_string(i) + std::string(2030, '"') + "\x07x";
  }
  e.feed(in);
  const std::string text = render_json(e, true);
  EXPECT_EQ(text, to_json(render(e, true)).dump());
  EXPECT_EQ(Json::parse(text)["rows_data"][0]["links"].size(), 8u);
}

TEST(RenderJsonText, CountsEveryLineThatScrolledOff) {
  Emulator e(4, 2);
  std::string text;
  for (int i = 0; i < 1200; ++i) text += "x\r\n";
  e.feed(text);
  const RenderUpdate u = render(e, true);
  EXPECT_EQ(u.scrollback, 1000u);
  EXPECT_EQ(u.scrolled_total, 1199u);
  EXPECT_EQ(Json::parse(render_json(e, false))["scrolled_total"], 1199);
  EXPECT_EQ(render_scrolled(e, 4).scrolled_total, 1199u);
}

TEST(RenderJsonText, ThemeColoursCrossAsIndexes) {
  Emulator e(3, 1);
  e.feed("\x1b[34;103ma\x1b[38;5;9;48;5;0mb\x1b[38;5;16mc");
  const std::string text = render_json(e, true);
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
