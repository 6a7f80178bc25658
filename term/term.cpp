#include "term/term.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "term/parser_inline.hpp"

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

void Scrollback::set_limit(std::size_t limit) {
  if (limit == limit_) return;
  const std::size_t keep = std::min(size_, limit);
  const std::size_t skip = size_ - keep;
  std::vector<Line> ring;
  std::vector<Wrap> wraps;
  ring.reserve(keep);
  wraps.reserve(keep);
  for (std::size_t i = skip; i < size_; ++i) {
    ring.push_back(std::move(ring_[index(i)]));
    wraps.push_back(wraps_[index(i)]);
  }
  ring_ = std::move(ring);
  wraps_ = std::move(wraps);
  head_ = 0;
  size_ = keep;
  dropped_ += skip;
  limit_ = limit;
}

void Scrollback::clear() {
  head_ = 0;
  size_ = 0;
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
  reset_tabs();
  // The width table takes a couple of milliseconds to build, once per process. Built here,
  // with the first terminal, that time is not spent in the middle of its first line of text
  // outside ASCII.
  width_detail::build_table();
}

void Term::linefeed() {
  if (newline_) {
    screen.cursor_col = 0;
    screen.wrap_pending = false;
  }
  if (screen.linefeed(pen, line_sink())) mark_region();
}

namespace {

// The controls, escape sequences and control sequences honoured, by the byte that names them.
namespace c0 {
constexpr std::uint8_t BEL = 0x07, BS = 0x08, HT = 0x09, LF = 0x0A, VT = 0x0B, FF = 0x0C, CR = 0x0D,
                       SO = 0x0E, SI = 0x0F;
}  // namespace c0
namespace esc {
constexpr std::uint8_t DECSC = '7', DECRC = '8', IND = 'D', NEL = 'E', HTS = 'H', RI = 'M',
                       SS2 = 'N', SS3 = 'O', DECID = 'Z', RIS = 'c', LS2 = 'n', LS3 = 'o';
}  // namespace esc
namespace csi {
constexpr std::uint8_t ICH = '@', CUU = 'A', CUD = 'B', CUF = 'C', CUB = 'D', CNL = 'E', CPL = 'F',
                       CHA = 'G', CUP = 'H', CHT = 'I', ED = 'J', EL = 'K', IL = 'L', DL = 'M',
                       DCH = 'P', SU = 'S', SD = 'T', ECH = 'X', CBT = 'Z', HPA = '`', HPR = 'a',
                       REP = 'b', DA = 'c', VPA = 'd', VPR = 'e', HVP = 'f', TBC = 'g', SM = 'h',
                       RM = 'l', SGR = 'm', DSR = 'n', DECSTBM = 'r', SCOSC = 's', SCORC = 'u',
                       DECREQTPARM = 'x';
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
      tab_forward(1);
      break;
    case c0::CR:
      screen.cursor_col = 0;
      screen.wrap_pending = false;
      break;
    case c0::BEL:
      ++bells;
      break;
    case c0::SO:
      gl_ = 1;
      update_special_text();
      break;
    case c0::SI:
      gl_ = 0;
      update_special_text();
      break;
    default:
      break;
  }
}

void Term::reset_tabs() {
  tabs_.assign(cols_, 0);
  for (unsigned c = 8; c < cols_; c += 8) tabs_[c] = 1;
}

void Term::tab_forward(unsigned n) {
  unsigned c = screen.cursor_col;
  while (n-- > 0 && c + 1 < cols_) {
    ++c;
    while (c + 1 < cols_ && tabs_[c] == 0) ++c;
  }
  screen.cursor_col = c;
}

void Term::tab_back(unsigned n) {
  unsigned c = screen.cursor_col;
  while (n-- > 0 && c > 0) {
    --c;
    while (c > 0 && tabs_[c] == 0) --c;
  }
  screen.cursor_col = c;
  screen.wrap_pending = false;
}

void Term::reverse_index() {
  if (screen.cursor_row == screen.scroll_top()) {
    screen.scroll_region_down(1, pen.bg);
    mark_region();
  } else if (screen.cursor_row > 0) {
    --screen.cursor_row;
  }
}

void Term::update_special_text() {
  special_text_ = charsets_[gl_] != Charset::Ascii || single_shift_ != 0 || insert_ || join_next_;
}

