#include "term/term.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace balgin_term {

Line& Scrollback::grow() {
  const std::size_t at = head_ + size_;  // head_ is 0 until the ring is full
  if (at == ring_.size()) ring_.emplace_back();
  ++size_;
  return ring_[at];
}

void Scrollback::push(std::span<const Cell> line) {
  if (limit_ == 0) return;
  next_slot().assign(line.begin(), line.end());
}

void Scrollback::take_line(Line& row) {
  if (limit_ == 0) return;
  // The slot's old buffer (empty while the ring grows) goes back to the screen.
  std::swap(next_slot(), row);
}

void Scrollback::clear() {
  head_ = 0;
  size_ = 0;
}

namespace {

// Inlined into the SGR loop, which runs once per colour change of busy output.
[[gnu::always_inline]] inline std::optional<Color> read_ext_color(const Params& params,
                                                                  std::size_t& i) {
  const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto group = params.group(i);
  if (group.size() >= 2) {
    // 38:5:n and 38:2:r:g:b. A colour-space id after the 2 is not skipped.
    if (group[1] == 5 && group.size() >= 3) return Color::indexed(low(group[2]));
    if (group[1] == 2 && group.size() >= 5) {
      return Color::rgb(low(group[2]), low(group[3]), low(group[4]));
    }
    return std::nullopt;
  }
  if (i + 1 >= params.size()) return std::nullopt;
  const std::uint16_t kind = params.value(++i);
  if (kind == 5) {
    if (i + 1 >= params.size()) return std::nullopt;
    return Color::indexed(low(params.value(++i)));
  }
  if (kind == 2) {
    const std::size_t have = std::min<std::size_t>(3, params.size() - 1 - i);
    const std::size_t first = i + 1;
    i += have;
    if (have < 3) return std::nullopt;
    return Color::rgb(low(params.value(first)), low(params.value(first + 1)),
                      low(params.value(first + 2)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Color> ext_color(const Params& params, std::size_t& i) {
  return read_ext_color(params, i);
}

Term::Term(unsigned cols, unsigned rows)
    : screen(std::clamp(cols, 1u, kMaxCols), std::clamp(rows, 1u, kMaxRows)),
      cols_(screen.cols()),
      rows_(screen.rows()),
      damage_(rows_, 0) {
  // The width table takes a couple of milliseconds to build, once per process. Built here,
  // with the first terminal, that time is not spent in the middle of its first line of text
  // outside ASCII.
  width_detail::build_table();
}

void Term::push_scrollback(std::span<const Cell> line) {
  scrollback.push(line);
}

void Term::print_wrapping(char32_t c, unsigned w) {
  // A wide character with no room left on the row blanks the last cell there before moving
  // down; that row changed too and must reach the next snapshot.
  const unsigned row = screen.cursor_row;
  const bool at_margin = !screen.wrap_pending && screen.cursor_col + 1 >= cols_ && cols_ > 1;
  if (screen.print_wrapping(c, w, pen, line_sink())) {
    // The region moved; the row printed on before the move is in it or above it.
    mark_rows(std::min(row, screen.scroll_top()), screen.scroll_bottom());
    return;
  }
  mark(screen.cursor_row);
  if (at_margin && row != screen.cursor_row) mark(row);
}

void Term::linefeed() {
  if (screen.linefeed(pen, line_sink())) mark_region();
}

void Term::execute(std::uint8_t byte) {
  switch (byte) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
      linefeed();
      return;
    case 0x08:
      if (screen.cursor_col > 0) --screen.cursor_col;
      screen.wrap_pending = false;
      break;
    case 0x09:
      screen.cursor_col = std::min(cols_ - 1, (screen.cursor_col / 8) * 8 + 8);
      break;
    case 0x0D:
      screen.cursor_col = 0;
      screen.wrap_pending = false;
      break;
    case 0x07:
      ++bells;
      break;
    default:
      break;
  }
}

void Term::reverse_index() {
  if (screen.cursor_row == screen.scroll_top()) {
    screen.scroll_region_down(1, pen.bg);
    mark_region();
  } else if (screen.cursor_row > 0) {
    --screen.cursor_row;
  }
}

void Term::full_reset() {
  if (alt) set_mode(1049, false);
  screen = Screen(cols_, rows_);
  pen = Cell{};
  cursor_visible = true;
  scrollback.clear();
  mark_all();
}

void Term::esc_dispatch(const Intermediates& inter, std::uint8_t final) {
  // Character-set designations and the like carry intermediates; none of them has an effect.
  if (!inter.empty()) return;
  switch (final) {
    case '7':
      screen.saved = SavedCursor{screen.cursor_row, screen.cursor_col, screen.wrap_pending, pen};
      break;
    case '8':
      if (screen.saved) {
        const SavedCursor& s = *screen.saved;
        screen.cursor_row = std::min(s.row, rows_ - 1);
        screen.cursor_col = std::min(s.col, cols_ - 1);
        // A pending wrap only makes sense on the last column.
        screen.wrap_pending = s.wrap_pending && screen.cursor_col == cols_ - 1;
        pen = s.pen;
      }
      break;
    case 'D':
      linefeed();
      break;
    case 'E':
      screen.cursor_col = 0;
      screen.wrap_pending = false;
      linefeed();
      break;
    case 'M':
      reverse_index();
      break;
    case 'c':
      full_reset();
      break;
    default:
      break;
  }
}

namespace {

// A cursor motion (CUU, CUD, CUF, CUB, CHA, VPA, CUP, HVP) as masks, -1 taking a term and 0
// dropping it: the new row is the old row, plus the first count, minus it, plus the second
// count, plus a constant, then held to the screen; the column likewise. A position is its
// count less one.
struct CursorMove {
  int row_keep = -1, row_c0 = 0, row_minus_c0 = 0, row_c1 = 0, row_add = 0;
  int col_keep = -1, col_c0 = 0, col_minus_c0 = 0, col_c1 = 0, col_add = 0;
};

constexpr std::array<CursorMove, 'f' - 'A' + 1> kCursorMoves = [] {
  std::array<CursorMove, 'f' - 'A' + 1> t{};
  t['A' - 'A'].row_minus_c0 = -1;
  t['B' - 'A'].row_c0 = -1;
  t['C' - 'A'].col_c0 = -1;
  t['D' - 'A'].col_minus_c0 = -1;
  t['G' - 'A'] = {.col_keep = 0, .col_c0 = -1, .col_add = -1};
  t['d' - 'A'] = {.row_keep = 0, .row_c0 = -1, .row_add = -1};
  t['H' - 'A'] = {.row_keep = 0, .row_c0 = -1, .row_add = -1,
                  .col_keep = 0, .col_c1 = -1, .col_add = -1};
  t['f' - 'A'] = t['H' - 'A'];
  return t;
}();

}  // namespace

void Term::csi_dispatch(const Params& params, const Intermediates& inter, std::uint8_t final) {
  // A private marker or an intermediate makes it another sequence (CSI > 4 ; 2 m sets keyboard
  // modifiers, not underline and dim); of those only the DEC private modes are known.
  if (!inter.empty()) {
    if ((final == 'h' || final == 'l') && inter.size() == 1 && inter.first() == '?') {
      set_mode(params.value(0), final == 'h');
    }
    return;
  }
  // Each operation marks the rows whose cells it may change; cursor motion marks nothing
  // here, take_damage compares the cursor with where it was drawn.
  const auto count = [&](std::size_t i) -> unsigned {
    const unsigned v = params.leading_value(i);
    return v == 0 ? 1 : v;
  };
  const auto position = [&](std::size_t i) -> unsigned { return count(i) - 1; };
  Screen& s = screen;
  switch (final) {
    case '@':
      s.insert_chars(count(0), pen);
      mark(s.cursor_row);
      break;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'G':
    case 'H':
    case 'd':
    case 'f': {
      // All cursor motion in one place, each sequence a row of the table: in output that
      // moves the cursor around, the jump on the final byte then has one likely target where
      // it had eight, none of which a predictor could expect.
      const CursorMove& m = kCursorMoves[final - 'A'];
      const int c0 = static_cast<int>(count(0));
      const int c1 = static_cast<int>(count(1));
      const int row = (static_cast<int>(s.cursor_row) & m.row_keep) + (c0 & m.row_c0) +
                      (-c0 & m.row_minus_c0) + (c1 & m.row_c1) + m.row_add;
      const int col = (static_cast<int>(s.cursor_col) & m.col_keep) + (c0 & m.col_c0) +
                      (-c0 & m.col_minus_c0) + (c1 & m.col_c1) + m.col_add;
      s.cursor_row = static_cast<unsigned>(std::clamp(row, 0, static_cast<int>(rows_) - 1));
      s.cursor_col = static_cast<unsigned>(std::clamp(col, 0, static_cast<int>(cols_) - 1));
      s.wrap_pending = false;
      break;
    }
    case 'J': {
      const std::uint16_t mode = params.value(0);
      s.erase_display(mode, pen);
      if (mode == 1) {
        mark_rows(0, s.cursor_row);
      } else if (mode == 2 || mode == 3) {
        mark_rows(0, rows_ - 1);
      } else {
        mark_rows(s.cursor_row, rows_ - 1);
      }
      break;
    }
    case 'K':
      s.erase_line(params.value(0), pen);
      mark(s.cursor_row);
      break;
    case 'L':
      s.insert_lines(count(0), pen);
      if (s.cursor_row >= s.scroll_top() && s.cursor_row <= s.scroll_bottom()) {
        mark_rows(s.cursor_row, s.scroll_bottom());
      }
      break;
    case 'M':
      s.delete_lines(count(0), pen);
      if (s.cursor_row >= s.scroll_top() && s.cursor_row <= s.scroll_bottom()) {
        mark_rows(s.cursor_row, s.scroll_bottom());
      }
      break;
    case 'P':
      s.delete_chars(count(0), pen);
      mark(s.cursor_row);
      break;
    case 'S':
      // Lines pushed out by SU never reach the scrollback.
      s.scroll_region_up(count(0), pen.bg, nullptr);
      mark_region();
      break;
    case 'T':
      s.scroll_region_down(count(0), pen.bg);
      mark_region();
      break;
    case 'X':
      s.erase_chars(count(0), pen);
      mark(s.cursor_row);
      break;
    case 'm':
      sgr(params);
      break;
    case 'r': {
      const unsigned top = position(0);
      const unsigned b = params.leading_value(1);
      const unsigned bottom = std::min(rows_ - 1, (b == 0 ? rows_ : b) - 1);
      if (top < bottom) {
        s.set_scroll_region(top, bottom);
      } else {
        s.set_scroll_region(0, rows_ - 1);
      }
      s.cursor_row = 0;
      s.cursor_col = 0;
      s.wrap_pending = false;
      break;
    }
    default:
      break;
  }
}

namespace {

// The pen is handled here as two 64-bit halves and stored whole at the end: every character
// printed next reads it with one 16-byte load, which a store of a narrower field just before
// would stall until that store has left the core.
//   lo: the character (bits 0..31) and the foreground (32..63)
//   hi: the background (0..31), the attribute byte (32..39) and padding
constexpr unsigned kAttrShift = 32;
static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8 &&
              offsetof(Cell, pad_) == 13 && sizeof(Color) == 4);
static_assert(std::endian::native == std::endian::little);

std::uint64_t color_bits(Color c) {
  std::uint32_t v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}

// What SGR 0..107 does to the pen, as masks: applied without a branch on the value, since busy
// output mixes such values (bold on, a colour, bold off) in no pattern a predictor could learn.
// Values from 108 up, the ones without an effect and the extended colours (38 and 48, which
// read the values after them and are taken apart first) keep the pen as it is here.
struct SgrOp {
  std::uint64_t lo_keep = ~std::uint64_t{0};
  std::uint64_t lo_set = 0;
  std::uint64_t hi_keep = ~std::uint64_t{0};
  std::uint64_t hi_set = 0;
};
constexpr std::size_t kSgrOps = 108;

std::uint8_t attr_byte(const Cell& cell) {
  std::uint8_t b;
  std::memcpy(&b, reinterpret_cast<const unsigned char*>(&cell) + offsetof(Cell, bg) + 4, 1);
  return b;
}

// The foreground is in lo's upper half, the background in hi's lower half.
void set_fg_op(SgrOp& op, Color c) {
  op.lo_keep = 0xFFFFFFFFu;
  op.lo_set = color_bits(c) << 32;
}
void set_bg_op(SgrOp& op, Color c) {
  op.hi_keep = ~std::uint64_t{0xFFFFFFFFu};
  op.hi_set = color_bits(c);
}

// Sets op to change the attribute flags as SGR v (below 30) does.
void set_attr_op(SgrOp& op, std::size_t v) {
  // The byte with every flag set, then the flags the value clears and the ones it sets.
  Cell all;
  all.bold = all.dim = all.italic = all.underline = all.reverse = all.strike = true;
  Cell cleared = all;
  Cell set;
  const auto apply = [v](Cell& c, bool on) {
    switch (v) {
      case 0:
        c.bold = c.dim = c.italic = c.underline = c.reverse = c.strike = on;
        break;
      case 1:
        c.bold = on;
        break;
      case 2:
        c.dim = on;
        break;
      case 3:
      case 23:
        c.italic = on;
        break;
      case 4:
      case 24:
        c.underline = on;
        break;
      case 7:
      case 27:
        c.reverse = on;
        break;
      case 9:
      case 29:
        c.strike = on;
        break;
      case 22:
        c.bold = c.dim = on;
        break;
      default:
        break;
    }
  };
  if (v != 0 && v < 10) {
    apply(set, true);
  } else {
    apply(cleared, false);
  }
  const std::uint64_t keep = attr_byte(cleared) | (~attr_byte(all) & 0xFFu);
  op.hi_keep = ~(std::uint64_t{0xFF} << kAttrShift) | keep << kAttrShift;
  op.hi_set = std::uint64_t{attr_byte(set)} << kAttrShift;
}

std::array<SgrOp, kSgrOps + 1> build_sgr_ops() {
  std::array<SgrOp, kSgrOps + 1> ops{};
  for (std::size_t v = 0; v < 30; ++v) set_attr_op(ops[v], v);
  // SGR 0 also puts both colours back to the default, which is all zero bits.
  ops[0].lo_keep = 0xFFFFFFFFu;
  ops[0].hi_keep &= ~std::uint64_t{0xFFFFFFFFu};
  for (std::uint8_t i = 0; i < 8; ++i) {
    set_fg_op(ops[30 + i], Color::indexed(i));
    set_bg_op(ops[40 + i], Color::indexed(i));
    set_fg_op(ops[90 + i], Color::indexed(static_cast<std::uint8_t>(8 + i)));
    set_bg_op(ops[100 + i], Color::indexed(static_cast<std::uint8_t>(8 + i)));
  }
  set_fg_op(ops[39], Color{});
  set_bg_op(ops[49], Color{});
  return ops;  // ops[kSgrOps] keeps the pen: every value from 108 up
}

const std::array<SgrOp, kSgrOps + 1> kSgrOpsTable = build_sgr_ops();

}  // namespace

void Term::sgr(const Params& params) {
  std::uint64_t lo;
  std::uint64_t hi;
  std::memcpy(&lo, &pen, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&pen) + sizeof lo, sizeof hi);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::uint16_t v = params.value(i);
    if (v == 38 || v == 48) {
      if (auto c = read_ext_color(params, i)) {
        if (v == 38) {
          lo = (lo & 0xFFFFFFFFu) | color_bits(*c) << 32;
        } else {
          hi = (hi & ~std::uint64_t{0xFFFFFFFFu}) | color_bits(*c);
        }
      }
      continue;
    }
    const SgrOp& op = kSgrOpsTable[std::min<std::size_t>(v, kSgrOps)];
    lo = (lo & op.lo_keep) | op.lo_set;
    hi = (hi & op.hi_keep) | op.hi_set;
  }
#if defined(__SSE2__)
  _mm_store_si128(reinterpret_cast<__m128i*>(&pen),
                  _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
#else
  std::memcpy(&pen, &lo, sizeof lo);
  std::memcpy(reinterpret_cast<unsigned char*>(&pen) + sizeof lo, &hi, sizeof hi);
#endif
}

void Term::set_mode(std::uint16_t mode, bool on) {
  switch (mode) {
    case 25:
      cursor_visible = on;
      break;
    case 47:
    case 1047:
    case 1049:
      if (on && !alt) {
        alt = true;
        saved_screen.emplace(std::move(screen));
        screen = Screen(cols_, rows_, erased_cell(pen.bg));
        mark_all();
      } else if (!on && alt) {
        alt = false;
        screen = std::move(*saved_screen);
        saved_screen.reset();
        mark_all();
      }
      break;
    case 1000:
      mouse_mode = on ? 1 : 0;
      break;
    case 1002:
      mouse_mode = on ? 2 : 0;
      break;
    case 1003:
      mouse_mode = on ? 3 : 0;
      break;
    case 1006:
      mouse_sgr = on;
      break;
    case 2004:
      bracketed_paste = on;
      break;
    default:
      break;
  }
}

void Term::resize(unsigned cols, unsigned rows) {
  if (cols == 0 || rows == 0) return;
  cols = std::min(cols, kMaxCols);
  rows = std::min(rows, kMaxRows);
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  screen.resize(cols, rows);
  if (saved_screen) saved_screen->resize(cols, rows);
  damage_.assign(rows, 0);
  all_damaged_ = true;
}

std::vector<unsigned> Term::take_damage() {
  if (cursor_moved()) {
    if (shown_cursor_.visible && shown_cursor_.row < rows_) mark(shown_cursor_.row);
    if (cursor_visible) mark(screen.cursor_row);
  }
  shown_cursor_ = {screen.cursor_row, screen.cursor_col, cursor_visible};
  std::vector<unsigned> rows;
  for (unsigned r = 0; r < rows_; ++r) {
    if (all_damaged_ || damage_[r] != 0) rows.push_back(r);
  }
  std::fill(damage_.begin(), damage_.end(), 0);
  all_damaged_ = false;
  return rows;
}

template void Parser::feed<Term>(std::span<const std::uint8_t>, Term&);

}  // namespace balgin_term
