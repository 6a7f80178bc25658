#include "desktop/render.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

#include "sys/text.hpp"

namespace balgin_desktop {

using balgin_term::Cell;
using balgin_term::Color;
using balgin_term::Emulator;
using balgin_term::GraphemeTable;
using balgin_term::LinkTable;
using balgin_term::Term;
using balgin_term::Wrap;

namespace {

std::string cell_text(char32_t c) {
  if (c == U' ' || c == 0) return {};
  // Cells only ever hold scalar values; anything else would make the JSON writer fail.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  char buf[4];
  return std::string(buf, balgin_sys::encode_utf8(c, buf));
}

unsigned flag_bits(const Cell& cell) {
  return (cell.bold ? 1u : 0u) | (cell.dim ? 2u : 0u) | (cell.italic ? 4u : 0u) |
         (cell.underline ? 8u : 0u) | (cell.reverse ? 16u : 0u) | (cell.strike ? 32u : 0u);
}

nlohmann::ordered_json paint_json(const Paint& p) {
  if (const Ansi* a = std::get_if<Ansi>(&p)) return a->index;
  const Rgb& c = std::get<Rgb>(p);
  return nlohmann::ordered_json::array({c[0], c[1], c[2]});
}

// ---- The direct JSON writer -------------------------------------------------------------
//
// Every fragment sits in a fixed-size slot so it can be copied with a constant-size memcpy
// (a couple of vector moves) and the write pointer advanced by its true length. The output
// buffer is sized for the worst case up front, which also covers the over-copy.

template <std::size_t N>
struct Piece {
  char s[N] = {};
  std::uint8_t len = 0;
};

struct Tables {
  Piece<4> dec[256];       // "0".."255"
  Piece<16> indexed[256];  // the theme index "0".."15", then "[r,g,b]" of the fixed entries
  Piece<96> flags[64];     // the six flag members and the closing brace
};

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    for (unsigned v = 0; v < 256; ++v) {
      auto r = std::to_chars(t.dec[v].s, t.dec[v].s + 4, v);
      t.dec[v].len = static_cast<std::uint8_t>(r.ptr - t.dec[v].s);
    }
    for (unsigned i = 0; i < 256; ++i) {
      const std::string s = paint_json(palette_paint(static_cast<std::uint8_t>(i))).dump();
      std::memcpy(t.indexed[i].s, s.data(), s.size());
      t.indexed[i].len = static_cast<std::uint8_t>(s.size());
    }
    static constexpr const char* kNames[6] = {"bold",      "dim",     "italic",
                                              "underline", "reverse", "strike"};
    for (unsigned m = 0; m < 64; ++m) {
      std::string s;
      for (unsigned f = 0; f < 6; ++f) {
        s += ",\"";
        s += kNames[f];
        s += (m & (1u << f)) ? "\":true" : "\":false";
      }
      s += "}";
      std::memcpy(t.flags[m].s, s.data(), s.size());
      t.flags[m].len = static_cast<std::uint8_t>(s.size());
    }
    return t;
  }();
  return t;
}

// Worst case per cell: {"c":" + 6 (escaped character) + ","fg": + 13 + ,"bg": + 13 + 90,
// plus the over-copy of the last fixed-size slot.
constexpr std::size_t kCellBound = 160;
constexpr std::size_t kRowBound = 60;
// A link span without its address: ,[start,end,"..."] and ,"links":[...].
constexpr std::size_t kLinkBound = 40;
constexpr std::size_t kHeadBound = 512;

template <std::size_t N>
inline char* put(char* w, const char (&lit)[N]) {
  std::memcpy(w, lit, N - 1);
  return w + N - 1;
}

template <std::size_t N>
inline char* put(char* w, const Piece<N>& p) {
  std::memcpy(w, p.s, N);
  return w + p.len;
}

inline char* put_uint(char* w, std::size_t v) {
  return std::to_chars(w, w + 20, v).ptr;
}

inline char* put_bool(char* w, bool b) {
  if (b) return put(w, "true");
  return put(w, "false");
}

inline char* put_color(char* w, const Tables& t, Color c) {
  switch (c.kind) {
    case Color::Kind::Default:
      return put(w, "null");
    case Color::Kind::Indexed:
      return put(w, t.indexed[c.index()]);
    case Color::Kind::Rgb:
      *w++ = '[';
      w = put(w, t.dec[c.r]);
      *w++ = ',';
      w = put(w, t.dec[c.g]);
      *w++ = ',';
      w = put(w, t.dec[c.b]);
      *w++ = ']';
      return w;
  }
  return w;
}

