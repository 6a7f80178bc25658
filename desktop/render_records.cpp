/*
 * Builds terminal snapshots as plain records, turns those records into ordered JSON in the cells
 * form, and rebuilds the same records from compact JSON. Going out, a render call copies the
 * terminal's modes into a RenderUpdate, adds one RowJson per listed row, and to_json walks update,
 * rows and cells down to JSON values. Coming back, CompactView::apply decodes styles, runs and
 * links into the RenderUpdate it keeps between calls. An incremental snapshot changes only the
 * rows it moves or lists, so snapshots have to be applied in the order they were taken.
 */
#include "desktop/render_records.hpp"

#include <algorithm>
#include <span>

#include "sys/text.hpp"

namespace balgin_desktop {

using balgin_term::Cell;
using balgin_term::Emulator;
using balgin_term::GraphemeTable;
using balgin_term::LinkTable;
using balgin_term::Term;
using balgin_term::Wrap;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace {

// A blank and an empty cell both give an empty string, so the right half of a wide character reads
// the same as a space.
std::string cell_text(char32_t c) {
  if (c == U' ' || c == 0) return {};
  // Cells only ever hold scalar values; anything else would make the JSON writer fail.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  // Four bytes are enough because the line above has already replaced anything beyond U+10FFFF.
  char buf[4];
  return std::string(buf, balgin_sys::encode_utf8(c, buf));
}

// The result holds exactly `cols` cells: a longer row is cut, a shorter one padded with blanks.
// Links are looked for only in the cells that were really there.
RowJson row_json(unsigned row, std::span<const Cell> cells, Wrap wrap, unsigned cols,
                 const LinkTable& links, const GraphemeTable& clusters) {
  RowJson r;
  r.row = row;
  const std::size_t n = std::min<std::size_t>(cells.size(), cols);
  for (std::size_t k = 0; k < n; ++k) {
    r.cells.push_back(cell_json(cells[k]));
    // For a cluster, c refers to an entry of the grapheme table, which cell_json has no access to,
    // so its text is replaced here.
    if (GraphemeTable::is_cluster(cells[k].c)) r.cells.back().c = clusters.utf8(cells[k].c);
  }
  for (std::size_t k = n; k < cols; ++k) r.cells.push_back(cell_json(balgin_term::kBlankCell));
  r.wrapped = wrap != Wrap::None;
  // Neighbouring cells with the same link id become one span with an exclusive end: ids 0,5,5,0
  // give start 1, end 3. Id 0 means no link.
  for (std::size_t k = 0; k < n;) {
    const std::uint16_t id = cells[k].link;
    std::size_t e = k + 1;
    while (e < n && cells[e].link == id) ++e;
    if (id != 0) {
      r.links.push_back(
          {static_cast<unsigned>(k), static_cast<unsigned>(e), std::string(links.uri(id))});
    }
    k = e;
  }
  return r;
}

RenderUpdate header(const Term& term, bool full) {
  RenderUpdate u;
  u.cols = term.cols();
  u.rows = term.rows();
  u.cursor = {term.screen.cursor_row, term.screen.cursor_col};
  u.cursor_visible = term.cursor_visible;
  u.alt = term.alt;
  u.full = full;
  u.bracketed_paste = term.bracketed_paste;
  u.mouse_mode = static_cast<unsigned>(term.mouse_mode);
  u.mouse_sgr = term.mouse_sgr;
  u.cursor_keys_app = term.cursor_keys_application();
  u.scrollback = term.scrollback.size();
  // render_scrolled overwrites this and the cursor's visibility once it knows the offset.
  u.scroll_offset = 0;
  u.title = term.title;
  u.bell = term.bells;
  u.scrolled_total = term.scrollback.total();
  u.focus_events = term.focus_events;
  u.reverse_screen = term.reverse_screen;
  u.new_line_mode = term.new_line_mode();
  u.cursor_style = term.cursor_style;
  return u;
}

// No paint becomes null, a theme colour a bare number, a fixed colour an [r,g,b] array; paint_of
// reads the same three shapes back.
OJson paint_json(const std::optional<Paint>& p) {
  if (!p) return nullptr;
  if (const Ansi* a = std::get_if<Ansi>(&*p)) return a->index;
  const Rgb& c = std::get<Rgb>(*p);
  return OJson::array({c[0], c[1], c[2]});
}

// Ordered JSON keeps insertion order, so the order of these assignments is the order of the keys
// in the output. A caller that wants "type" first sets it before calling.
void put_update_members(OJson& j, const RenderUpdate& u) {
  OJson rows = OJson::array();
  for (const RowJson& r : u.rows_data) rows.push_back(to_json(r));
  j["cols"] = u.cols;
  j["rows"] = u.rows;
  j["cursor"] = OJson::array({u.cursor[0], u.cursor[1]});
  j["cursor_visible"] = u.cursor_visible;
  j["alt"] = u.alt;
  j["full"] = u.full;
  j["rows_data"] = std::move(rows);
  j["bracketed_paste"] = u.bracketed_paste;
  j["mouse_mode"] = u.mouse_mode;
  j["mouse_sgr"] = u.mouse_sgr;
  j["cursor_keys_app"] = u.cursor_keys_app;
  j["scrollback"] = u.scrollback;
  j["scroll_offset"] = u.scroll_offset;
  j["title"] = u.title;
  j["bell"] = u.bell;
  j["scrolled_total"] = u.scrolled_total;
  j["focus_events"] = u.focus_events;
  j["reverse_screen"] = u.reverse_screen;
  j["new_line_mode"] = u.new_line_mode;
  j["cursor_style"] = u.cursor_style;
}

std::optional<Paint> paint_of(const Json& j) {
  if (j.is_null()) return std::nullopt;
  if (j.is_number()) return Ansi{j.get<std::uint8_t>()};
  return Rgb{j[0].get<std::uint8_t>(), j[1].get<std::uint8_t>(), j[2].get<std::uint8_t>()};
}

}  // namespace

CellJson cell_json(const Cell& cell) {
  CellJson j;
  j.c = cell_text(cell.c);
  j.fg = color_paint(cell.fg);
  j.bg = color_paint(cell.bg);
  j.bold = cell.bold;
  j.dim = cell.dim;
  j.italic = cell.italic;
  j.underline = cell.underline;
  j.reverse = cell.reverse;
  j.strike = cell.strike;
  return j;
}

RenderUpdate render(Emulator& emulator, bool full) {
  Term& term = emulator.term;
  RenderUpdate u = header(term, full);
  std::vector<unsigned> rows;
  if (full) {
    for (unsigned r = 0; r < term.rows(); ++r) rows.push_back(r);
  } else {
    // Called without a place for a scroll, since these records cannot express a move; moved rows
    // arrive as ordinary damaged rows.
    rows = term.take_damage();
  }
  for (unsigned r : rows) {
    u.rows_data.push_back(row_json(r, term.row_cells(r), term.screen.wrap(r), term.cols(),
                                   term.links, term.graphemes));
  }
  return u;
}

RenderUpdate render_scrolled(const Emulator& emulator, std::size_t offset) {
  const Term& term = emulator.term;
  const std::size_t k = std::min(offset, term.scrollback.size());
  RenderUpdate u = header(term, true);
  u.scroll_offset = k;
  // The cursor's position refers to the live screen, so it is shown only when no scrollback line
  // is.
  u.cursor_visible = term.cursor_visible && k == 0;
  for (unsigned i = 0; i < term.rows(); ++i) {
    if (i < k) {
      const std::size_t line = term.scrollback.size() - k + i;
      u.rows_data.push_back(row_json(i, term.scrollback.stored(line), term.scrollback.wrap(line),
                                     term.cols(), term.links, term.graphemes));
    } else {
      const auto r = static_cast<unsigned>(i - k);
      u.rows_data.push_back(row_json(i, term.row_cells(r), term.screen.wrap(r), term.cols(),
                                     term.links, term.graphemes));
    }
  }
  return u;
}

OJson to_json(const CellJson& cell) {
  OJson j = OJson::object();
  j["c"] = cell.c;
  j["fg"] = paint_json(cell.fg);
  j["bg"] = paint_json(cell.bg);
  j["bold"] = cell.bold;
  j["dim"] = cell.dim;
  j["italic"] = cell.italic;
  j["underline"] = cell.underline;
  j["reverse"] = cell.reverse;
  j["strike"] = cell.strike;
  return j;
}

OJson to_json(const RowJson& row) {
  OJson cells = OJson::array();
  for (const CellJson& c : row.cells) cells.push_back(to_json(c));
  OJson j = OJson::object();
  j["row"] = row.row;
  j["cells"] = std::move(cells);
  if (row.wrapped) j["wrapped"] = true;
  if (!row.links.empty()) {
    OJson links = OJson::array();
    // The braces make a three-element array, as the first element is a number and not a key.
    for (const LinkSpan& l : row.links) links.push_back({l.start, l.end, l.uri});
    j["links"] = std::move(links);
  }
  return j;
}

OJson to_json(const RenderUpdate& update) {
  OJson j = OJson::object();
  put_update_members(j, update);
  return j;
}

OJson to_json(const RenderMsg& msg) {
  OJson j = OJson::object();
  if (const auto* u = std::get_if<RenderUpdate>(&msg)) {
    j["type"] = "update";
    put_update_members(j, *u);
  } else {
    j["type"] = "exit";
  }
  return j;
}

// Returns an empty string on success, else the rule that the snapshot broke. Changes go straight
// into shown_, so after an error it can already hold the new size, the move and some rows. A
// missing key makes at() throw instead.
std::string CompactView::apply(const Json& s) {
  RenderUpdate& v = shown_;
  const unsigned cols = s.at("cols");
  const unsigned rows = s.at("rows");
  const bool full = s.at("full");
  if (cols != v.cols || rows != v.rows || full) {
    if (cols != v.cols || rows != v.rows || v.rows_data.size() != rows) {
      if (!full) return "a new size comes in a full snapshot";
      v.rows_data.assign(rows, RowJson{});
      for (unsigned r = 0; r < rows; ++r) {
        v.rows_data[r].row = r;
        v.rows_data[r].cells.assign(cols, cell_json(balgin_term::kBlankCell));
      }
    }
    v.cols = cols;
    v.rows = rows;
  }
  // The move comes before the rows, whose numbers refer to positions after it.
  const Json& scroll = s.at("scroll");
  if (!scroll.is_null()) {
    if (full) return "a full snapshot has no move";
    const unsigned top = scroll.at(0);
    const unsigned bottom = scroll.at(1);
    const int lines = scroll.at(2);
    // The distance must be smaller than the region's height: rows 2 to 5 can move by at most 3.
    if (top > bottom || bottom >= rows || lines == 0 ||
        static_cast<unsigned>(lines < 0 ? -lines : lines) > bottom - top) {
      return "a move out of the region's bounds";
    }
    auto first = v.rows_data.begin() + top;
    auto last = v.rows_data.begin() + bottom + 1;
    if (lines > 0) {
      // For rows 2 to 5 and lines = 1 the order becomes 3,4,5,2; for lines = -1, below, it becomes
      // 5,2,3,4. Rows pushed out reappear at the other end until the listed rows replace them.
      std::rotate(first, first + lines, last);
    } else {
      std::rotate(first, last + lines, last);
    }
    // Each record carried its old number along in the rotation.
    for (unsigned r = 0; r < rows; ++r) v.rows_data[r].row = r;
  }
  const Json& styles = s.at("styles");
  std::vector<CellJson> style_cells;
  for (const Json& st : styles) {
    CellJson c;
    c.fg = paint_of(st.at(0));
    c.bg = paint_of(st.at(1));
    // A value of 9 sets bold (1) and underline (8).
    const unsigned f = st.at(2);
    c.bold = f & 1;
    c.dim = f & 2;
    c.italic = f & 4;
    c.underline = f & 8;
    c.reverse = f & 16;
    c.strike = f & 32;
    style_cells.push_back(c);
  }
  for (const Json& row : s.at("rows_data")) {
    if (!row.is_array() || row.size() < 2 || row.size() > 4) return "a row is [row, runs, ...]";
    const unsigned r = row.at(0);
    if (r >= rows) return "a row past the screen";
    RowJson out;
    out.row = r;
    const Json& runs = row.at(1);
    if (runs.size() % 2 != 0) return "runs come in pairs";
    for (std::size_t i = 0; i < runs.size(); i += 2) {
      const std::size_t id = runs[i];
      if (id >= style_cells.size()) return "a style the snapshot does not list";
      CellJson cell = style_cells[id];
      const auto add = [&](std::string text) {
        // A space is stored as an empty string, as cell_text does, so both routes give equal
        // cells.
        cell.c = text == " " ? "" : std::move(text);
        out.cells.push_back(cell);
      };
      if (runs[i + 1].is_string()) {
        // One cell per character.
        const std::string text = runs[i + 1];
        for (std::size_t k = 0; k < text.size();) {
          std::size_t len = 1;
          const auto b = static_cast<unsigned char>(text[k]);
          // The lead byte tells the length of the UTF-8 sequence: 0xC3 starts two bytes, 0xE2
          // three, 0xF0 four.
          if (b >= 0xF0) len = 4;
          else if (b >= 0xE0) len = 3;
          else if (b >= 0xC0) len = 2;
          add(text.substr(k, len));
          k += len;
        }
      } else {
        for (const Json& c : runs[i + 1]) add(c.get<std::string>());
      }
    }
    // A shorter row is normal, as its blank tail is not sent; the missing cells are filled in
    // next.
    if (out.cells.size() > cols) return "a row wider than the screen";
    while (out.cells.size() < cols) out.cells.push_back(cell_json(balgin_term::kBlankCell));
    // The flag can be present and false, when it only holds the place before the links.
    out.wrapped = row.size() > 2 && row[2] == true;
    if (row.size() > 3) {
      if (row[3].empty()) return "an empty links list is left out";
      for (const Json& l : row[3]) {
        out.links.push_back({l.at(0).get<unsigned>(), l.at(1).get<unsigned>(), l.at(2)});
      }
    }
    v.rows_data[r] = std::move(out);
  }
  v.cursor = {s.at("cursor").at(0).get<unsigned>(), s.at("cursor").at(1).get<unsigned>()};
  v.cursor_visible = s.at("cursor_visible");
  v.alt = s.at("alt");
  // The view holds the whole screen even after an incremental snapshot, so it is marked full
  // regardless of what was sent.
  v.full = true;
  v.bracketed_paste = s.at("bracketed_paste");
  v.mouse_mode = s.at("mouse_mode");
  v.mouse_sgr = s.at("mouse_sgr");
  v.cursor_keys_app = s.at("cursor_keys_app");
  v.scrollback = s.at("scrollback");
  v.scroll_offset = s.at("scroll_offset");
  v.title = s.at("title");
  v.bell = s.at("bell");
  v.scrolled_total = s.at("scrolled_total");
  v.focus_events = s.at("focus_events");
  v.reverse_screen = s.at("reverse_screen");
  v.new_line_mode = s.at("new_line_mode");
  v.cursor_style = s.at("cursor_style");
  return {};
}

}  // namespace balgin_desktop
