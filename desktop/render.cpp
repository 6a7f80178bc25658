#include "desktop/render.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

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

// Packs the six attributes into 0..63, the index into Tables::flags. Bit f has to belong to name f
// in kNames: bold with underline gives 1 + 8 = 9, the entry where just those two are true.
unsigned flag_bits(const Cell& cell) {
  return (cell.bold ? 1u : 0u) | (cell.dim ? 2u : 0u) | (cell.italic ? 4u : 0u) |
         (cell.underline ? 8u : 0u) | (cell.reverse ? 16u : 0u) | (cell.strike ? 32u : 0u);
}

std::string paint_text(const Paint& p) {
  if (const Ansi* a = std::get_if<Ansi>(&p)) return std::to_string(a->index);
  const Rgb& c = std::get<Rgb>(p);
  return "[" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
         "]";
}

// ---- The direct JSON writer -------------------------------------------------------------
//
// Every fragment sits in a fixed-size slot so it can be copied with a constant-size memcpy
// (a couple of vector moves) and the write pointer advanced by its true length. The output
// buffer is sized for the worst case up front, which also covers the over-copy.

template <std::size_t N>
struct Piece {
  // Zeroed because put copies all N bytes, not just the first len.
  char s[N] = {};
  std::uint8_t len = 0;
};

// The longest entries take 3 of 4, 13 of 16 and 90 of 96 bytes. The 90 come from six false flags:
// 35 for the names, 9 around each and 1 for the brace. tables() copies entries in without
// checking, so a longer name or a seventh flag needs a larger slot.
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
      const std::string s = paint_text(palette_paint(static_cast<std::uint8_t>(i)));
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
// A row's own text: the comma, its number, the brackets and the wrapped member, 45 bytes with a
// ten-digit row number.
constexpr std::size_t kRowBound = 60;
// A link span without its address: ,[start,end,"..."] and ,"links":[...].
constexpr std::size_t kLinkBound = 40;
// The members outside the rows, without the title's characters. They stay under 400 bytes even
// with each number at its full width; a member added there has to fit too.
constexpr std::size_t kHeadBound = 512;

// N counts the literal's closing NUL, which is not copied: "null" has N = 5 and moves w by 4.
template <std::size_t N>
inline char* put(char* w, const char (&lit)[N]) {
  std::memcpy(w, lit, N - 1);
  return w + N - 1;
}

// Needs N writable bytes at w, not len. The next write starts at w + len and covers the surplus.
template <std::size_t N>
inline char* put(char* w, const Piece<N>& p) {
  std::memcpy(w, p.s, N);
  return w + p.len;
}

// The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
// code is not looked at.
inline char* put_uint(char* w, std::size_t v) {
  return std::to_chars(w, w + 20, v).ptr;
}

inline char* put_bool(char* w, bool b) {
  if (b) return put(w, "true");
  return put(w, "false");
}

// Has to give the same text as color_paint followed by paint_json. In the Rgb case each component
// copies four bytes, and the comma or bracket after it lands on the first surplus one: 7 copies
// "7" and three zeros, then the comma replaces the first zero.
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
    // Quote and backslash get a backslash in front; the character itself is written below either
    // way.
    if (c == '"' || c == '\\') *w++ = '\\';
    *w++ = static_cast<char>(c);
    return w;
  }
  if (c < 0x20) {
    // Indexed from 0x08: a tab, 0x09, picks entry 1 and becomes \t.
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
  // The same replacement as in cell_text, so both paths send U+FFFD for a value that is not a
  // scalar.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  return w + balgin_sys::encode_utf8(c, w);
}

// Text that needs no escaping beyond quote and backslash (no controls) as a JSON string body.
inline char* put_escaped(char* w, std::string_view text) {
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are 0x80 or above,
  // so none can be mistaken for a quote or a backslash.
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
  // Cells with links 0 0 5 5 7 give f(2, 4, 5) and f(4, 5, 7): end is exclusive, neighbouring
  // links stay apart and id 0 means no link. n must not exceed cells.size(), as nothing checks it.
  for (std::size_t k = 0; k < n;) {
    const std::uint16_t id = cells[k].link;
    std::size_t e = k + 1;
    while (e < n && cells[e].link == id) ++e;
    if (id != 0) f(k, e, id);
    k = e;
  }
}

// The OR of the ids is nonzero exactly when at least one of them is.
bool has_links(std::span<const Cell> cells, std::size_t n) {
  std::uint16_t any = 0;
  for (std::size_t k = 0; k < n; ++k) any |= cells[k].link;
  return any != 0;
}