void Term::soft_reset() {
  cursor_visible = true;
  origin_ = false;
  autowrap_ = true;
  screen.autowrap = true;
  insert_ = false;
  cursor_keys_application_ = false;
  charsets_.fill(Charset::Ascii);
  gl_ = 0;
  single_shift_ = 0;
  join_next_ = false;
  update_special_text();
  // SGR 0, which keeps the pen's link, and no protection.
  const std::uint16_t link = pen.link;
  pen = Cell{};
  pen.link = link;
  screen.set_scroll_region(0, rows_ - 1);
  screen.saved = SavedCursor{};
}

void Term::full_reset() {
  if (alt) set_mode(DecMode::AltScreen, false);
  screen = Screen(cols_, rows_);
  soft_reset();
  screen.saved.reset();
  pen = Cell{};
  newline_ = false;
  columns_132_ = false;
  cursor_blink_ = false;
  focus_events = false;
  synchronized_output = false;
  reverse_screen = false;
  reset_tabs();
  scrollback.drop_all();
  links.clear();
  link_refusals_ = 0;
  graphemes.clear();
  grapheme_refusals_ = 0;
  mark_all();
}

void Term::save_cursor() {
  SavedCursor s{screen.cursor_row, screen.cursor_col, screen.wrap_pending, pen, origin_, gl_, {}};
  for (std::size_t i = 0; i < 4; ++i) s.charsets[i] = static_cast<std::uint8_t>(charsets_[i]);
  screen.saved = s;
}

void Term::restore_cursor() {
  if (!screen.saved) return;
  const SavedCursor& s = *screen.saved;
  screen.cursor_row = std::min(s.row, rows_ - 1);
  screen.cursor_col = std::min(s.col, cols_ - 1);
  // A pending wrap only makes sense on the last column.
  screen.wrap_pending = s.wrap_pending && screen.cursor_col == cols_ - 1;
  pen = s.pen;
  origin_ = s.origin;
  gl_ = s.gl & 3;
  for (std::size_t i = 0; i < 4; ++i) charsets_[i] = static_cast<Charset>(s.charsets[i]);
  update_special_text();
}

void Term::screen_alignment() {
  // DECALN: the whole screen filled with E, the margins reset, the cursor home.
  screen.set_scroll_region(0, rows_ - 1);
  screen.erase_display(2, Cell{});  // rows full of E continue nowhere
  Cell e;
  e.c = U'E';
  for (unsigned r = 0; r < rows_; ++r) {
    for (unsigned c = 0; c < cols_; ++c) screen.at(r, c) = e;
  }
  move_cursor(0, 0);
  mark_all();
}