// The character as a JSON string body, escaped the way the JSON library escapes it.
inline char* put_char(char* w, char32_t c) {
  if (c == U' ' || c == 0) return w;
  if (c >= 0x20 && c < 0x80) {
    if (c == '"' || c == '\\') *w++ = '\\';
    *w++ = static_cast<char>(c);
    return w;
  }
  if (c < 0x20) {
    static constexpr char kShort[] = "btn_fr";  // 0x08..0x0D; '_' marks VT, which has none
    if (c >= 0x08 && c <= 0x0D && c != 0x0B) {
      *w++ = '\\';
      *w++ = kShort[c - 0x08];
      return w;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    w = put(w, "\\u00");
    *w++ = kHex[c >> 4];
    *w++ = kHex[c & 0xF];
    return w;
  }
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  return w + balgin_sys::encode_utf8(c, w);
}

// Text that needs no escaping beyond quote and backslash (no controls) as a JSON string body.
inline char* put_escaped(char* w, std::string_view text) {
  for (const char c : text) {
    if (c == '"' || c == '\\') *w++ = '\\';
    *w++ = c;
  }
  return w;
}

inline char* put_cell(char* w, const Tables& t, const Cell& cell, const GraphemeTable& clusters) {
  w = put(w, "{\"c\":\"");
  if (GraphemeTable::is_cluster(cell.c)) [[unlikely]] {
    std::u32string scratch;
    // put_char leaves a lone space out; a space under a mark is part of the text.
    for (const char32_t c : clusters.chars(cell.c, scratch)) {
      if (c == U' ') {
        *w++ = ' ';
      } else {
        w = put_char(w, c);
      }
    }
  } else {
    w = put_char(w, cell.c);
  }
  w = put(w, "\",\"fg\":");
  w = put_color(w, t, cell.fg);
  w = put(w, ",\"bg\":");
  w = put_color(w, t, cell.bg);
  return put(w, t.flags[flag_bits(cell)]);
}

// The runs of cells [start, end) holding the same link among the first n, for f(start, end, id).
template <class F>
void for_each_link(std::span<const Cell> cells, std::size_t n, F f) {
  for (std::size_t k = 0; k < n;) {
    const std::uint16_t id = cells[k].link;
    std::size_t e = k + 1;
    while (e < n && cells[e].link == id) ++e;
    if (id != 0) f(k, e, id);
    k = e;
  }
}

bool has_links(std::span<const Cell> cells, std::size_t n) {
  std::uint16_t any = 0;
  for (std::size_t k = 0; k < n; ++k) any |= cells[k].link;
  return any != 0;
}

// A row as a snapshot lists it.
struct RowView {
  std::span<const Cell> cells;
  Wrap wrap = Wrap::None;
};

struct Header {
  unsigned cols;
  unsigned rows;
  unsigned cursor_row;
  unsigned cursor_col;
  bool cursor_visible;
  bool alt;
  bool full;
  bool bracketed_paste;
  unsigned mouse_mode;
  bool mouse_sgr;
  bool cursor_keys_app;
  std::size_t scrollback;
  std::size_t scroll_offset;
  const std::string* title;
  std::uint64_t bell;
  std::uint64_t scrolled_total;
  const LinkTable* links;
  const GraphemeTable* clusters;
  bool focus_events;
  bool reverse_video;
  bool new_line_mode;
  unsigned cursor_style;
};

Header header_of(const Term& term, bool full) {
  return Header{term.cols(),
                term.rows(),
                term.screen.cursor_row,
                term.screen.cursor_col,
                term.cursor_visible,
                term.alt,
                full,
                term.bracketed_paste,
                static_cast<unsigned>(term.mouse_mode),
                term.mouse_sgr,
                term.cursor_keys_application(),
                term.scrollback.size(),
                0,
                &term.title,
                term.bells,
                term.scrollback.total(),
                &term.links,
                &term.graphemes,
                term.focus_events,
                term.reverse_video,
                term.new_line_mode(),
                term.cursor_style};
}

// Writes one snapshot. row_of(i) gives listed row i: at most `cols` of its cells are written,
// and a shorter row is padded with blank cells.
template <class RowOf>
void write_update(std::string& out, const Header& h, bool as_message, std::size_t n_rows,
                  std::span<const unsigned> row_numbers, RowOf row_of) {
  const Tables& t = tables();
  // The title's characters are never controls, and link addresses are printable ASCII, so each
  // escapes to at most two bytes. Links are rare and their addresses long: they are measured
  // rather than given a worst case.
  std::size_t bound =
      kHeadBound + 2 * h.title->size() + n_rows * (kRowBound + std::size_t{h.cols} * kCellBound);
  // Cells hold links only while the table has some: output without links skips the look.
  const bool may_link = h.links->size() != 0;
  // Clusters in the table are measured too, while it holds any; one packed into its cell (a
  // letter and two diacritics, at most 7 bytes) fits the cell's bound.
  for (std::size_t i = 0; h.clusters->size() != 0 && i < n_rows; ++i) {
    for (const Cell& cell : row_of(i).cells) {
      if (GraphemeTable::is_cluster(cell.c)) bound += 6 * h.clusters->text(cell.c).size();
    }
  }
  for (std::size_t i = 0; may_link && i < n_rows; ++i) {
    const std::span<const Cell> cells = row_of(i).cells;
    const std::size_t n = std::min<std::size_t>(cells.size(), h.cols);
    if (!has_links(cells, n)) continue;
    bound += kLinkBound;
    for_each_link(cells, n, [&](std::size_t, std::size_t, std::uint16_t id) {
      bound += kLinkBound + 2 * h.links->uri(id).size();
    });
  }
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + bound, [&](char* base, std::size_t) {
    char* w = base + old;
    if (as_message) {
      w = put(w, "{\"type\":\"update\",\"cols\":");
    } else {
      w = put(w, "{\"cols\":");
    }
    w = put_uint(w, h.cols);
    w = put(w, ",\"rows\":");
    w = put_uint(w, h.rows);
    w = put(w, ",\"cursor\":[");
    w = put_uint(w, h.cursor_row);
    *w++ = ',';
    w = put_uint(w, h.cursor_col);
    w = put(w, "],\"cursor_visible\":");
    w = put_bool(w, h.cursor_visible);
    w = put(w, ",\"alt\":");
    w = put_bool(w, h.alt);
    w = put(w, ",\"full\":");
    w = put_bool(w, h.full);
    w = put(w, ",\"rows_data\":[");
    const Cell blank = balgin_term::kBlankCell;
    for (std::size_t i = 0; i < n_rows; ++i) {
      if (i > 0) *w++ = ',';
      w = put(w, "{\"row\":");
      w = put_uint(w, row_numbers.empty() ? i : row_numbers[i]);
      w = put(w, ",\"cells\":[");
      const RowView row = row_of(i);
      const std::span<const Cell> cells = row.cells;
      const std::size_t n = std::min<std::size_t>(cells.size(), h.cols);
      for (std::size_t k = 0; k < h.cols; ++k) {
        if (k > 0) *w++ = ',';
        w = put_cell(w, t, k < n ? cells[k] : blank, *h.clusters);
      }
      *w++ = ']';
      if (row.wrap != Wrap::None) w = put(w, ",\"wrapped\":true");
      if (may_link && has_links(cells, n)) {
        w = put(w, ",\"links\":[");
        bool first = true;
        for_each_link(cells, n, [&](std::size_t start, std::size_t end, std::uint16_t id) {
          if (!first) *w++ = ',';
          first = false;
          *w++ = '[';
          w = put_uint(w, start);
          *w++ = ',';
          w = put_uint(w, end);
          w = put(w, ",\"");
          w = put_escaped(w, h.links->uri(id));
          w = put(w, "\"]");
        });
        *w++ = ']';
      }
      *w++ = '}';
    }
    w = put(w, "],\"bracketed_paste\":");
    w = put_bool(w, h.bracketed_paste);
    w = put(w, ",\"mouse_mode\":");
    w = put_uint(w, h.mouse_mode);
    w = put(w, ",\"mouse_sgr\":");
    w = put_bool(w, h.mouse_sgr);
    w = put(w, ",\"cursor_keys_app\":");
    w = put_bool(w, h.cursor_keys_app);
    w = put(w, ",\"scrollback\":");
    w = put_uint(w, h.scrollback);
    w = put(w, ",\"scroll_offset\":");
    w = put_uint(w, h.scroll_offset);
    w = put(w, ",\"title\":\"");
    w = put_escaped(w, *h.title);
    w = put(w, "\",\"bell\":");
    w = put_uint(w, h.bell);
    w = put(w, ",\"scrolled_total\":");
    w = put_uint(w, h.scrolled_total);
    w = put(w, ",\"focus_events\":");
    w = put_bool(w, h.focus_events);
    w = put(w, ",\"reverse_video\":");
    w = put_bool(w, h.reverse_video);
    w = put(w, ",\"new_line_mode\":");
    w = put_bool(w, h.new_line_mode);
    w = put(w, ",\"cursor_style\":");
    w = put_uint(w, h.cursor_style);
    *w++ = '}';
    return static_cast<std::size_t>(w - base);
  });
}