// A row as a snapshot lists it.
struct RowView {
  // Borrowed, not owned: valid while the terminal keeps this row in place.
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
  bool reverse_screen;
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
                term.reverse_screen,
                term.new_line_mode(),
                term.cursor_style};
}

// ---- The compact form's styles -----------------------------------------------------------
//
// The distinct styles of one snapshot, numbered in the order its rows first use them. The
// table lives as long as the thread and keeps its storage, so a snapshot allocates nothing once
// the thread has written a few.

// A cell's style as one number: the two colours' eight bytes as they lie in the cell, with the
// flags' byte in the unused high bits of the foreground's kind (which takes two). Two loads per
// cell, since every cell of a row is looked at.
static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8 && sizeof(Color) == 4);
static_assert(static_cast<unsigned>(Color::Kind::Rgb) < 4);

inline std::uint64_t style_key(const Cell& cell) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&cell);
  std::uint64_t colours;
  std::memcpy(&colours, bytes + offsetof(Cell, fg), sizeof colours);
  // The six flags follow the colours; the guard against selective erase changes nothing the
  // page draws, so it and the spare bit are left out.
  return colours | std::uint64_t{bytes[12] & 0x3Fu} << 2;
}

class StyleTable {
 public:
  void reset() {
    ++generation_;
    cells_.clear();
    last_key_ = ~std::uint64_t{0};
  }

  unsigned id(const Cell& cell, std::uint64_t key) {
    if (key == last_key_) return last_id_;
    if ((cells_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot_of(key);
    while (slots_[i].generation == generation_) {
      if (slots_[i].key == key) return remember(key, slots_[i].id);
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = {key, generation_, static_cast<std::uint32_t>(cells_.size())};
    cells_.push_back(cell);
    return remember(key, slots_[i].id);
  }

  // A cell of each style, by number.
  const std::vector<Cell>& cells() const { return cells_; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint64_t generation = 0;
    std::uint32_t id = 0;
  };

  unsigned remember(std::uint64_t key, unsigned id) {
    last_key_ = key;
    last_id_ = id;
    return id;
  }
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), Slot{});
    ++generation_;
    for (std::uint32_t id = 0; id < cells_.size(); ++id) {
      const std::uint64_t key = style_key(cells_[id]);
      std::size_t i = slot_of(key);
      while (slots_[i].generation == generation_) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = {key, generation_, id};
    }
  }

  std::vector<Slot> slots_;
  std::uint64_t generation_ = 1;
  std::vector<Cell> cells_;
  std::uint64_t last_key_ = ~std::uint64_t{0};
  unsigned last_id_ = 0;
};