void Term::esc_dispatch(const Intermediates& inter, std::uint8_t final) {
  if (!inter.empty()) {
    const std::uint8_t i0 = inter[0];
    const std::uint8_t i1 = inter.size() > 1 ? inter[1] : 0;
    if (i0 >= '(' && i0 <= '/') {
      designate(i0, i1, final);
    } else if (i0 == '#' && final == '8') {
      screen_alignment();
    }
    return;
  }
  switch (final) {
    case esc::DECSC:
      save_cursor();
      break;
    case esc::DECRC:
      restore_cursor();
      break;
    case esc::IND:
      if (screen.linefeed(pen, line_sink())) mark_region();
      break;
    case esc::NEL:
      screen.cursor_col = 0;
      screen.wrap_pending = false;
      if (screen.linefeed(pen, line_sink())) mark_region();
      break;
    case esc::HTS:
      tabs_[screen.cursor_col] = 1;
      break;
    case esc::RI:
      reverse_index();
      break;
    case esc::SS2:
    case esc::SS3:
      single_shift_ = final == esc::SS2 ? 2 : 3;
      update_special_text();
      break;
    case esc::LS2:
    case esc::LS3:
      gl_ = final == esc::LS2 ? 2 : 3;
      update_special_text();
      break;
    case esc::DECID:
      device_status(0, false);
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

void Term::move_to(int row, int col) {
  if (origin_) [[unlikely]] {
    const int top = static_cast<int>(screen.scroll_top());
    move_cursor(std::min(top + row, static_cast<int>(screen.scroll_bottom())), col);
    return;
  }
  move_cursor(row, col);
}

void Term::move_rows(int n) {
  const int row = static_cast<int>(screen.cursor_row);
  const int top = static_cast<int>(screen.scroll_top());
  const int bottom = static_cast<int>(screen.scroll_bottom());
  int to = row + n;
  // Inside the region its edges stop the cursor; outside it the screen's do.
  if (n < 0 && row >= top) to = std::max(to, top);
  if (n > 0 && row <= bottom) to = std::min(to, bottom);
  move_cursor(to, static_cast<int>(screen.cursor_col));
}

void Term::csi_dispatch(const Params& params, const Intermediates& inter, std::uint8_t final) {
  // A private marker or an intermediate makes it another sequence (CSI > 4 ; 2 m sets keyboard
  // modifiers, not underline and dim).
  if (!inter.empty()) [[unlikely]] {
    csi_marked(params, inter, final);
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
      move_rows(-count(0));
      break;
    case csi::CUD:
      move_rows(count(0));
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
      move_to(count(0) - 1, col);
      break;
    case csi::CUP:
    case csi::HVP:
      move_to(count(0) - 1, count(1) - 1);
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
      if (mode == 3) [[unlikely]] {
        // Erase saved lines: the scrollback goes, the screen stays (`clear` sends 2 and 3).
        scrollback.drop_all();
        break;
      }
      s.erase_display(mode, pen);
      if (mode == 1) {
        mark_rows(0, s.cursor_row);
      } else if (mode == 2) {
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
      if (s.cursor_row >= s.scroll_top() && s.cursor_row <= s.scroll_bottom()) {
        if (final == csi::IL) {
          s.insert_lines(static_cast<unsigned>(count(0)), pen);
        } else {
          s.delete_lines(static_cast<unsigned>(count(0)), pen);
        }
        mark_rows(s.cursor_row, s.scroll_bottom());
        // The lines moved under the cursor, which starts the first of them.
        s.cursor_col = 0;
        s.wrap_pending = false;
      }
      break;
    case csi::SU:
      // Lines pushed out by SU never reach the scrollback.
      s.scroll_region_up(static_cast<unsigned>(count(0)), pen.bg, nullptr);
      mark_region();
      break;
    case csi::SD:
      s.scroll_region_down(static_cast<unsigned>(count(0)), pen.bg);
      mark_region();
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
      move_to(0, 0);
      break;
    }
    default:
      csi_rare(params, final);
      break;
  }
}

// The unmarked sequences that busy output does not use, out of the main switch.
void Term::csi_rare(const Params& params, std::uint8_t final) {
  const auto count = [&](std::size_t i) -> int {
    const int v = params.value(i);
    return v == 0 ? 1 : v;
  };
  Screen& s = screen;
  const int row = static_cast<int>(s.cursor_row);
  const int col = static_cast<int>(s.cursor_col);
  switch (final) {
    case csi::CNL:
      move_rows(count(0));
      s.cursor_col = 0;
      break;
    case csi::CPL:
      move_rows(-count(0));
      s.cursor_col = 0;
      break;
    case csi::CHT:
      tab_forward(static_cast<unsigned>(count(0)));
      break;
    case csi::CBT:
      tab_back(static_cast<unsigned>(count(0)));
      break;
    case csi::HPA:
      move_cursor(row, count(0) - 1);
      break;
    case csi::HPR:
      move_cursor(row, col + count(0));
      break;
    case csi::VPR:
      move_cursor(row + count(0), col);
      break;
    case csi::REP: {
      // The character before the cursor, as often again as asked, held to a screenful.
      unsigned at = s.cursor_col;
      if (!s.wrap_pending) {
        if (at == 0) break;
        --at;
      }
      char32_t c = s.row(s.cursor_row)[at].c;
      if (c == 0 && at > 0) c = s.row(s.cursor_row)[at - 1].c;
      if (c == 0) break;
      const std::u32string cluster = graphemes.text(c);
      const unsigned n = std::min<unsigned>(static_cast<unsigned>(count(0)), cols_ * rows_);
      // Printed as it was stored: the character set acted when it first came.
      const std::uint8_t shift = single_shift_;
      const std::array<Charset, 4> sets = charsets_;
      charsets_.fill(Charset::Ascii);
      single_shift_ = 0;
      update_special_text();
      for (unsigned i = 0; i < n; ++i) {
        if (cluster.empty()) {
          print(c);
        } else {
          for (const char32_t k : cluster) print(k);
        }
      }
      charsets_ = sets;
      single_shift_ = shift;
      update_special_text();
      break;
    }
    case csi::DA:
      if (params.value(0) == 0) device_status(0, false);
      break;
    case csi::TBC:
      if (params.value(0) == 0) tabs_[s.cursor_col] = 0;
      if (params.value(0) == 3) std::fill(tabs_.begin(), tabs_.end(), std::uint8_t{0});
      break;
    case csi::SM:
    case csi::RM:
      for (std::size_t i = 0; i < params.size(); ++i)
        set_mode(static_cast<AnsiMode>(params.value(i)), final == csi::SM);
      break;
    case csi::DSR:
      device_status(params.value(0), false);
      break;
    case csi::SCOSC:
      save_cursor();
      break;
    case csi::SCORC:
      restore_cursor();
      break;
    case csi::DECREQTPARM:
      device_status(static_cast<std::uint16_t>(1000 + params.value(0)), false);
      break;
    default:
      break;
  }
}

void Term::csi_marked(const Params& params, const Intermediates& inter, std::uint8_t final) {
  const std::uint8_t first = inter.first();
  const std::uint8_t last = inter[inter.size() - 1];
  const bool marker = first >= 0x3C;
  const std::uint8_t mark = marker ? first : 0;
  const std::uint8_t plain = inter.size() > (marker ? 1u : 0u) ? last : 0;
  const auto count = [&](std::size_t i) -> unsigned {
    const unsigned v = params.value(i);
    return v == 0 ? 1 : v;
  };
  if (mark == '?' && plain == 0) {
    switch (final) {
      case csi::SM:
      case csi::RM:
        for (std::size_t i = 0; i < params.size(); ++i)
          set_mode(static_cast<DecMode>(params.value(i)), final == csi::SM);
        return;
      case csi::ED:
        selective_erase(params.value(0), true);
        return;
      case csi::EL:
        selective_erase(params.value(0), false);
        return;
      case csi::DSR:
        device_status(params.value(0), true);
        return;
      default:
        return;
    }
  }
  if (plain == '$' && final == 'p' && (mark == 0 || mark == '?')) {
    report_mode(params, mark == '?');
    return;
  }
  if ((mark == '>' || mark == '=') && plain == 0 && final == csi::DA) {
    if (params.value(0) == 0) device_status(mark == '>' ? 1 : 2, false);
    return;
  }
  if (mark != 0) return;
  if (plain == '"' && final == 'q') {
    // DECSCA: 1 protects what is printed next from selective erase; 0 and 2 do not.
    pen.guarded = params.value(0) == 1;
    return;
  }
  if (plain == '!' && final == 'p') {
    soft_reset();
    return;
  }
  if (plain == ' ' && (final == '@' || final == 'A')) {
    scroll_columns(count(0), final == '@');
    return;
  }
}

void Term::selective_erase(std::uint16_t mode, bool whole_display) {
  Screen& s = screen;
  const Cell blank = erased_cell(pen.bg);
  const auto erase = [&](unsigned r, unsigned from, unsigned to) {
    for (unsigned c = from; c < to; ++c) {
      Cell& cell = s.at(r, c);
      if (!cell.guarded) {
        const std::uint16_t link = 0;
        cell = blank;
        cell.link = link;
      }
    }
    mark(r);
  };
  // Other values name no part of the screen.
  if (mode > 2) return;
  const unsigned row = s.cursor_row;
  const unsigned col = s.cursor_col;
  if (!whole_display) {
    if (mode == 1) {
      erase(row, 0, col + 1);
    } else if (mode == 2) {
      erase(row, 0, cols_);
    } else {
      erase(row, col, cols_);
    }
    return;
  }
  if (mode == 1) {
    for (unsigned r = 0; r < row; ++r) erase(r, 0, cols_);
    erase(row, 0, col + 1);
  } else if (mode == 2 || mode == 3) {
    for (unsigned r = 0; r < rows_; ++r) erase(r, 0, cols_);
  } else {
    erase(row, col, cols_);
    for (unsigned r = row + 1; r < rows_; ++r) erase(r, 0, cols_);
  }
}

void Term::scroll_columns(unsigned n, bool left) {
  // SL and SR move the region's rows sideways; what leaves the edge is lost.
  Screen& s = screen;
  const unsigned row = s.cursor_row;
  const unsigned col = s.cursor_col;
  const bool pending = s.wrap_pending;
  s.cursor_col = 0;
  for (unsigned r = s.scroll_top(); r <= s.scroll_bottom(); ++r) {
    s.cursor_row = r;
    if (left) {
      s.delete_chars(n, pen);
    } else {
      s.insert_chars(n, pen);
    }
  }
  s.cursor_row = row;
  s.cursor_col = col;
  s.wrap_pending = pending;
  mark_rows(s.scroll_top(), s.scroll_bottom());
}

void Term::set_columns(bool wide) {
  // DECCOLM: the window keeps its size, but the screen clears, the margins reset and the
  // cursor goes home, as a terminal switching its width does.
  columns_132_ = wide;
  screen.set_scroll_region(0, rows_ - 1);
  screen.erase_display(2, pen);
  move_cursor(0, 0);
  mark_all();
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

// Built once at start-up rather than at compile time: the probes are cells, whose flags are
// bit-fields, and clang does not evaluate a bit_cast of a type with bit-fields as a constant.
std::array<SgrMasks, kSgrValues + 1> build_sgr_masks() {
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
}

// The masks do what apply_sgr does, on pens unlike either probe.
bool masks_agree(const std::array<SgrMasks, kSgrValues + 1>& masks) {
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
      got[h] = (got[h] & masks[v].keep[h]) | masks[v].set[h];
    }
    if (std::bit_cast<PenBits>(want) != got) return false;
  }
  return true;
}

// Checked where it is built, so that any program that links the terminal (every test among
// them) stops at start-up if a compiler lays the cell out in a way the masks do not capture,
// instead of drawing wrong attributes.
const std::array<SgrMasks, kSgrValues + 1> kSgrMasks = [] {
  auto t = build_sgr_masks();
  if (!masks_agree(t)) {
    std::fputs("balgin_term: the SGR masks disagree with apply_sgr\n", stderr);
    std::abort();
  }
  return t;
}();

// Where a colour sits in the halves: the foreground in the low half, the background in the
// high one. Found from the colours' offsets, since Color has no bit-fields and offsetof is a
// constant for both compilers where a bit_cast of a whole cell is not.
constexpr std::size_t kFgByte = offsetof(Cell, fg);
constexpr std::size_t kBgByte = offsetof(Cell, bg);
static_assert(sizeof(Color) == 4 && kFgByte / 8 == 0 && kBgByte / 8 == 1 &&
              kFgByte % 8 + sizeof(Color) <= 8 && kBgByte % 8 + sizeof(Color) <= 8);
constexpr unsigned colour_shift(std::size_t byte) {
  const unsigned in_half = static_cast<unsigned>(byte % 8);
  return std::endian::native == std::endian::little ? 8 * in_half : 8 * (8 - 4 - in_half);
}
constexpr unsigned kFgShift = colour_shift(kFgByte);
constexpr unsigned kBgShift = colour_shift(kBgByte);
constexpr PenBits kFgMask{std::uint64_t{0xFFFFFFFF} << kFgShift, 0};
constexpr PenBits kBgMask{0, std::uint64_t{0xFFFFFFFF} << kBgShift};

void set_colour(PenBits& bits, bool fg, Color c) {
  const std::uint64_t v = std::bit_cast<std::uint32_t>(c);
  if (fg) {
    bits[0] = (bits[0] & ~kFgMask[0]) | v << kFgShift;
  } else {
    bits[1] = (bits[1] & ~kBgMask[1]) | v << kBgShift;
  }
}

// The protection flag, which SGR leaves alone (it is DECSCA's). Made once at start-up: a bit-field
// read through bit_cast is not a constant expression to every compiler.
const PenBits kGuardMask = [] {
  Cell c = std::bit_cast<Cell>(PenBits{0, 0});
  c.guarded = true;
  return std::bit_cast<PenBits>(c);
}();

}  // namespace