// The rows a snapshot lists, in view order.
std::vector<unsigned> listed_rows(Term& term, bool full) {
  if (!full) return term.take_damage();
  std::vector<unsigned> rows(term.rows());
  for (unsigned r = 0; r < term.rows(); ++r) rows[r] = r;
  return rows;
}

RowView screen_row(const Term& term, unsigned r) {
  return {term.row_cells(r), term.screen.wrap(r)};
}

// What row i of a scrolled view shows: scrollback lines above, then the screen's top rows.
struct ScrolledRows {
  const Term& term;
  std::size_t k;  // scrollback lines shown

  RowView operator()(std::size_t i) const {
    if (i < k) {
      const std::size_t line = term.scrollback.size() - k + i;
      return {term.scrollback.stored(line), term.scrollback.wrap(line)};
    }
    return screen_row(term, static_cast<unsigned>(i - k));
  }
};

RenderUpdate update_of(const Header& h) {
  RenderUpdate u;
  u.cols = h.cols;
  u.rows = h.rows;
  u.cursor = {h.cursor_row, h.cursor_col};
  u.cursor_visible = h.cursor_visible;
  u.alt = h.alt;
  u.full = h.full;
  u.bracketed_paste = h.bracketed_paste;
  u.mouse_mode = h.mouse_mode;
  u.mouse_sgr = h.mouse_sgr;
  u.cursor_keys_app = h.cursor_keys_app;
  u.scrollback = h.scrollback;
  u.scroll_offset = h.scroll_offset;
  u.title = *h.title;
  u.bell = h.bell;
  u.scrolled_total = h.scrolled_total;
  u.focus_events = h.focus_events;
  u.reverse_video = h.reverse_video;
  u.new_line_mode = h.new_line_mode;
  u.cursor_style = h.cursor_style;
  return u;
}