// What one thread keeps between snapshots: the listed rows and the style table.
struct Scratch {
  std::vector<unsigned> rows;
  StyleTable styles;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// A cell of the compact form: one character that takes one column (a space is a space). A
// cluster is several characters in one cell, so it never joins a string run, which the page
// splits by character.
inline bool plain_cell(std::span<const Cell> cells, std::size_t k) {
  return cells[k].c != 0 && !GraphemeTable::is_cluster(cells[k].c) &&
         (k + 1 >= cells.size() || cells[k + 1].c != 0);
}

inline char* put_text(char* w, char32_t c) {
  if (c == U' ') {
    *w++ = ' ';
    return w;
  }
  return put_char(w, c);
}

// A cell's text in the array form: a cluster's characters, a space under a mark included.
inline char* put_cell_text(char* w, char32_t c, const GraphemeTable& clusters) {
  if (!GraphemeTable::is_cluster(c)) [[likely]]
    return put_text(w, c);
  thread_local std::u32string scratch;
  for (const char32_t ch : clusters.chars(c, scratch)) w = put_text(w, ch);
  return w;
}

// Per cell at most a run's number and quotes (a run per cell), an escaped character and the
// array form's quotes and comma.
constexpr std::size_t kCompactCellBound = 24;
// [fg,bg,flags], each colour at most [255,255,255].
constexpr std::size_t kStyleBound = 40;

// The runs of the first n cells, the blank tail left out.
inline char* put_runs(char* w, std::span<const Cell> all, std::size_t n, StyleTable& styles,
                      const GraphemeTable& clusters) {
  const std::span<const Cell> cells = all.first(n);
  std::size_t end = n;
  while (end > 0 && cells[end - 1] == balgin_term::kBlankCell) --end;
  bool first = true;
  for (std::size_t k = 0; k < end;) {
    const std::uint64_t key = style_key(cells[k]);
    const unsigned id = styles.id(cells[k], key);
    std::size_t e = k + 1;
    while (e < end && style_key(cells[e]) == key) ++e;
    for (std::size_t s = k; s < e;) {
      const bool plain = plain_cell(cells, s);
      std::size_t t = s + 1;
      while (t < e && plain_cell(cells, t) == plain) ++t;
      if (!first) *w++ = ',';
      first = false;
      w = put_uint(w, id);
      *w++ = ',';
      if (plain) {
        *w++ = '"';
        for (std::size_t i = s; i < t; ++i) w = put_text(w, cells[i].c);
        *w++ = '"';
      } else {
        *w++ = '[';
        for (std::size_t i = s; i < t; ++i) {
          if (i > s) *w++ = ',';
          *w++ = '"';
          w = put_cell_text(w, cells[i].c, clusters);
          *w++ = '"';
        }
        *w++ = ']';
      }
      s = t;
    }
    k = e;
  }
  return w;
}

// The link spans as [start,end,"uri"] arrays, after a comma: as the "links" member or alone.
inline char* put_links(char* w, std::span<const Cell> cells, std::size_t n,
                       const LinkTable& links, bool member) {
  w = member ? put(w, ",\"links\":[") : put(w, ",[");
  bool first = true;
  for_each_link(cells, n, [&](std::size_t start, std::size_t end, std::uint16_t id) {
    if (!first) *w++ = ',';
    first = false;
    *w++ = '[';
    w = put_uint(w, start);
    *w++ = ',';
    w = put_uint(w, end);
    w = put(w, ",\"");
    w = put_escaped(w, links.uri(id));
    w = put(w, "\"]");
  });
  *w++ = ']';
  return w;
}

// Writes one snapshot. row_of(i) gives listed row i: at most `cols` of its cells are written,
// and a shorter row is padded with blank cells (or, compact, ends in its blank tail anyway).
template <class RowOf>
void write_update(std::string& out, const Header& h, bool as_message, SnapshotForm form,
                  const Term::Scroll& scroll, std::size_t n_rows,
                  std::span<const unsigned> row_numbers, RowOf row_of) {
  const Tables& t = tables();
  const bool compact = form == SnapshotForm::compact;
  StyleTable& styles = scratch().styles;
  styles.reset();
  // The title's characters are never controls, and link addresses are printable ASCII, so each
  // escapes to at most two bytes. Links are rare and their addresses long: they are measured
  // rather than given a worst case.
  std::size_t bound =
      kHeadBound + 2 * h.title->size() +
      n_rows * (kRowBound + std::size_t{h.cols} * (compact ? kCompactCellBound : kCellBound));
  // Cells hold links only while the table has some: output without links skips the look.
  const bool may_link = h.links->size() != 0;
  // Clusters in the table are measured too, while it holds any; one packed into its cell (a
  // letter and two diacritics, at most 7 bytes) fits the cell's bound in either form.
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
    if (compact) {
      if (scroll.lines == 0) {
        w = put(w, ",\"scroll\":null");
      } else {
        w = put(w, ",\"scroll\":[");
        w = put_uint(w, scroll.top);
        *w++ = ',';
        w = put_uint(w, scroll.bottom);
        *w++ = ',';
        if (scroll.lines < 0) *w++ = '-';
        w = put_uint(w, static_cast<unsigned>(scroll.lines < 0 ? -scroll.lines : scroll.lines));
        *w++ = ']';
      }
    }
    w = put(w, ",\"rows_data\":[");
    const Cell blank = balgin_term::kBlankCell;
    for (std::size_t i = 0; i < n_rows; ++i) {
      if (i > 0) *w++ = ',';
      const RowView row = row_of(i);
      const std::span<const Cell> cells = row.cells;
      const std::size_t n = std::min<std::size_t>(cells.size(), h.cols);
      const unsigned number = row_numbers.empty() ? static_cast<unsigned>(i) : row_numbers[i];
      if (compact) {
        // [row, runs], then the wrapped flag when it is set or links follow, then the links.
        *w++ = '[';
        w = put_uint(w, number);
        w = put(w, ",[");
        w = put_runs(w, cells, n, styles, *h.clusters);
        *w++ = ']';
        const bool linked = may_link && has_links(cells, n);
        if (row.wrap != Wrap::None || linked) {
          *w++ = ',';
          w = put_bool(w, row.wrap != Wrap::None);
        }
        if (linked) w = put_links(w, cells, n, *h.links, false);
        *w++ = ']';
        continue;
      }
      w = put(w, "{\"row\":");
      w = put_uint(w, number);
      {
        w = put(w, ",\"cells\":[");
        for (std::size_t k = 0; k < h.cols; ++k) {
          if (k > 0) *w++ = ',';
          w = put_cell(w, t, k < n ? cells[k] : blank, *h.clusters);
        }
      }
      *w++ = ']';
      if (row.wrap != Wrap::None) w = put(w, ",\"wrapped\":true");
      if (may_link && has_links(cells, n)) w = put_links(w, cells, n, *h.links, true);
      *w++ = '}';
    }
    *w++ = ']';
    return static_cast<std::size_t>(w - base);
  });
  const std::size_t mid = out.size();
  const std::size_t n_styles = compact ? styles.cells().size() : 0;
  out.resize_and_overwrite(mid + kHeadBound + 2 * h.title->size() + n_styles * kStyleBound,
                           [&](char* base, std::size_t) {
    char* w = base + mid;
    if (compact) {
      w = put(w, ",\"styles\":[");
      for (std::size_t i = 0; i < n_styles; ++i) {
        const Cell& cell = styles.cells()[i];
        if (i > 0) *w++ = ',';
        *w++ = '[';
        w = put_color(w, t, cell.fg);
        *w++ = ',';
        w = put_color(w, t, cell.bg);
        *w++ = ',';
        w = put_uint(w, flag_bits(cell));
        *w++ = ']';
      }
      *w++ = ']';
    }
    w = put(w, ",\"bracketed_paste\":");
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
    w = put(w, ",\"reverse_screen\":");
    w = put_bool(w, h.reverse_screen);
    w = put(w, ",\"new_line_mode\":");
    w = put_bool(w, h.new_line_mode);
    w = put(w, ",\"cursor_style\":");
    w = put_uint(w, h.cursor_style);
    *w++ = '}';
    return static_cast<std::size_t>(w - base);
  });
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

}  // namespace