void Term::sgr(const Params& params) {
  const PenBits guard{std::bit_cast<PenBits>(pen)[0] & kGuardMask[0],
                      std::bit_cast<PenBits>(pen)[1] & kGuardMask[1]};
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
  store_cell(&pen, cell_bits(bits[0] | guard[0], bits[1] | guard[1]));
}

void Term::set_mode(DecMode mode, bool on) {
  switch (mode) {
    case DecMode::CursorKeys:
      cursor_keys_application_ = on;
      break;
    case DecMode::ColumnMode:
      set_columns(on);
      break;
    case DecMode::ReverseScreen:
      if (reverse_screen != on) mark_all();
      reverse_screen = on;
      break;
    case DecMode::Origin:
      origin_ = on;
      move_to(0, 0);
      break;
    case DecMode::Autowrap:
      autowrap_ = on;
      screen.autowrap = on;
      if (!on) screen.wrap_pending = false;
      break;
    case DecMode::CursorBlink:
      cursor_blink_ = on;
      break;
    case DecMode::CursorVisible:
      cursor_visible = on;
      break;
    case DecMode::SaveCursor:
      if (on) {
        save_cursor();
      } else {
        restore_cursor();
      }
      break;
    case DecMode::AltScreen:
    case DecMode::AltScreenClear:
    case DecMode::AltScreenSaveCursor:
      if (on && !alt) {
        alt = true;
        saved_screen.emplace(std::move(screen));
        screen = Screen(cols_, rows_, erased_cell(pen.bg));
        screen.autowrap = autowrap_;
        // The cursor stays where it was; 1049 saved it with the normal screen.
        screen.cursor_row = saved_screen->cursor_row;
        screen.cursor_col = saved_screen->cursor_col;
        screen.wrap_pending = saved_screen->wrap_pending;
        mark_all();
      } else if (!on && alt) {
        alt = false;
        const unsigned row = screen.cursor_row;
        const unsigned col = screen.cursor_col;
        screen = std::move(*saved_screen);
        saved_screen.reset();
        screen.autowrap = autowrap_;
        // 47 and 1047 leave the cursor where the alternate screen had it.
        if (mode != DecMode::AltScreenSaveCursor) {
          screen.cursor_row = std::min(row, rows_ - 1);
          screen.cursor_col = std::min(col, cols_ - 1);
          screen.wrap_pending = false;
        }
        mark_all();
      }
      break;
    case DecMode::MousePress:
      mouse_mode = on ? MouseTracking::Press : MouseTracking::Off;
      break;
    case DecMode::MouseDrag:
      mouse_mode = on ? MouseTracking::Drag : MouseTracking::Off;
      break;
    case DecMode::MouseMotion:
      mouse_mode = on ? MouseTracking::Motion : MouseTracking::Off;
      break;
    case DecMode::FocusEvents:
      focus_events = on;
      break;
    case DecMode::MouseSgr:
      mouse_sgr = on;
      break;
    case DecMode::BracketedPaste:
      bracketed_paste = on;
      break;
    case DecMode::SynchronizedOutput:
      synchronized_output = on;
      break;
  }
}