RowJson row_json(unsigned row, const RowView& view, unsigned cols, const LinkTable& links,
                 const GraphemeTable& clusters) {
  RowJson r;
  r.row = row;
  r.cells.reserve(cols);
  const std::size_t n = std::min<std::size_t>(view.cells.size(), cols);
  for (std::size_t k = 0; k < n; ++k) {
    r.cells.push_back(cell_json(view.cells[k]));
    if (GraphemeTable::is_cluster(view.cells[k].c))
      r.cells.back().c = clusters.utf8(view.cells[k].c);
  }
  const CellJson blank = cell_json(balgin_term::kBlankCell);
  for (std::size_t k = n; k < cols; ++k) r.cells.push_back(blank);
  r.wrapped = view.wrap != Wrap::None;
  for_each_link(view.cells, n, [&](std::size_t start, std::size_t end, std::uint16_t id) {
    r.links.push_back(
        {static_cast<unsigned>(start), static_cast<unsigned>(end), std::string(links.uri(id))});
  });
  return r;
}

nlohmann::ordered_json color_json(const std::optional<Paint>& c) {
  if (!c) return nullptr;
  return paint_json(*c);
}

}  // namespace

Paint palette_paint(std::uint8_t index) {
  if (index < 16) return Ansi{index};
  if (index < 232) {
    const unsigned j = index - 16u;
    const auto level = [](unsigned l) {
      return static_cast<std::uint8_t>(l == 0 ? 0 : 55 + 40 * l);
    };
    return Rgb{level(j / 36), level((j % 36) / 6), level(j % 6)};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232u));
  return Rgb{grey, grey, grey};
}