// Maps the 256-colour palette: 0..15 stay theme indices for the page to colour, 16..231 are a 6 by
// 6 by 6 colour cube and 232..255 a grey ramp.
Paint palette_paint(std::uint8_t index) {
  if (index < 16) return Ansi{index};
  if (index < 232) {
    // The cube index is read as three base-6 digits. For 208, j = 192: 192 / 36 = 5, 12 / 6 = 2
    // and 192 % 6 = 0, which gives [255,135,0]. The steps are uneven: level 0 is 0, level 1 is
    // already 95, and each further one adds 40.
    const unsigned j = index - 16u;
    const auto level = [](unsigned l) {
      return static_cast<std::uint8_t>(l == 0 ? 0 : 55 + 40 * l);
    };
    return Rgb{level(j / 36), level((j % 36) / 6), level(j % 6)};
  }
  // Runs from 8 at 232 to 238 at 255, so it fits a byte and reaches neither black nor white.
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232u));
  return Rgb{grey, grey, grey};
}

// No value stands for the default colour and becomes null in the JSON. A direct colour stays an
// Rgb even where it equals a palette entry.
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

void append_render_json(std::string& out, Emulator& emulator, bool full, bool as_message,
                        SnapshotForm form) {
  Term& term = emulator.term;
  const Header h = header_of(term, full);
  Term::Scroll scroll;
  std::vector<unsigned>& rows = scratch().rows;
  if (full) {
    write_update(out, h, as_message, form, scroll, term.rows(), {},
                 [&](std::size_t i) { return screen_row(term, static_cast<unsigned>(i)); });
    return;
  }
  // The cells form has no moves: rows that only moved are listed with the rest.
  term.take_damage(rows, form == SnapshotForm::compact ? &scroll : nullptr);
  write_update(out, h, as_message, form, scroll, rows.size(), rows,
               [&](std::size_t i) { return screen_row(term, rows[i]); });
}

void append_render_scrolled_json(std::string& out, const Emulator& emulator, std::size_t offset,
                                 SnapshotForm form) {
  const Term& term = emulator.term;
  const std::size_t k = std::min(offset, term.scrollback.size());
  Header h = header_of(term, true);
  h.scroll_offset = k;
  h.cursor_visible = term.cursor_visible && k == 0;
  write_update(out, h, false, form, Term::Scroll{}, term.rows(), {}, ScrolledRows{term, k});
}

std::string render_json(Emulator& emulator, bool full, SnapshotForm form) {
  std::string out;
  append_render_json(out, emulator, full, false, form);
  return out;
}

std::string render_msg_json(Emulator& emulator, bool full, SnapshotForm form) {
  std::string out;
  append_render_json(out, emulator, full, true, form);
  return out;
}

std::string render_scrolled_json(const Emulator& emulator, std::size_t offset,
                                 SnapshotForm form) {
  std::string out;
  append_render_scrolled_json(out, emulator, offset, form);
  return out;
}

}  // namespace balgin_desktop