void Term::set_mode(AnsiMode mode, bool on) {
  switch (mode) {
    case AnsiMode::Insert:
      insert_ = on;
      update_special_text();
      break;
    case AnsiMode::NewLine:
      newline_ = on;
      break;
  }
}

unsigned Term::mode_state(DecMode mode) const {
  const auto state = [](bool on) { return on ? 1u : 2u; };
  switch (mode) {
    case DecMode::CursorKeys:
      return state(cursor_keys_application_);
    case DecMode::ColumnMode:
      return state(columns_132_);
    case DecMode::ReverseScreen:
      return state(reverse_screen);
    case DecMode::Origin:
      return state(origin_);
    case DecMode::Autowrap:
      return state(autowrap_);
    case DecMode::CursorBlink:
      return state(cursor_blink_);
    case DecMode::CursorVisible:
      return state(cursor_visible);
    case DecMode::AltScreen:
    case DecMode::AltScreenClear:
    case DecMode::AltScreenSaveCursor:
      return state(alt);
    case DecMode::SaveCursor:
      return state(false);
    case DecMode::MousePress:
      return state(mouse_mode == MouseTracking::Press);
    case DecMode::MouseDrag:
      return state(mouse_mode == MouseTracking::Drag);
    case DecMode::MouseMotion:
      return state(mouse_mode == MouseTracking::Motion);
    case DecMode::FocusEvents:
      return state(focus_events);
    case DecMode::MouseSgr:
      return state(mouse_sgr);
    case DecMode::BracketedPaste:
      return state(bracketed_paste);
    case DecMode::SynchronizedOutput:
      return state(synchronized_output);
  }
  return 0;
}

unsigned Term::mode_state(AnsiMode mode) const {
  switch (mode) {
    case AnsiMode::Insert:
      return insert_ ? 1 : 2;
    case AnsiMode::NewLine:
      return newline_ ? 1 : 2;
  }
  return 0;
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
  // Stops in the columns kept stay; new columns get one every eight.
  const std::size_t old = tabs_.size();
  tabs_.resize(cols, 0);
  for (std::size_t c = old; c < cols; ++c) tabs_[c] = c % 8 == 0 ? 1 : 0;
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
