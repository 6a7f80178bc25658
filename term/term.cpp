#include "term/term.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace balgin_term {

std::size_t Scrollback::grow() {
  const std::size_t at = head_ + size_;  // head_ is 0 until the ring is full
  if (at == ring_.size()) {
    ring_.emplace_back();
    wraps_.push_back(Wrap::None);
  }
  ++size_;
  return at;
}

void Scrollback::take_line(Line& row, Wrap wrap) {
  if (limit_ == 0) {
    ++dropped_;
    return;
  }
  // The slot's old buffer (empty while the ring grows) goes back to the screen.
  const std::size_t at = next_slot();
  std::swap(ring_[at], row);
  wraps_[at] = wrap;
}

void Scrollback::clear() {
  head_ = 0;
  size_ = 0;
}

void Scrollback::keep_oldest(std::size_t n) {
  if (n >= size_) return;
  // The ring starts at slot 0 again, as it does while it grows: the emptied slots keep their
  // buffers for the lines to come.
  if (head_ != 0) {
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    std::rotate(wraps_.begin(), wraps_.begin() + static_cast<std::ptrdiff_t>(head_), wraps_.end());
    head_ = 0;
  }
  size_ = n;
}

namespace {

// An extended colour (SGR 38 or 48) starting at group i of params. The colon form reads only
// that group; the semicolon form reads the groups after it and moves i past what it used.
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

void Term::linefeed() {
  if (screen.linefeed(pen, line_sink())) scrolled(1);
}

void Term::scrolled(int n) {
  if (all_damaged_ || n == 0) return;
  const unsigned top = screen.scroll_top();
  const unsigned bottom = screen.scroll_bottom();
  if (moved_.lines != 0 && (moved_.top != top || moved_.bottom != bottom)) {
    mark_rows(top, bottom);
    return;
  }
  const unsigned height = bottom - top + 1;
  moved_ = {top, bottom, moved_.lines + n};
  const unsigned k = static_cast<unsigned>(n < 0 ? -n : n);
  if (k >= height || static_cast<unsigned>(moved_.lines < 0 ? -moved_.lines : moved_.lines) >= height) {
    // Nothing the view holds stays in the region: every row of it comes in.
    if (screen.region_is_screen()) {
      all_damaged_ = true;
      moved_ = {};
    } else {
      mark_rows(top, bottom);
    }
    return;
  }
  auto first = damage_.begin() + top;
  auto last = damage_.begin() + bottom + 1;
  if (n > 0) {
    std::copy(first + k, last, first);
    std::fill(last - k, last, std::uint8_t{1});
  } else {
    std::copy_backward(first, last - k, last);
    std::fill(first, first + k, std::uint8_t{1});
  }
  // The cursor block drawn in the region went with it.
  if (shown_cursor_.visible && shown_cursor_.row >= top && shown_cursor_.row <= bottom) {
    const long row = static_cast<long>(shown_cursor_.row) - n;
    if (row >= static_cast<long>(top) && row <= static_cast<long>(bottom)) {
      shown_cursor_.row = static_cast<unsigned>(row);
    } else {
      shown_cursor_.visible = false;
    }
  }
}

namespace {

// The controls, escape sequences and control sequences honoured, by the byte that names them.
namespace c0 {
constexpr std::uint8_t BS = 0x08, HT = 0x09, LF = 0x0A, VT = 0x0B, FF = 0x0C, CR = 0x0D;
}  // namespace c0
namespace esc {
constexpr std::uint8_t DECSC = '7', DECRC = '8', IND = 'D', NEL = 'E', RI = 'M', RIS = 'c';
}  // namespace esc
namespace csi {
constexpr std::uint8_t ICH = '@', CUU = 'A', CUD = 'B', CUF = 'C', CUB = 'D', CHA = 'G', CUP = 'H',
                       ED = 'J', EL = 'K', IL = 'L', DL = 'M', DCH = 'P', SU = 'S', SD = 'T',
                       ECH = 'X', VPA = 'd', HVP = 'f', SM = 'h', RM = 'l', SGR = 'm',
                       DECSTBM = 'r';
}  // namespace csi

}  // namespace

void Term::execute(std::uint8_t byte) {
  switch (byte) {
    case c0::LF:
    case c0::VT:
    case c0::FF:
      linefeed();
      break;
    case c0::BS:
      if (screen.cursor_col > 0) --screen.cursor_col;
      screen.wrap_pending = false;
      break;
    case c0::HT:
      screen.cursor_col = std::min(cols_ - 1, (screen.cursor_col / 8) * 8 + 8);
      break;
    case c0::CR:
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
    scrolled(-1);
  } else if (screen.cursor_row > 0) {
    --screen.cursor_row;
  }
}

void Term::full_reset() {
  if (alt) set_mode(1049, false);
  screen = Screen(cols_, rows_);
  pen = Cell{};
  cursor_visible = true;
  cursor_keys_application_ = false;
  scrollback.drop_all();
  links.clear();
  link_refusals_ = 0;
  mark_all();
}

void Term::esc_dispatch(const Intermediates& inter, std::uint8_t final) {
  // Character-set designations and the like carry intermediates; none of them has an effect.
  if (!inter.empty()) return;
  switch (final) {
    case esc::DECSC:
      screen.saved = SavedCursor{screen.cursor_row, screen.cursor_col, screen.wrap_pending, pen};
      break;
    case esc::DECRC:
      if (screen.saved) {
        const SavedCursor& s = *screen.saved;
        screen.cursor_row = std::min(s.row, rows_ - 1);
        screen.cursor_col = std::min(s.col, cols_ - 1);
        // A pending wrap only makes sense on the last column.
        screen.wrap_pending = s.wrap_pending && screen.cursor_col == cols_ - 1;
        pen = s.pen;
      }
      break;
    case esc::IND:
      linefeed();
      break;
    case esc::NEL:
      screen.cursor_col = 0;
      screen.wrap_pending = false;
      linefeed();
      break;
    case esc::RI:
      reverse_index();
      break;
    case esc::RIS:
      full_reset();
      break;
    default:
      break;
  }
}

void Term::move_cursor(int row, int col) {
  screen.cursor_row = static_cast<unsigned>(std::clamp(row, 0, static_cast<int>(rows_) - 1));
  screen.cursor_col = static_cast<unsigned>(std::clamp(col, 0, static_cast<int>(cols_) - 1));
  screen.wrap_pending = false;
}

void Term::csi_dispatch(const Params& params, const Intermediates& inter, std::uint8_t final) {
  // A private marker or an intermediate makes it another sequence (CSI > 4 ; 2 m sets keyboard
  // modifiers, not underline and dim); of those only the DEC private modes are known.
  if (!inter.empty()) {
    if ((final == csi::SM || final == csi::RM) && inter.size() == 1 && inter.first() == '?') {
      set_mode(params.value(0), final == csi::SM);
    }
    return;
  }
  // Counts and positions default to 1 when missing or 0; positions count from 1.
  const auto count = [&](std::size_t i) -> int {
    const int v = params.leading_value(i);
    return v == 0 ? 1 : v;
  };
  Screen& s = screen;
  const int row = static_cast<int>(s.cursor_row);
  const int col = static_cast<int>(s.cursor_col);
  // Each operation marks the rows whose cells it may change; cursor motion marks nothing
  // here, take_damage compares the cursor with where it was drawn.
  switch (final) {
    case csi::CUU:
      move_cursor(row - count(0), col);
      break;
    case csi::CUD:
      move_cursor(row + count(0), col);
      break;
    case csi::CUF:
      move_cursor(row, col + count(0));
      break;
    case csi::CUB:
      move_cursor(row, col - count(0));
      break;
    case csi::CHA:
      move_cursor(row, count(0) - 1);
      break;
    case csi::VPA:
      move_cursor(count(0) - 1, col);
      break;
    case csi::CUP:
    case csi::HVP:
      move_cursor(count(0) - 1, count(1) - 1);
      break;
    case csi::ICH:
      s.insert_chars(static_cast<unsigned>(count(0)), pen);
      mark(s.cursor_row);
      break;
    case csi::DCH:
      s.delete_chars(static_cast<unsigned>(count(0)), pen);
      mark(s.cursor_row);
      break;
    case csi::ECH:
      s.erase_chars(static_cast<unsigned>(count(0)), pen);
      mark(s.cursor_row);
      break;
    case csi::ED: {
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
    case csi::EL:
      s.erase_line(params.value(0), pen);
      mark(s.cursor_row);
      break;
    case csi::IL:
    case csi::DL:
      if (final == csi::IL) {
        s.insert_lines(static_cast<unsigned>(count(0)), pen);
      } else {
        s.delete_lines(static_cast<unsigned>(count(0)), pen);
      }
      if (s.cursor_row >= s.scroll_top() && s.cursor_row <= s.scroll_bottom()) {
        mark_rows(s.cursor_row, s.scroll_bottom());
      }
      break;
    case csi::SU:
      // Lines pushed out by SU never reach the scrollback.
      scrolled(static_cast<int>(s.scroll_region_up(static_cast<unsigned>(count(0)), pen.bg, nullptr)));
      break;
    case csi::SD:
      s.scroll_region_down(static_cast<unsigned>(count(0)), pen.bg);
      scrolled(-static_cast<int>(std::min<unsigned>(static_cast<unsigned>(count(0)), s.scroll_bottom() - s.scroll_top() + 1)));
      break;
    case csi::SGR:
      sgr(params);
      break;
    case csi::DECSTBM: {
      const unsigned top = static_cast<unsigned>(count(0)) - 1;
      const unsigned b = params.leading_value(1);
      const unsigned bottom = std::min(rows_ - 1, (b == 0 ? rows_ : b) - 1);
      if (top < bottom) {
        s.set_scroll_region(top, bottom);
      } else {
        s.set_scroll_region(0, rows_ - 1);
      }
      move_cursor(0, 0);
      break;
    }
    default:
      break;
  }
}

namespace {

// What SGR value v (other than the extended colours 38 and 48, which read the values after
// them) does to the pen: the rule as it reads.
constexpr void apply_sgr(Cell& pen, std::uint16_t v) {
  const auto base = [](std::uint16_t value, std::uint16_t first, unsigned bright) {
    return Color::indexed(static_cast<std::uint8_t>(value - first + bright));
  };
  switch (v) {
    case 0: {
      // The pen's character is not the pen's to reset, nor its link: a link ends with OSC 8.
      const char32_t c = pen.c;
      const std::uint16_t link = pen.link;
      pen = Cell{};
      pen.c = c;
      pen.link = link;
      break;
    }
    case 1:
      pen.bold = true;
      break;
    case 2:
      pen.dim = true;
      break;
    case 3:
      pen.italic = true;
      break;
    case 4:
      pen.underline = true;
      break;
    case 7:
      pen.reverse = true;
      break;
    case 9:
      pen.strike = true;
      break;
    case 22:
      pen.bold = false;
      pen.dim = false;
      break;
    case 23:
      pen.italic = false;
      break;
    case 24:
      pen.underline = false;
      break;
    case 27:
      pen.reverse = false;
      break;
    case 29:
      pen.strike = false;
      break;
    case 39:
      pen.fg = Color{};
      break;
    case 49:
      pen.bg = Color{};
      break;
    default:
      if (v >= 30 && v <= 37) pen.fg = base(v, 30, 0);
      if (v >= 40 && v <= 47) pen.bg = base(v, 40, 0);
      if (v >= 90 && v <= 97) pen.fg = base(v, 90, 8);
      if (v >= 100 && v <= 107) pen.bg = base(v, 100, 8);
      break;
  }
}

// The pen as it is stored, two 64-bit halves. SGR changes it here and stores it whole: every
// character printed next reads the pen with one 16-byte load, which a store of one narrower
// field just before would stall until that store had left the core.
using PenBits = std::array<std::uint64_t, 2>;

// apply_sgr (v) compiled into two masks per half, for every v up to 107: the bits it keeps and
// the bits it sets. Taken from what apply_sgr does to a cell of all zero bits and to one whose
// every field has all its bits set, so each value costs two logic operations and no branch: busy
// output mixes values (bold on, a colour, bold off) in no order a predictor could learn, where a
// branch per value cost a third of the throughput of densely coloured text.
struct SgrMasks {
  PenBits keep{};
  PenBits set{};
};
constexpr std::size_t kSgrValues = 108;  // from 108 up nothing changes

constexpr std::array<SgrMasks, kSgrValues + 1> kSgrMasks = [] {
  std::array<SgrMasks, kSgrValues + 1> t{};
  for (std::size_t v = 0; v <= kSgrValues; ++v) {
    Cell zeros = std::bit_cast<Cell>(PenBits{0, 0});
    Cell ones = zeros;  // every field with all its bits set
    ones.c = ~char32_t{0};
    ones.fg = ones.bg = std::bit_cast<Color>(~std::uint32_t{0});
    ones.bold = ones.dim = ones.italic = ones.underline = ones.reverse = ones.strike = true;
    ones.link = 0xFFFF;
    if (v < kSgrValues) {
      apply_sgr(zeros, static_cast<std::uint16_t>(v));
      apply_sgr(ones, static_cast<std::uint16_t>(v));
    }
    const PenBits z = std::bit_cast<PenBits>(zeros);
    const PenBits o = std::bit_cast<PenBits>(ones);
    for (std::size_t h = 0; h < 2; ++h) {
      t[v].set[h] = z[h];           // bits that come out 1 whatever went in
      t[v].keep[h] = o[h] & ~z[h];  // bits that come out as they went in
    }
  }
  return t;
}();

// The masks do what apply_sgr does, on pens unlike either probe.
constexpr bool masks_agree() {
  Cell pen;
  pen.fg = Color::rgb(1, 2, 3);
  pen.bg = Color::indexed(9);
  pen.bold = pen.italic = pen.strike = true;
  pen.link = 0x0102;
  for (std::uint16_t v = 0; v <= kSgrValues; ++v) {
    Cell want = pen;
    if (v < kSgrValues) apply_sgr(want, v);
    PenBits got = std::bit_cast<PenBits>(pen);
    for (std::size_t h = 0; h < 2; ++h) {
      got[h] = (got[h] & kSgrMasks[v].keep[h]) | kSgrMasks[v].set[h];
    }
    if (std::bit_cast<PenBits>(want) != got) return false;
  }
  return true;
}
static_assert(masks_agree());

// Where a colour sits in the halves: the foreground in the low half, the background in the
// high one, each the only thing a cell holding just that colour has there.
constexpr PenBits colour_mask(bool fg) {
  Cell c = std::bit_cast<Cell>(PenBits{0, 0});
  (fg ? c.fg : c.bg) = std::bit_cast<Color>(~std::uint32_t{0});
  return std::bit_cast<PenBits>(c);
}
constexpr PenBits kFgMask = colour_mask(true);
constexpr PenBits kBgMask = colour_mask(false);
static_assert(kFgMask[1] == 0 && kBgMask[0] == 0);
constexpr unsigned kFgShift = static_cast<unsigned>(std::countr_zero(kFgMask[0]));
constexpr unsigned kBgShift = static_cast<unsigned>(std::countr_zero(kBgMask[1]));

void set_colour(PenBits& bits, bool fg, Color c) {
  const std::uint64_t v = std::bit_cast<std::uint32_t>(c);
  if (fg) {
    bits[0] = (bits[0] & ~kFgMask[0]) | v << kFgShift;
  } else {
    bits[1] = (bits[1] & ~kBgMask[1]) | v << kBgShift;
  }
}

}  // namespace

void Term::sgr(const Params& params) {
  PenBits bits = std::bit_cast<PenBits>(pen);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::uint16_t v = params.value(i);
    if (v == 38 || v == 48) {
      if (auto c = read_ext_color(params, i)) set_colour(bits, v == 38, *c);
      continue;
    }
    const SgrMasks& m = kSgrMasks[std::min<std::size_t>(v, kSgrValues)];
    bits[0] = (bits[0] & m.keep[0]) | m.set[0];
    bits[1] = (bits[1] & m.keep[1]) | m.set[1];
  }
  store_cell(&pen, cell_bits(bits[0], bits[1]));
}

void Term::set_mode(std::uint16_t mode, bool on) {
  switch (mode) {
    case 1:
      cursor_keys_application_ = on;
      break;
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
  if (alt) {
    resize_normal_screen(*saved_screen, scrollback, cols, rows);
    screen.resize(cols, rows);
  } else {
    resize_normal_screen(screen, scrollback, cols, rows);
  }
  damage_.assign(rows, 0);
  all_damaged_ = true;
}

std::vector<unsigned> Term::take_damage() {
  std::vector<unsigned> rows;
  take_damage(rows, nullptr);
  return rows;
}

void Term::take_damage(std::vector<unsigned>& rows, Scroll* scroll) {
  if (cursor_moved()) {
    if (shown_cursor_.visible && shown_cursor_.row < rows_) mark(shown_cursor_.row);
    if (cursor_visible) mark(screen.cursor_row);
  }
  shown_cursor_ = {screen.cursor_row, screen.cursor_col, cursor_visible};
  const unsigned moved_by = static_cast<unsigned>(moved_.lines < 0 ? -moved_.lines : moved_.lines);
  // A move by the region's height or more left nothing to move: all its rows are marked.
  if (moved_.lines != 0 && !all_damaged_ && moved_by <= moved_.bottom - moved_.top) {
    if (scroll != nullptr) {
      *scroll = moved_;
    } else {
      mark_rows(moved_.top, moved_.bottom);
    }
  } else if (scroll != nullptr) {
    *scroll = {};
  }
  moved_ = {};
  rows.clear();
  if (all_damaged_) {
    rows.resize(rows_);
    for (unsigned r = 0; r < rows_; ++r) rows[r] = r;
  } else {
    for (unsigned r = 0; r < rows_; ++r) {
      if (damage_[r] != 0) rows.push_back(r);
    }
  }
  std::fill(damage_.begin(), damage_.end(), 0);
  all_damaged_ = false;
}

template void Parser::feed<Term>(std::span<const std::uint8_t>, Term&);

}  // namespace balgin_term