std::optional<Paint> color_paint(Color color) {
  switch (color.kind) {
    case Color::Kind::Default:
      return std::nullopt;
    case Color::Kind::Indexed:
      return palette_paint(color.index());
    case Color::Kind::Rgb:
      return Rgb{color.r, color.g, color.b};
  }
  return std::nullopt;
}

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
  RenderUpdate u = update_of(header_of(term, full));
  const std::vector<unsigned> rows = listed_rows(term, full);
  u.rows_data.reserve(rows.size());
  for (unsigned r : rows) {
    if (r < term.rows()) {
      u.rows_data.push_back(row_json(r, screen_row(term, r), term.cols(), term.links, term.graphemes));
    }
  }
  return u;
}

RenderUpdate render_scrolled(const Emulator& emulator, std::size_t offset) {
  const Term& term = emulator.term;
  const std::size_t k = std::min(offset, term.scrollback.size());
  Header h = header_of(term, true);
  h.scroll_offset = k;
  h.cursor_visible = term.cursor_visible && k == 0;
  RenderUpdate u = update_of(h);
  const ScrolledRows row_of{term, k};
  u.rows_data.reserve(term.rows());
  for (unsigned i = 0; i < term.rows(); ++i)
    u.rows_data.push_back(row_json(i, row_of(i), term.cols(), term.links, term.graphemes));
  return u;
}

nlohmann::ordered_json to_json(const CellJson& cell) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["c"] = cell.c;
  j["fg"] = color_json(cell.fg);
  j["bg"] = color_json(cell.bg);
  j["bold"] = cell.bold;
  j["dim"] = cell.dim;
  j["italic"] = cell.italic;
  j["underline"] = cell.underline;
  j["reverse"] = cell.reverse;
  j["strike"] = cell.strike;
  return j;
}

nlohmann::ordered_json to_json(const RowJson& row) {
  nlohmann::ordered_json cells = nlohmann::ordered_json::array();
  for (const CellJson& c : row.cells) cells.push_back(to_json(c));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["row"] = row.row;
  j["cells"] = std::move(cells);
  if (row.wrapped) j["wrapped"] = true;
  if (!row.links.empty()) {
    nlohmann::ordered_json links = nlohmann::ordered_json::array();
    for (const LinkSpan& l : row.links) links.push_back({l.start, l.end, l.uri});
    j["links"] = std::move(links);
  }
  return j;
}

namespace {

void put_update_members(nlohmann::ordered_json& j, const RenderUpdate& u) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const RowJson& r : u.rows_data) rows.push_back(to_json(r));
  j["cols"] = u.cols;
  j["rows"] = u.rows;
  j["cursor"] = nlohmann::ordered_json::array({u.cursor[0], u.cursor[1]});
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
  j["reverse_video"] = u.reverse_video;
  j["new_line_mode"] = u.new_line_mode;
  j["cursor_style"] = u.cursor_style;
}

}  // namespace

nlohmann::ordered_json to_json(const RenderUpdate& update) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  put_update_members(j, update);
  return j;
}

nlohmann::ordered_json to_json(const RenderMsg& msg) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (const auto* u = std::get_if<RenderUpdate>(&msg)) {
    j["type"] = "update";
    put_update_members(j, *u);
  } else {
    j["type"] = "exit";
  }
  return j;
}

void append_render_json(std::string& out, Emulator& emulator, bool full, bool as_message) {
  Term& term = emulator.term;
  const Header h = header_of(term, full);
  const std::vector<unsigned> rows = listed_rows(term, full);
  write_update(out, h, as_message, rows.size(), rows,
               [&](std::size_t i) { return screen_row(term, rows[i]); });
}

std::string render_json(Emulator& emulator, bool full) {
  std::string out;
  append_render_json(out, emulator, full);
  return out;
}

std::string render_msg_json(Emulator& emulator, bool full) {
  std::string out;
  append_render_json(out, emulator, full, true);
  return out;
}

std::string render_scrolled_json(const Emulator& emulator, std::size_t offset) {
  const Term& term = emulator.term;
  const std::size_t k = std::min(offset, term.scrollback.size());
  Header h = header_of(term, true);
  h.scroll_offset = k;
  h.cursor_visible = term.cursor_visible && k == 0;
  std::string out;
  write_update(out, h, false, term.rows(), {}, ScrolledRows{term, k});
  return out;
}

}  // namespace balgin_desktop
