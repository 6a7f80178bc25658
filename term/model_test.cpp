// A second, deliberately plain terminal written for obviousness rather than speed, and a test
// that feeds it and the real emulator the same byte streams and compares everything either can
// show. The emulator's fast paths (text runs, parameter scanning, row rotation, the scrollback
// ring, wide stores) have no counterpart here: a grid of rows copied one by one, a parser that
// reads one byte at a time, and a switch per final byte. When the two disagree the failure says
// where in the stream and how.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/cell.hpp"
#include "term/emulator.hpp"
#include "term/test_support.hpp"

namespace balgin_term {
namespace {

using testing::append_utf8;
using testing::row_text;

// ---------------------------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------------------------

using Row = std::vector<Cell>;

struct ModelSaved {
  unsigned row = 0;
  unsigned col = 0;
  bool wrap = false;
  Cell pen{};
  bool origin = false;
  std::array<char, 4> sets{'B', 'B', 'B', 'B'};
  unsigned gl = 0;
};

struct ModelScreen {
  unsigned cols;
  unsigned rows;
  std::vector<Row> grid;    // grid[row][col]
  std::vector<Wrap> wraps;  // wraps[row]: how the row ends
  unsigned row = 0;
  unsigned col = 0;
  bool wrap = false;
  unsigned top = 0;
  unsigned bottom;
  std::optional<ModelSaved> saved;

  ModelScreen(unsigned c, unsigned r, const Cell& fill)
      : cols(c), rows(r), grid(r, Row(c, fill)), wraps(r, Wrap::None), bottom(r - 1) {}
};

// The terminal as its rules read, including the decisions the emulator's own tests pin down:
// of the CSI sequences with a private marker or an intermediate only the DEC private modes
// (each parameter its own) and selective erase act on what is compared, ESC sequences with an
// intermediate other than ESC # 8 act on nothing compared (character sets here stay ASCII), sizes
// stay within 1..1000, the scrollback keeps the newest 1000 lines and takes only lines leaving the
// top of the normal screen from a region that starts at row 0 (never SU's), C1 code points sent as
// UTF-8 do nothing, and invalid UTF-8 prints U+FFFD once per bad sequence.
class Model {
 public:
  static constexpr unsigned kMaxSize = 1000;
  static constexpr std::size_t kScrollbackLines = 1000;

  Model(unsigned cols, unsigned rows)
      : screen(std::clamp(cols, 1u, kMaxSize), std::clamp(rows, 1u, kMaxSize), kBlankCell) {}

  void feed(std::string_view bytes) {
    for (char ch : bytes) step(static_cast<std::uint8_t>(ch));
  }

  void resize(unsigned cols, unsigned rows) {
    if (cols == 0 || rows == 0) return;
    cols = std::min(cols, kMaxSize);
    rows = std::min(rows, kMaxSize);
    if (cols == screen.cols && rows == screen.rows) return;
    if (parked) {
      resize_normal(*parked, cols, rows);
      resize_screen(screen, cols, rows);
    } else {
      resize_normal(screen, cols, rows);
    }
  }

  ModelScreen screen;
  std::optional<ModelScreen> parked;  // the normal screen while the alternate one is shown
  std::deque<Row> scrollback;
  std::deque<Wrap> scrollback_wraps;
  // Lines the scrollback let go of for room or lost to a reset; with those it holds, the line
  // number the screen's first row has. A resize lays the kept lines out anew without losing any.
  std::uint64_t scrollback_dropped = 0;
  Cell pen{};
  bool cursor_visible = true;
  bool alt = false;
  bool bracketed_paste = false;
  bool mouse_sgr = false;
  unsigned mouse_mode = 0;
  bool cursor_keys_application = false;
  bool origin = false;
  bool autowrap = true;
  bool insert = false;
  bool newline = false;
  // Characters with the marks joined to them, numbered as the model meets them.
  GraphemeTable graphemes;
  // Link addresses; cells and the pen hold 1 + their index, 0 for no link. Numbered in the
  // order they first came, and never freed: no stream here brings more than fit.
  std::vector<std::string> links;

 private:
  // Osc: an OSC string, which BEL or ESC ends; SkipString: DCS, SOS, PM or APC, which only ESC
  // ends. The OSC string's text (controls left out) is kept for when it ends, a DCS's or the
  // others' dropped. CAN and SUB end any state.
  enum class State { Ground, Esc, Csi, CsiIgnore, Osc, SkipString };

  // ---- bytes -------------------------------------------------------------------------------

  // OSC 8 ; params ; address starts a link (any address but 1..2048 bytes of printable ASCII
  // without spaces ends it); the other OSC strings change nothing that is compared.
  void osc_end() {
    const std::size_t semi = osc_.find(';');
    if (semi == std::string::npos || semi == 0) return;
    unsigned number = 0;
    for (std::size_t i = 0; i < semi; ++i) {
      if (osc_[i] < '0' || osc_[i] > '9') return;
      number = std::min(number * 10 + unsigned(osc_[i] - '0'), 100000u);
    }
    if (number != 8) return;
    pen.link = 0;
    if (osc_.size() > kOscMax) return;  // cut: the address's end was lost
    const std::size_t second = osc_.find(';', semi + 1);
    if (second == std::string::npos) return;
    const std::string uri = osc_.substr(second + 1);
    if (uri.empty() || uri.size() > 2048) return;
    for (char c : uri) {
      if (c <= 0x20 || c >= 0x7F) return;
    }
    const auto at = std::ranges::find(links, uri);
    if (at == links.end()) links.push_back(uri);
    pen.link = static_cast<std::uint16_t>(std::ranges::find(links, uri) - links.begin() + 1);
  }

  void step(std::uint8_t b) {
    if (need_ > 0) {
      if (b >= lo_ && b <= hi_) {
        code_ = code_ << 6 | (b & 0x3F);
        lo_ = 0x80;
        hi_ = 0xBF;
        if (--need_ == 0) text(code_);
        return;
      }
      // The character was cut short: one replacement, then this byte counts on its own.
      need_ = 0;
      print(0xFFFD);
    }
    // These three act the same in every state.
    if (b == 0x1B) {
      if (state_ == State::Osc) osc_end();
      state_ = State::Esc;
      inter_ = 0;
      return;
    }
    if (b == 0x18 || b == 0x1A) {
      state_ = State::Ground;  // CAN and SUB abandon a sequence; as controls they do nothing
      return;
    }
    switch (state_) {
      case State::Ground:
        ground(b);
        break;
      case State::Esc:
        escape(b);
        break;
      case State::Csi:
        csi(b);
        break;
      case State::CsiIgnore:
        if (b < 0x20) control(b);
        if (b >= 0x40 && b <= 0x7E) state_ = State::Ground;
        break;
      case State::Osc:
        if (b == 0x07) {
          osc_end();
          state_ = State::Ground;
        } else if (b >= 0x20) {
          osc_ += static_cast<char>(b);
        }
        break;
      case State::SkipString:
        break;
    }
  }

  void ground(std::uint8_t b) {
    if (b < 0x20) {
      control(b);
    } else if (b < 0x7F) {
      print(b);
    } else if (b == 0x7F) {
      // DEL is ignored.
    } else if (b >= 0xC2 && b <= 0xDF) {
      start_utf8(1, b & 0x1F, 0x80, 0xBF);
    } else if (b >= 0xE0 && b <= 0xEF) {
      start_utf8(2, b & 0x0F, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF);
    } else if (b >= 0xF0 && b <= 0xF4) {
      start_utf8(3, b & 0x07, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF);
    } else {
      print(0xFFFD);
    }
  }

  void start_utf8(unsigned need, char32_t bits, std::uint8_t lo, std::uint8_t hi) {
    need_ = need;
    code_ = bits;
    lo_ = lo;
    hi_ = hi;
  }

  void text(char32_t c) {
    if (c >= 0x80 && c <= 0x9F) return;  // C1 controls: executed, and none does anything
    print(c);
  }

  void escape(std::uint8_t b) {
    if (b < 0x20) {
      control(b);
    } else if (b < 0x30) {
      ++inter_;
      if (inter_ == 1) esc_first_ = b;
      if (inter_ == 2) esc_second_ = b;
    } else if (b < 0x7F) {
      state_ = State::Ground;
      if (inter_ > 0) {
        if (inter_ == 1 && esc_first_ == '#' && b == '8') {
          // DECALN: a screen of E, the margins reset, the cursor home.
          for (Row& row : screen.grid) {
            Cell e;
            e.c = U'E';
            std::ranges::fill(row, e);
          }
          std::ranges::fill(screen.wraps, Wrap::None);
          screen.top = 0;
          screen.bottom = screen.rows - 1;
          screen.row = screen.col = 0;
          screen.wrap = false;
        }
        // G0..G3 take a set: the line-drawing and DEC supplemental ones change what is printed.
        static constexpr std::string_view kSlots = "()*+";
        const std::size_t slot = kSlots.find(static_cast<char>(esc_first_));
        if (slot != std::string_view::npos) {
          if (inter_ == 1 && (b == 'B' || b == '0' || b == '<')) sets_[slot] = static_cast<char>(b);
          if (inter_ == 2 && esc_second_ == '%' && b == '5') sets_[slot] = '<';
        }
        return;
      }
      switch (b) {
        case '[':
          state_ = State::Csi;
          values_.clear();
          starts_.clear();
          colon_ = false;
          value_ = 0;
          marker_ = 0;
          csi_started_ = false;
          break;
        case ']':
          state_ = State::Osc;
          osc_.clear();
          break;
        case 'P':
        case 'X':
        case '^':
        case '_':
          state_ = State::SkipString;
          break;
        default:
          esc_final(b);
          break;
      }
    }
  }

  void csi(std::uint8_t b) {
    if (b < 0x20) {
      control(b);
      return;
    }
    const bool first = !csi_started_;
    if (b < 0x7F) csi_started_ = true;
    if (b < 0x30) {
      ++inter_;
      csi_inter_ = b;
    } else if (b <= 0x3B) {
      if (inter_ > 0) {
        state_ = State::CsiIgnore;
      } else if (b <= '9') {
        value_ = std::min<std::uint32_t>(value_ * 10 + (b - '0'), 0xFFFF);
      } else {
        end_value(b == ':');
      }
    } else if (b <= 0x3F) {
      if (first) {
        marker_ = b;
      } else {
        state_ = State::CsiIgnore;
      }
    } else if (b < 0x7F) {
      end_value(false);
      state_ = State::Ground;
      csi_final(b);
    }
  }

  // A ';' or ':' or the final byte ends a value. At most 32 values are kept; ':' joins the next
  // value to this one's group.
  void end_value(bool colon) {
    if (values_.size() < 32) {
      if (!colon_) starts_.push_back(values_.size());
      values_.push_back(value_);
    }
    colon_ = colon;
    value_ = 0;
  }

  std::size_t groups() const { return starts_.size(); }
  std::span<const std::uint32_t> group(std::size_t i) const {
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : values_.size();
    return std::span(values_).subspan(starts_[i], end - starts_[i]);
  }
  // The first value of group i; a missing group reads as 0.
  unsigned param(std::size_t i) const { return i < groups() ? values_[starts_[i]] : 0; }
  unsigned count(std::size_t i) const { return std::max(param(i), 1u); }

  // ---- actions -----------------------------------------------------------------------------

  void control(std::uint8_t b) {
    switch (b) {
      case '\n':
      case '\v':
      case '\f':
        if (newline) {
          screen.col = 0;
          screen.wrap = false;
        }
        linefeed();
        break;
      case '\b':
        if (screen.col > 0) screen.col -= 1;
        screen.wrap = false;
        break;
      case '\t':
        screen.col = std::min(screen.cols - 1, screen.col / 8 * 8 + 8);
        break;
      case '\r':
        screen.col = 0;
        screen.wrap = false;
        break;
      case 0x0E:
        gl_ = 1;
        break;
      case 0x0F:
        gl_ = 0;
        break;
      default:
        break;
    }
  }

  Cell erased() const { return erased_cell(pen.bg); }
  void erase_row(unsigned row) {
    std::ranges::fill(screen.grid[row], erased());
    screen.wraps[row] = Wrap::None;
  }
  void move_row(unsigned to, unsigned from) {
    screen.grid[to] = screen.grid[from];
    screen.wraps[to] = screen.wraps[from];
  }
  // Text runs off the cursor's row onto the next one, which the row remembers if there is a
  // next one to go to.
  void wrap_to_next_row(Wrap how) {
    ModelScreen& sc = screen;
    if (sc.row == sc.bottom || sc.row + 1 < sc.rows) sc.wraps[sc.row] = how;
    linefeed();
  }
  void keep_line(const Row& row, Wrap wrap) {
    // The oldest line's storage is reused once the scrollback is full, only to spare the
    // allocator: the test runs under sanitizers.
    Row line;
    if (scrollback.size() == kScrollbackLines) {
      ++scrollback_dropped;
      line = std::move(scrollback.front());
      scrollback.pop_front();
      scrollback_wraps.pop_front();
    }
    line.assign(row.begin(), row.end());
    scrollback.push_back(std::move(line));
    scrollback_wraps.push_back(wrap);
  }

  // A zero-width character joins the character before the cursor, if there is one.
  void join(char32_t c) {
    ModelScreen& sc = screen;
    unsigned x = sc.col;
    if (!sc.wrap) {
      if (x == 0) return;
      x -= 1;
    }
    if (sc.grid[sc.row][x].c == 0 && x > 0) x -= 1;
    Cell& cell = sc.grid[sc.row][x];
    if (cell.c == 0) return;
    std::u32string text =
        GraphemeTable::is_cluster(cell.c) ? graphemes.text(cell.c) : std::u32string(1, cell.c);
    if (text.size() >= GraphemeTable::kMaxChars) return;
    cell.c = graphemes.find_or_add(text + c);
  }

  // What the set invoked into GL shows for an ASCII character: B ASCII, 0 line drawing,
  // < DEC supplemental.
  char32_t charset_char(char32_t c) const {
    const char set = sets_[gl_];
    if (c < 0x21 || c > 0x7E || set == 'B') return c;
    if (set == '0') {
      static const std::u32string_view kLines = U"\u00A0◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·";
      return c >= 0x5F ? kLines[c - 0x5F] : c;
    }
    switch (c) {
      case 0x28:
        return U'¤';
      case 0x57:
        return U'Œ';
      case 0x5D:
        return U'Ÿ';
      case 0x77:
        return U'œ';
      case 0x7D:
        return U'ÿ';
      default:
        return c + 0x80;
    }
  }

  void print(char32_t c) {
    c = charset_char(c);
    const unsigned w = char_width(c);
    if (w == 0) {
      join(c);
      return;
    }
    ModelScreen& sc = screen;
    if (!autowrap) {
      // The text stays on its row; the last column (two for a wide character) takes it.
      if (w >= 2 && sc.cols > 1 && sc.col + 1 >= sc.cols) sc.col = sc.cols - 2;
      if (insert) insert_cells(w);
      Cell cell = pen;
      cell.c = c;
      sc.grid[sc.row][sc.col] = cell;
      if (w >= 2 && sc.col + 1 < sc.cols) {
        cell.c = 0;
        sc.grid[sc.row][sc.col + 1] = cell;
      }
      sc.col = std::min(sc.col + w, sc.cols - 1);
      sc.wrap = false;
      return;
    }
    if (insert && !sc.wrap) insert_cells(w);
    if (sc.wrap) {
      wrap_to_next_row(Wrap::Full);
      sc.col = 0;
      sc.wrap = false;
    }
    if (w >= 2 && sc.cols > 1 && sc.col + 1 >= sc.cols) {
      // No room for both halves: the last cell is blanked and the character goes below.
      sc.grid[sc.row][sc.col] = erased();
      wrap_to_next_row(Wrap::Padded);
      sc.col = 0;
    }
    Cell cell = pen;
    cell.c = c;
    sc.grid[sc.row][sc.col] = cell;
    if (w >= 2 && sc.col + 1 < sc.cols) {
      cell.c = 0;
      sc.grid[sc.row][sc.col + 1] = cell;
    }
    sc.col += w;
    if (sc.col >= sc.cols) {
      sc.col = sc.cols - 1;
      sc.wrap = true;
    }
  }

  void insert_cells(unsigned n) {
    ModelScreen& sc = screen;
    const unsigned k = std::min(n, sc.cols - sc.col);
    Row& row = sc.grid[sc.row];
    for (unsigned x = sc.cols; x-- > sc.col + k;) row[x] = row[x - k];
    erase_cells(sc.row, sc.col, sc.col + k);
  }

  void linefeed() {
    ModelScreen& sc = screen;
    if (sc.row == sc.bottom) {
      scroll_up(1, !alt);
    } else if (sc.row + 1 < sc.rows) {
      sc.row += 1;
    }
  }

  void scroll_up(unsigned n, bool keep) {
    ModelScreen& sc = screen;
    const unsigned k = std::min(n, sc.bottom - sc.top + 1);
    if (keep && sc.top == 0) {
      for (unsigned r = 0; r < k; ++r) keep_line(sc.grid[r], sc.wraps[r]);
    }
    for (unsigned r = sc.top; r + k <= sc.bottom; ++r) move_row(r, r + k);
    for (unsigned r = sc.bottom + 1 - k; r <= sc.bottom; ++r) erase_row(r);
  }

  void scroll_down(unsigned n) {
    ModelScreen& sc = screen;
    const unsigned k = std::min(n, sc.bottom - sc.top + 1);
    for (unsigned r = sc.bottom; r >= sc.top + k; --r) move_row(r, r - k);
    for (unsigned r = sc.top; r < sc.top + k; ++r) erase_row(r);
  }

  void insert_lines(unsigned n) {
    ModelScreen& sc = screen;
    if (sc.row < sc.top || sc.row > sc.bottom) return;
    const unsigned k = std::min(n, sc.bottom - sc.row + 1);
    for (unsigned r = sc.bottom; r >= sc.row + k; --r) move_row(r, r - k);
    for (unsigned r = sc.row; r < sc.row + k; ++r) erase_row(r);
  }

  void delete_lines(unsigned n) {
    ModelScreen& sc = screen;
    if (sc.row < sc.top || sc.row > sc.bottom) return;
    const unsigned k = std::min(n, sc.bottom - sc.row + 1);
    for (unsigned r = sc.row; r + k <= sc.bottom; ++r) move_row(r, r + k);
    for (unsigned r = sc.bottom + 1 - k; r <= sc.bottom; ++r) erase_row(r);
  }

  // Erasing a row's last cell ends its line there.
  void erase_cells(unsigned row, unsigned from, unsigned to) {
    for (unsigned x = from; x < to && x < screen.cols; ++x) screen.grid[row][x] = erased();
    if (from < to && to >= screen.cols) screen.wraps[row] = Wrap::None;
  }

  // DECSTR: the modes, the pen, the margins and the character sets as at start; the saved
  // cursor goes home with a plain pen.
  void soft_reset() {
    cursor_visible = true;
    origin = false;
    autowrap = true;
    insert = false;
    cursor_keys_application = false;
    sets_ = {'B', 'B', 'B', 'B'};
    gl_ = 0;
    const std::uint16_t link = pen.link;
    pen = Cell{};
    pen.link = link;
    screen.top = 0;
    screen.bottom = screen.rows - 1;
    screen.saved = ModelSaved{};
  }

  void restore() {
    ModelScreen& sc = screen;
    sc.row = std::min(sc.saved->row, sc.rows - 1);
    sc.col = std::min(sc.saved->col, sc.cols - 1);
    sc.wrap = sc.saved->wrap && sc.col == sc.cols - 1;
    pen = sc.saved->pen;
    origin = sc.saved->origin;
    sets_ = sc.saved->sets;
    gl_ = sc.saved->gl;
  }

  void esc_final(std::uint8_t b) {
    ModelScreen& sc = screen;
    switch (b) {
      case '7':
        sc.saved = ModelSaved{sc.row, sc.col, sc.wrap, pen, origin, sets_, gl_};
        break;
      case '8':
        if (sc.saved) restore();
        break;
      case 'D':
        linefeed();
        break;
      case 'E':
        sc.col = 0;
        sc.wrap = false;
        linefeed();
        break;
      case 'M':
        if (sc.row == sc.top) {
          scroll_down(1);
        } else if (sc.row > 0) {
          sc.row -= 1;
        }
        break;
      case 'c':
        set_mode(1049, false);
        screen = ModelScreen(screen.cols, screen.rows, kBlankCell);
        pen = Cell{};
        links.clear();
        graphemes.clear();
        sets_ = {'B', 'B', 'B', 'B'};
        gl_ = 0;
        origin = false;
        autowrap = true;
        insert = false;
        newline = false;
        cursor_visible = true;
        cursor_keys_application = false;
        scrollback_dropped += scrollback.size();
        scrollback.clear();
        scrollback_wraps.clear();
        break;
      default:
        break;
    }
  }

  // CUP's row in origin mode counts from the region's top and stays inside it.
  unsigned row_at(unsigned r) const {
    if (!origin) return std::min(screen.rows - 1, r);
    return std::min(screen.bottom, screen.top + r);
  }

  void csi_final(std::uint8_t b) {
    if (marker_ != 0 || inter_ > 0) {
      // Of the marked sequences the DEC private modes and selective erase (no cell here is
      // protected) change what is compared.
      if (marker_ == '?' && inter_ == 0 && (b == 'h' || b == 'l')) {
        for (std::size_t i = 0; i < groups(); ++i) set_mode(param(i), b == 'h');
      }
      if (marker_ == '?' && inter_ == 0 && (b == 'J' || b == 'K')) selective_erase(b == 'J');
      if (marker_ == 0 && inter_ == 1 && csi_inter_ == '!' && b == 'p') soft_reset();
      if (marker_ == 0 && inter_ == 1 && csi_inter_ == ' ' && (b == '@' || b == 'A')) {
        // SL and SR: the region's rows move sideways by n.
        ModelScreen& sc = screen;
        const unsigned k = std::min(count(0), sc.cols);
        for (unsigned r = sc.top; r <= sc.bottom; ++r) {
          Row& row = sc.grid[r];
          if (b == '@') {
            for (unsigned x = 0; x + k < sc.cols; ++x) row[x] = row[x + k];
            erase_cells(r, sc.cols - k, sc.cols);
          } else {
            for (unsigned x = sc.cols; x-- > k;) row[x] = row[x - k];
            erase_cells(r, 0, k);
          }
        }
      }
      return;
    }
    ModelScreen& sc = screen;
    const unsigned n = count(0);
    switch (b) {
      case 's':
        sc.saved = ModelSaved{sc.row, sc.col, sc.wrap, pen, origin, sets_, gl_};
        break;
      case 'u':
        if (sc.saved) restore();
        break;
      case 'h':
      case 'l':
        for (std::size_t i = 0; i < groups(); ++i) {
          if (param(i) == 4) insert = b == 'h';
          if (param(i) == 20) newline = b == 'h';
        }
        break;
      case '@': {
        const unsigned k = std::min(n, sc.cols - sc.col);
        Row& row = sc.grid[sc.row];
        for (unsigned x = sc.cols; x-- > sc.col + k;) row[x] = row[x - k];
        erase_cells(sc.row, sc.col, sc.col + k);
        break;
      }
      case 'P': {
        const unsigned k = std::min(n, sc.cols - sc.col);
        Row& row = sc.grid[sc.row];
        for (unsigned x = sc.col; x + k < sc.cols; ++x) row[x] = row[x + k];
        erase_cells(sc.row, sc.cols - k, sc.cols);
        break;
      }
      case 'X':
        erase_cells(sc.row, sc.col, sc.col + std::min(n, sc.cols - sc.col));
        break;
      case 'A': {
        // The region's top stops the cursor when it starts inside the region.
        const unsigned stop = sc.row >= sc.top ? sc.top : 0;
        sc.row = sc.row < stop + n ? stop : sc.row - n;
        sc.wrap = false;
        break;
      }
      case 'B': {
        const unsigned stop = sc.row <= sc.bottom ? sc.bottom : sc.rows - 1;
        sc.row = std::min(stop, sc.row + n);
        sc.wrap = false;
        break;
      }
      case 'C':
        sc.col = std::min(sc.cols - 1, sc.col + n);
        sc.wrap = false;
        break;
      case 'D':
        sc.col = n >= sc.col ? 0 : sc.col - n;
        sc.wrap = false;
        break;
      case 'G':
        sc.col = std::min(sc.cols - 1, n - 1);
        sc.wrap = false;
        break;
      case 'd':
        sc.row = row_at(n - 1);
        sc.wrap = false;
        break;
      case 'H':
      case 'f':
        sc.row = row_at(count(0) - 1);
        sc.col = std::min(sc.cols - 1, count(1) - 1);
        sc.wrap = false;
        break;
      case 'J':
        switch (param(0)) {
          case 3:
            // Erase saved lines: only the scrollback.
            scrollback_dropped += scrollback.size();
            scrollback.clear();
            scrollback_wraps.clear();
            break;
          case 1:
            for (unsigned r = 0; r < sc.row; ++r) erase_cells(r, 0, sc.cols);
            erase_cells(sc.row, 0, sc.col + 1);
            break;
          case 2:
            for (unsigned r = 0; r < sc.rows; ++r) erase_cells(r, 0, sc.cols);
            break;
          default:
            erase_cells(sc.row, sc.col, sc.cols);
            for (unsigned r = sc.row + 1; r < sc.rows; ++r) erase_cells(r, 0, sc.cols);
            break;
        }
        break;
      case 'K':
        switch (param(0)) {
          case 1:
            erase_cells(sc.row, 0, sc.col + 1);
            break;
          case 2:
            erase_cells(sc.row, 0, sc.cols);
            break;
          default:
            erase_cells(sc.row, sc.col, sc.cols);
            break;
        }
        break;
      case 'L':
      case 'M':
        // Inside the region the lines move and the cursor goes to the first column.
        if (sc.row >= sc.top && sc.row <= sc.bottom) {
          if (b == 'L') {
            insert_lines(n);
          } else {
            delete_lines(n);
          }
          sc.col = 0;
          sc.wrap = false;
        }
        break;
      case 'S':
        scroll_up(n, false);
        break;
      case 'T':
        scroll_down(n);
        break;
      case 'm':
        sgr();
        break;
      case 'r': {
        const unsigned top = count(0) - 1;
        const unsigned b2 = param(1) == 0 ? sc.rows : param(1);
        const unsigned bottom = std::min(sc.rows - 1, b2 - 1);
        if (top < bottom) {
          sc.top = top;
          sc.bottom = bottom;
        } else {
          sc.top = 0;
          sc.bottom = sc.rows - 1;
        }
        sc.row = row_at(0);
        sc.col = 0;
        sc.wrap = false;
        break;
      }
      default:
        break;
    }
  }

  // CSI ? J and CSI ? K: erasing that spares protected cells, of which the streams here make
  // none; unlike ED and EL it leaves how rows end alone.
  void selective_erase(bool display) {
    ModelScreen& sc = screen;
    const auto erase = [&](unsigned r, unsigned from, unsigned to) {
      for (unsigned x = from; x < to; ++x) sc.grid[r][x] = erased();
    };
    const unsigned mode = param(0);
    if (mode > 2) return;  // names no part of the screen
    if (!display) {
      if (mode == 1)
        erase(sc.row, 0, sc.col + 1);
      else if (mode == 2)
        erase(sc.row, 0, sc.cols);
      else
        erase(sc.row, sc.col, sc.cols);
      return;
    }
    if (mode == 1) {
      for (unsigned r = 0; r < sc.row; ++r) erase(r, 0, sc.cols);
      erase(sc.row, 0, sc.col + 1);
    } else if (mode == 2) {
      for (unsigned r = 0; r < sc.rows; ++r) erase(r, 0, sc.cols);
    } else {
      erase(sc.row, sc.col, sc.cols);
      for (unsigned r = sc.row + 1; r < sc.rows; ++r) erase(r, 0, sc.cols);
    }
  }

  // An extended colour from group i on (SGR 38 or 48); moves i past the groups it used.
  std::optional<Color> extended_color(std::size_t& i) const {
    const auto low = [](unsigned v) { return static_cast<std::uint8_t>(v % 256); };
    const std::span<const std::uint32_t> g = group(i);
    if (g.size() > 1) {
      if (g[1] == 5 && g.size() >= 3) return Color::indexed(low(g[2]));
      if (g[1] == 2 && g.size() >= 5) return Color::rgb(low(g[2]), low(g[3]), low(g[4]));
      return std::nullopt;
    }
    if (i + 1 >= groups()) return std::nullopt;
    i += 1;
    const unsigned kind = param(i);
    if (kind == 5) {
      if (i + 1 >= groups()) return std::nullopt;
      i += 1;
      return Color::indexed(low(param(i)));
    }
    if (kind == 2) {
      if (i + 3 >= groups()) {
        i = groups() - 1;
        return std::nullopt;
      }
      i += 3;
      return Color::rgb(low(param(i - 2)), low(param(i - 1)), low(param(i)));
    }
    return std::nullopt;
  }

  void sgr() {
    for (std::size_t i = 0; i < groups(); ++i) {
      const unsigned v = param(i);
      if (v == 0) {
        const std::uint16_t link = pen.link;  // a link outlasts SGR 0
        pen = Cell{};
        pen.link = link;
      } else if (v == 1) {
        pen.bold = true;
      } else if (v == 2) {
        pen.dim = true;
      } else if (v == 3) {
        pen.italic = true;
      } else if (v == 4) {
        pen.underline = true;
      } else if (v == 7) {
        pen.reverse = true;
      } else if (v == 9) {
        pen.strike = true;
      } else if (v == 22) {
        pen.bold = false;
        pen.dim = false;
      } else if (v == 23) {
        pen.italic = false;
      } else if (v == 24) {
        pen.underline = false;
      } else if (v == 27) {
        pen.reverse = false;
      } else if (v == 29) {
        pen.strike = false;
      } else if (v >= 30 && v <= 37) {
        pen.fg = Color::indexed(static_cast<std::uint8_t>(v - 30));
      } else if (v == 38) {
        if (auto c = extended_color(i)) pen.fg = *c;
      } else if (v == 39) {
        pen.fg = Color{};
      } else if (v >= 40 && v <= 47) {
        pen.bg = Color::indexed(static_cast<std::uint8_t>(v - 40));
      } else if (v == 48) {
        if (auto c = extended_color(i)) pen.bg = *c;
      } else if (v == 49) {
        pen.bg = Color{};
      } else if (v >= 90 && v <= 97) {
        pen.fg = Color::indexed(static_cast<std::uint8_t>(v - 90 + 8));
      } else if (v >= 100 && v <= 107) {
        pen.bg = Color::indexed(static_cast<std::uint8_t>(v - 100 + 8));
      }
    }
  }

  void set_mode(unsigned mode, bool on) {
    switch (mode) {
      case 1:
        cursor_keys_application = on;
        break;
      case 3:
        // The column mode: the window keeps its size; the screen clears, margins reset.
        screen.top = 0;
        screen.bottom = screen.rows - 1;
        for (unsigned r = 0; r < screen.rows; ++r) erase_cells(r, 0, screen.cols);
        screen.row = screen.col = 0;
        screen.wrap = false;
        break;
      case 6:
        origin = on;
        screen.row = row_at(0);
        screen.col = 0;
        screen.wrap = false;
        break;
      case 7:
        autowrap = on;
        if (!on) screen.wrap = false;
        break;
      case 25:
        cursor_visible = on;
        break;
      case 47:
      case 1047:
      case 1049:
        // The cursor stays where it is on entering; leaving 1049 brings back the normal
        // screen's, leaving 47 or 1047 keeps the alternate screen's.
        if (on && !alt) {
          alt = true;
          parked = screen;
          ModelScreen next(screen.cols, screen.rows, erased());
          next.row = screen.row;
          next.col = screen.col;
          next.wrap = screen.wrap;
          screen = std::move(next);
        } else if (!on && alt) {
          alt = false;
          const unsigned row = screen.row;
          const unsigned col = screen.col;
          screen = *parked;
          parked.reset();
          if (mode != 1049) {
            screen.row = std::min(row, screen.rows - 1);
            screen.col = std::min(col, screen.cols - 1);
            screen.wrap = false;
          }
        }
        break;
      case 1048:
        if (on) {
          screen.saved = ModelSaved{screen.row, screen.col, screen.wrap, pen, origin, sets_, gl_};
        } else if (screen.saved) {
          restore();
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

  // The normal screen's resize: the scrollback and the screen's text laid out again. Written
  // as plainly as the rules read: every physical row with its wrap, lines joined from them,
  // broken again at the new width, and the screen placed over the result.
  void resize_normal(ModelScreen& sc, unsigned cols, unsigned rows) {
    struct PhysRow {
      Row cells;
      Wrap wrap;
    };
    unsigned bottom = sc.row;
    for (unsigned r = sc.row + 1; r < sc.rows; ++r) {
      if (std::ranges::any_of(sc.grid[r], [](const Cell& c) { return !(c == kBlankCell); })) {
        bottom = r;
      }
    }
    std::vector<PhysRow> rows_in;
    for (std::size_t i = 0; i < scrollback.size(); ++i) {
      rows_in.push_back({scrollback[i], scrollback_wraps[i]});
    }
    const std::size_t screen_start = rows_in.size();
    for (unsigned r = 0; r <= bottom; ++r) rows_in.push_back({sc.grid[r], sc.wraps[r]});
    const std::size_t cursor_in = screen_start + sc.row;

    std::vector<PhysRow> laid;
    std::size_t cursor_row = 0;
    unsigned cursor_col = 0;
    bool pending = false;
    std::size_t top_row = screen_start;
    if (cols == sc.cols) {
      laid = rows_in;
      for (PhysRow& r : laid) r.cells.resize(cols, kBlankCell);
      cursor_row = cursor_in;
      cursor_col = sc.col;
      pending = sc.wrap;
    } else {
      // Each line: its cells, and the offsets of the cursor and of the screen's first row.
      std::size_t i = 0;
      while (i < rows_in.size()) {
        Row text;
        std::optional<std::size_t> cursor_at;
        std::optional<std::size_t> top_at;
        while (true) {
          const PhysRow& r = rows_in[i];
          if (i == screen_start) top_at = text.size();
          if (i == cursor_in) cursor_at = text.size() + sc.col + (sc.wrap ? 1 : 0);
          Row part = r.cells;
          if (r.wrap == Wrap::Padded && !part.empty() && part.back().c == U' ') part.pop_back();
          if (r.wrap == Wrap::None) {
            while (!part.empty() && part.back() == kBlankCell) part.pop_back();
          }
          text.insert(text.end(), part.begin(), part.end());
          ++i;
          if (r.wrap == Wrap::None || i == rows_in.size()) break;
        }
        const bool padded = cursor_at && *cursor_at >= text.size();
        if (padded) text.resize(*cursor_at + 1, kBlankCell);
        // Characters: a wide one with its right half is one piece of two cells.
        const std::size_t line_start = laid.size();
        laid.push_back({{}, Wrap::None});
        if (top_at && (*top_at == 0 || text.empty())) top_row = line_start;
        std::size_t k = 0;
        while (k < text.size()) {
          std::size_t piece = 1;
          if (k + 1 < text.size() && text[k].c != 0 && text[k + 1].c == 0) piece = 2;
          const std::size_t shown = cols == 1 ? 1 : piece;
          Row& row = laid.back().cells;
          if (row.size() + shown > cols) {
            laid.back().wrap = row.size() == cols ? Wrap::Full : Wrap::Padded;
            laid.push_back({{}, Wrap::None});
          }
          Row& target = laid.back().cells;
          if (top_at && *top_at >= k && *top_at < k + piece) top_row = laid.size() - 1;
          if (cursor_at && *cursor_at >= k && *cursor_at < k + piece) {
            cursor_row = laid.size() - 1;
            cursor_col = static_cast<unsigned>(target.size() + std::min(*cursor_at - k, shown - 1));
            pending = false;
          }
          for (std::size_t x = 0; x < shown; ++x) target.push_back(text[k + x]);
          k += piece;
        }
        if (top_at && *top_at >= text.size() && !text.empty()) top_row = laid.size() - 1;
        if (padded && cursor_col == 0 && cursor_row == laid.size() - 1 && cursor_row > line_start &&
            laid[cursor_row - 1].wrap == Wrap::Full) {
          laid.pop_back();
          laid.back().wrap = Wrap::None;
          cursor_row -= 1;
          cursor_col = cols - 1;
          pending = true;
        }
        for (std::size_t r = line_start; r < laid.size(); ++r) {
          laid[r].cells.resize(cols, kBlankCell);
        }
      }
    }

    std::size_t top = top_row;
    if (bottom == sc.rows - 1) top = laid.size() > rows ? laid.size() - rows : 0;
    if (cursor_row >= top + rows) top = cursor_row + 1 - rows;
    if (top > cursor_row) top = cursor_row;

    scrollback.clear();
    scrollback_wraps.clear();
    for (std::size_t r = 0; r < top; ++r) keep_line(laid[r].cells, laid[r].wrap);
    ModelScreen next(cols, rows, kBlankCell);
    for (unsigned r = 0; r < rows && top + r < laid.size(); ++r) {
      next.grid[r] = laid[top + r].cells;
      next.wraps[r] = laid[top + r].wrap;
    }
    next.row = static_cast<unsigned>(cursor_row - top);
    next.col = cursor_col;
    next.wrap = pending;
    sc = std::move(next);
  }

  static void resize_screen(ModelScreen& sc, unsigned cols, unsigned rows) {
    ModelScreen next(cols, rows, kBlankCell);
    for (unsigned r = 0; r < std::min(rows, sc.rows); ++r) {
      for (unsigned x = 0; x < std::min(cols, sc.cols); ++x) next.grid[r][x] = sc.grid[r][x];
    }
    next.row = std::min(sc.row, rows - 1);
    next.col = std::min(sc.col, cols - 1);
    sc = std::move(next);  // full region, no deferred wrap, no saved cursor
  }

  State state_ = State::Ground;
  std::string osc_;
  // UTF-8 in the ground state: continuation bytes still expected and the allowed range of the
  // next one.
  unsigned need_ = 0;
  char32_t code_ = 0;
  std::uint8_t lo_ = 0x80;
  std::uint8_t hi_ = 0xBF;
  // The sequence being read.
  unsigned inter_ = 0;          // intermediate bytes seen
  std::uint8_t esc_first_ = 0;  // an ESC sequence's first intermediate
  std::uint8_t esc_second_ = 0;
  std::uint8_t csi_inter_ = 0;                    // a CSI sequence's last intermediate
  std::array<char, 4> sets_{'B', 'B', 'B', 'B'};  // G0..G3 by their final bytes
  unsigned gl_ = 0;
  std::uint8_t marker_ = 0;  // CSI private marker
  bool csi_started_ = false;
  std::vector<std::uint32_t> values_;  // every value kept, in order
  std::vector<std::size_t> starts_;    // where each group of ':'-joined values starts
  std::uint32_t value_ = 0;
  bool colon_ = false;  // the next value joins the current group
};

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------

std::string color_text(const Color& c) {
  switch (c.kind) {
    case Color::Kind::Default:
      return "default";
    case Color::Kind::Indexed:
      return "idx" + std::to_string(c.r);
    case Color::Kind::Rgb:
      return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
             ")";
  }
  return "?";
}

std::string cell_text(const Cell& c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.c));
  std::string s = std::string(code) + " fg=" + color_text(c.fg) + " bg=" + color_text(c.bg);
  if (c.bold) s += " bold";
  if (c.dim) s += " dim";
  if (c.italic) s += " italic";
  if (c.underline) s += " underline";
  if (c.reverse) s += " reverse";
  if (c.strike) s += " strike";
  if (c.link != 0) s += " link=" + std::to_string(c.link);
  return s;
}

// The cluster tables of the model and the emulator being compared: the two number clusters
// each in its own order, so cluster cells are compared by their text.
const GraphemeTable* model_graphemes = nullptr;
const GraphemeTable* real_graphemes = nullptr;

bool same_cell(const Cell& a, const Cell& b) {
  if (a == b && !GraphemeTable::is_cluster(a.c)) return true;
  if (!GraphemeTable::is_cluster(a.c) || !GraphemeTable::is_cluster(b.c)) return false;
  if (model_graphemes->text(a.c) != real_graphemes->text(b.c)) return false;
  Cell x = a;
  Cell y = b;
  x.c = y.c = 0;
  return x == y;
}

// Cells have no padding with undefined bits, so equal rows are equal bytes unless they hold
// clusters.
bool same_cells(std::span<const Cell> a, std::span<const Cell> b) {
  if (a.size() != b.size()) return false;
  if (std::memcmp(a.data(), b.data(), a.size() * sizeof(Cell)) == 0) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_cell(a[i], b[i])) return false;
  }
  return true;
}

// The first difference between two rows, or "" when they are equal.
std::string row_difference(const std::string& what, std::span<const Cell> model,
                           std::span<const Cell> real) {
  if (model.size() != real.size()) {
    return what + ": model has " + std::to_string(model.size()) + " cells, emulator " +
           std::to_string(real.size());
  }
  for (std::size_t x = 0; x < model.size(); ++x) {
    if (!same_cell(model[x], real[x])) {
      return what + " differs from column " + std::to_string(x) + "\n  model:    \"" +
             row_text(model) + "\"\n  emulator: \"" + row_text(real) +
             "\"\n  model cell:    " + cell_text(model[x]) +
             "\n  emulator cell: " + cell_text(real[x]);
    }
  }
  return "";
}

template <class T>
std::string field_difference(const char* what, const T& model, const T& real) {
  if (model == real) return "";
  return std::string(what) + ": model " + std::to_string(model) + ", emulator " +
         std::to_string(real);
}

std::string saved_difference(const char* what, const std::optional<ModelSaved>& m,
                             const std::optional<SavedCursor>& e) {
  if (m.has_value() != e.has_value()) {
    return std::string(what) + ": model " + (m ? "has one" : "has none") + ", emulator " +
           (e ? "has one" : "has none");
  }
  if (!m) return "";
  if (m->row != e->row || m->col != e->col || m->wrap != e->wrap_pending) {
    return std::string(what) + ": model (" + std::to_string(m->row) + "," + std::to_string(m->col) +
           (m->wrap ? ",wrap" : "") + "), emulator (" + std::to_string(e->row) + "," +
           std::to_string(e->col) + (e->wrap_pending ? ",wrap" : "") + ")";
  }
  if (!(m->pen == e->pen)) {
    return std::string(what) + " pen: model " + cell_text(m->pen) + ", emulator " +
           cell_text(e->pen);
  }
  return "";
}

std::string screen_difference(const std::string& which, const ModelScreen& m, const Screen& e) {
  if (m.cols != e.cols() || m.rows != e.rows()) {
    return which + " size: model " + std::to_string(m.cols) + "x" + std::to_string(m.rows) +
           ", emulator " + std::to_string(e.cols()) + "x" + std::to_string(e.rows());
  }
  for (unsigned r = 0; r < m.rows; ++r) {
    if (!same_cells(m.grid[r], e.row(r))) {
      return row_difference(which + " row " + std::to_string(r), m.grid[r], e.row(r));
    }
    const std::string d = field_difference((which + " row " + std::to_string(r) + " wrap").c_str(),
                                           unsigned(m.wraps[r]), unsigned(e.wrap(r)));
    if (!d.empty()) return d;
  }
  const std::string checks[] = {
      field_difference("cursor row", m.row, e.cursor_row),
      field_difference("cursor column", m.col, e.cursor_col),
      field_difference("deferred wrap", m.wrap, e.wrap_pending),
      field_difference("scroll region top", m.top, e.scroll_top()),
      field_difference("scroll region bottom", m.bottom, e.scroll_bottom()),
      saved_difference("saved cursor", m.saved, e.saved),
  };
  for (const std::string& d : checks) {
    if (!d.empty()) return which + " " + d;
  }
  return "";
}

// The first observable difference between the model and the emulator, or "".
std::string difference(const Model& m, const Emulator& em) {
  const Term& t = em.term;
  model_graphemes = &m.graphemes;
  real_graphemes = &t.graphemes;
  if (m.screen.cols != t.cols() || m.screen.rows != t.rows()) {
    return "terminal size: model " + std::to_string(m.screen.cols) + "x" +
           std::to_string(m.screen.rows) + ", emulator " + std::to_string(t.cols()) + "x" +
           std::to_string(t.rows());
  }
  std::string d = screen_difference("screen", m.screen, t.screen);
  if (!d.empty()) return d;
  if (!(m.pen == t.pen)) return "pen: model " + cell_text(m.pen) + ", emulator " + cell_text(t.pen);
  const std::string flags[] = {
      field_difference("cursor visible", m.cursor_visible, t.cursor_visible),
      field_difference("alternate screen", m.alt, t.alt),
      field_difference("bracketed paste", m.bracketed_paste, t.bracketed_paste),
      field_difference("mouse SGR", m.mouse_sgr, t.mouse_sgr),
      field_difference("mouse mode", m.mouse_mode, static_cast<unsigned>(t.mouse_mode)),
      field_difference("application cursor keys", m.cursor_keys_application,
                       t.cursor_keys_application()),
      field_difference("scrollback lines", m.scrollback.size(), t.scrollback.size()),
      field_difference("lines scrolled off in all", m.scrollback_dropped + m.scrollback.size(),
                       std::uint64_t{t.scrollback.total()}),
      field_difference("parked normal screen", m.parked.has_value(), t.saved_screen.has_value()),
  };
  for (const std::string& f : flags) {
    if (!f.empty()) return f;
  }
  // Cells compare link numbers; both hand them out from 1 in the order addresses first come
  // while the table has room, so equal numbers are equal links when the tables agree.
  const std::string d_links = field_difference("links", m.links.size(), t.links.size());
  if (!d_links.empty()) return d_links;
  for (std::size_t i = 0; i < m.links.size(); ++i) {
    const auto id = static_cast<std::uint16_t>(i + 1);
    if (t.links.uri(id) != m.links[i]) {
      return "link " + std::to_string(id) + ": model " + m.links[i] + ", emulator " +
             std::string(t.links.uri(id));
    }
  }
  // A line that ends without a wrap shows its cells padded with blank ones: a resize that does
  // not change its layout may leave it at the width it had.
  const auto shown = [](std::span<const Cell> line, Wrap wrap) {
    if (wrap != Wrap::None) return line;
    std::size_t n = line.size();
    while (n > 0 && line[n - 1] == kBlankCell) --n;
    return line.first(n);
  };
  for (std::size_t i = 0; i < m.scrollback.size(); ++i) {
    const auto model_line = shown(m.scrollback[i], m.scrollback_wraps[i]);
    const auto real_line = shown(t.scrollback.stored(i), t.scrollback.wrap(i));
    if (!same_cells(model_line, real_line)) {
      return row_difference("scrollback line " + std::to_string(i) + " (0 is the oldest)",
                            model_line, real_line);
    }
    const std::string what = "scrollback line " + std::to_string(i) + " wrap";
    const std::string d = field_difference(what.c_str(), unsigned(m.scrollback_wraps[i]),
                                           unsigned(t.scrollback.wrap(i)));
    if (!d.empty()) return d;
  }
  if (m.parked) return screen_difference("parked normal screen", *m.parked, *t.saved_screen);
  return "";
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Feeding both
// ---------------------------------------------------------------------------------------------

// TwoParts cuts the stream once, at the given offset.
enum class Chunks { Whole, Random, Fixed4096, Bytewise, TwoParts };

const char* chunks_name(Chunks c) {
  switch (c) {
    case Chunks::Whole:
      return "whole";
    case Chunks::Random:
      return "random chunks";
    case Chunks::Fixed4096:
      return "4096-byte chunks";
    case Chunks::Bytewise:
      return "one byte at a time";
    case Chunks::TwoParts:
      return "cut in two";
  }
  return "?";
}

struct Totals {
  std::size_t streams = 0;
  std::size_t bytes = 0;
  std::size_t checks = 0;
};

// Feeds the stream to a fresh model and emulator of the given size, comparing them after every
// chunk (and, with resizes, after each resize between chunks). Reports the first mismatch as a
// test failure and returns false.
bool compare(const std::string& name, std::string_view stream, unsigned cols, unsigned rows,
             Chunks how, bool resizes, std::uint32_t seed, Totals& totals, std::size_t cut = 0) {
  Model model(cols, rows);
  Emulator emulator(cols, rows);
  std::mt19937 rng(seed ^ 0x5eed);
  const auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const auto chunk_size = [&]() -> std::size_t {
    switch (how) {
      case Chunks::Whole:
        return stream.size();
      case Chunks::Fixed4096:
        return 4096;
      case Chunks::Bytewise:
        return 1;
      case Chunks::TwoParts:
        return std::exchange(cut, stream.size());
      case Chunks::Random:
        break;
    }
    // Mostly short chunks so that cuts land inside sequences and characters, some long ones
    // so that the emulator's run-at-a-time paths see whole buffers.
    const unsigned r = below(10);
    if (r < 5) return 1 + below(16);
    if (r < 8) return 17 + below(496);
    return 513 + below(3584);
  };
  const std::string label = name + " at " + std::to_string(cols) + "x" + std::to_string(rows) +
                            ", " + chunks_name(how) +
                            (how == Chunks::TwoParts ? " at " + std::to_string(cut) : "") +
                            (resizes ? " with resizes" : "");
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t n = std::min(chunk_size(), stream.size() - at);
    const std::string_view chunk = stream.substr(at, n);
    model.feed(chunk);
    emulator.feed(chunk);
    at += n;
    ++totals.checks;
    std::string d = difference(model, emulator);
    if (!d.empty()) {
      const std::size_t from = at > 40 ? at - 40 : 0;
      ADD_FAILURE() << label << ": after byte " << at << " (the chunk was bytes " << at - n << ".."
                    << at << ")\n"
                    << d << "\n  last bytes fed: \"" << escaped(stream.substr(from, at - from))
                    << "\"";
      return false;
    }
    if (resizes && below(4) == 0) {
      // Grow and shrink, now and then to a one-cell side, past the largest size or to a zero
      // size (which is ignored).
      unsigned c = 1 + below(2 * cols + 2);
      unsigned r = 1 + below(2 * rows + 2);
      switch (below(12)) {
        case 0:
          c = 1;
          break;
        case 1:
          r = 1;
          break;
        case 2:
          c = 1500;
          r = 1 + below(3);
          break;
        case 3:
          c = 0;
          break;
        default:
          break;
      }
      model.resize(c, r);
      emulator.term.resize(c, r);
      d = difference(model, emulator);
      if (!d.empty()) {
        ADD_FAILURE() << label << ": after resizing to " << c << "x" << r << " at byte " << at
                      << "\n"
                      << d;
        return false;
      }
    }
  }
  ++totals.streams;
  totals.bytes += stream.size();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------------

const std::string kCsi = "\x1b[";

class Rand {
 public:
  explicit Rand(std::uint32_t seed) : rng_(seed) {}
  unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  unsigned range(unsigned lo, unsigned hi) { return lo + below(hi - lo + 1); }  // inclusive
  bool chance(unsigned percent) { return below(100) < percent; }
  char printable() { return static_cast<char>(range(0x20, 0x7E)); }
  char alnum() {
    static constexpr std::string_view kAlnum =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return kAlnum[below(kAlnum.size())];
  }

 private:
  std::mt19937 rng_;
};

// Lines of 0..120 printable characters ending in CRLF, as a log scrolling past.
std::string ascii_lines(std::uint32_t seed, std::size_t target, unsigned, unsigned) {
  Rand r(seed);
  std::string s;
  while (s.size() < target) {
    for (unsigned n = r.below(121); n > 0; --n) s += r.printable();
    s += "\r\n";
  }
  return s;
}

// Full redraws where every cell has its own 256-colour pair and bold/italic toggles.
std::string dense_cells(std::uint32_t seed, std::size_t target, unsigned cols, unsigned rows) {
  Rand r(seed);
  std::string s;
  while (s.size() < target) {
    s += kCsi + "1;1H";
    for (unsigned i = 0; i < cols * rows && s.size() < target; ++i) {
      s += kCsi + "38;5;" + std::to_string(r.below(256)) + ";48;5;" + std::to_string(r.below(256)) +
           (r.chance(50) ? ";1" : ";22") + (r.chance(50) ? ";3" : ";23") + "m";
      s += r.alnum();
    }
    s += kCsi + "0m";
  }
  return s;
}

// Lines where each character has its own direct-colour pair, in the semicolon and the colon
// forms, with now and then an over-long component or a short, colourless form.
std::string truecolor_lines(std::uint32_t seed, std::size_t target, unsigned cols, unsigned) {
  Rand r(seed);
  std::string s;
  const auto component = [&]() -> std::string {
    if (r.chance(3)) return std::to_string(r.range(10000000, 99999999));  // saturates
    return std::to_string(r.below(256));
  };
  while (s.size() < target) {
    for (unsigned n = r.range(1, cols + 8); n > 0; --n) {
      const std::string f = component() + (r.chance(5) ? "" : ";" + component()) + ";" +
                            component() + ";" + component();
      switch (r.below(8)) {
        case 0:
          s += kCsi + "38:2::" + component() + ":" + component() + ":" + component() +
               ";48:2:" + component() + ":" + component() + ":" + component() + "m";
          break;
        case 1:
          s += kCsi + "38;2;" + component() + ";" + component() + "m";  // one short: no colour
          break;
        default:
          s += kCsi + "38;2;" + f + ";48;2;" + component() + ";" + component() + ";" + component() +
               "m";
          break;
      }
      s += r.printable();
    }
    s += kCsi + "0m\r\n";
  }
  return s;
}

char32_t from_ranges(Rand& r, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  const auto& [lo, hi] = *(ranges.begin() + r.below(static_cast<unsigned>(ranges.size())));
  return lo + r.below(static_cast<unsigned>(hi - lo + 1));
}

// Latin, accented, Greek and Cyrillic words, combining marks, CJK, emoji and box drawing, in
// lines of up to about 1.3 screen widths; some lines park a wide character at the margin.
std::string unicode_lines(std::uint32_t seed, std::size_t target, unsigned cols, unsigned) {
  Rand r(seed);
  std::string s;
  while (s.size() < target) {
    if (r.chance(15)) {
      // A wide character with one column left, or exactly two.
      s += kCsi + std::to_string(cols - r.below(2)) + "G";
    }
    const unsigned goal = r.below(cols + cols / 3 + 2);
    unsigned width = 0;
    while (width < goal) {
      switch (r.below(8)) {
        case 0:
        case 1:
          for (unsigned n = r.range(1, 9); n > 0; --n) s += static_cast<char>(r.range('a', 'z'));
          s += ' ';
          width += 10;
          break;
        case 2:
          for (unsigned n = r.range(1, 7); n > 0; --n) {
            append_utf8(s, from_ranges(r, {{0xC0, 0xD6}, {0xD8, 0xF6}, {0x100, 0x17F}}));
          }
          width += 7;
          break;
        case 3:
          for (unsigned n = r.range(1, 8); n > 0; --n) {
            append_utf8(s, from_ranges(r, {{0x3B1, 0x3C9}, {0x430, 0x44F}}));
          }
          width += 8;
          break;
        case 4:
          s += static_cast<char>(r.range('a', 'z'));
          for (unsigned n = r.range(1, 2); n > 0; --n) append_utf8(s, r.range(0x300, 0x36F));
          width += 1;
          break;
        case 5:
          for (unsigned n = r.range(1, 8); n > 0; --n) {
            append_utf8(
                s,
                from_ranges(
                    r, {{0x4E00, 0x9FFF}, {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0xAC00, 0xD7A3}}));
          }
          width += 16;
          break;
        case 6:
          for (unsigned n = r.range(1, 3); n > 0; --n) {
            append_utf8(
                s, from_ranges(r, {{0x1F300, 0x1F320}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6C5}}));
          }
          s += ' ';
          width += 7;
          break;
        default:
          for (unsigned n = r.range(1, 5); n > 0; --n) append_utf8(s, r.range(0x2500, 0x257F));
          width += 5;
          break;
      }
    }
    s += r.chance(90) ? "\r\n" : "\n";
  }
  return s;
}

// Cursor addressing and editing with scroll regions, the alternate screen, saved cursors,
// strings and resets, plus what a terminal must shrug off: private and intermediate forms,
// over-long parameter lists and numbers, controls and cancels inside sequences, C1 controls
// sent as UTF-8, character-set designations.
std::string editing(std::uint32_t seed, std::size_t target, unsigned cols, unsigned rows) {
  Rand r(seed);
  const auto row = [&] {
    return std::to_string(r.chance(95) ? r.range(1, rows) : r.below(rows * 8 + 8));
  };
  const auto col = [&] {
    return std::to_string(r.chance(95) ? r.range(1, cols) : r.below(cols * 4 + 8));
  };
  const auto count = [&](unsigned hi) -> std::string {
    if (r.chance(3)) return std::to_string(r.range(10000000, 99999999));
    const unsigned v = r.below(hi + 2);
    return v == 0 ? "" : std::to_string(v - 1);
  };
  const auto text = [&] {
    std::string t;
    for (unsigned n = r.range(1, 12); n > 0; --n) t += r.printable();
    if (r.chance(20)) append_utf8(t, r.chance(50) ? U'\u754c' : U'\u00e9');
    return t;
  };
  const auto long_params = [&] {
    std::string p;
    for (unsigned i = 0, n = r.range(30, 45); i < n; ++i) {
      if (i > 0) p += r.chance(80) ? ";" : ":";
      p += std::to_string(r.chance(30) ? r.range(0, 107) : r.range(0, 999999999));
    }
    return p;
  };
  // Hyperlinks: started and ended either way, among them what cannot be one (spaces, UTF-8,
  // too long, no address, cut short, cancelled).
  const auto link = [&]() -> std::string {
    const std::string end = r.chance(50) ? "\x07" : "\x1b\\";
    switch (r.below(10)) {
      case 0:
      case 1:
        return "\x1b]8;;" + end;
      case 2:
        return "\x1b]8;;http://x/" + text() + end;
      case 3:
        return "\x1b]8;;http://x/" + std::string(r.chance(50) ? 2039 : 2040, 'l') + end;
      case 4:
        return "\x1b]8;" + std::string(r.chance(50) ? 10 : kOscMax, 'p') + ";http://p/" + end;
      case 5:
        return "\x1b]8;http://no-params/" + end;
      case 6:
        return "\x1b]8;;http://c/\x18";
      default:
        return "\x1b]8;id=" + std::to_string(r.below(4)) + ";https://h/" +
               std::to_string(r.below(6)) + end;
    }
  };
  static const char* const kSgr[] = {"1",  "2",  "3",  "4",  "5",  "7",  "8",  "9",
                                     "22", "23", "24", "25", "27", "28", "29", "39",
                                     "49", "0",  "",   "31", "42", "95", "103"};
  static const char* const kMarked[] = {
      "\x1b[>4;2m", "\x1b[?4m",  "\x1b[>c",       "\x1b[0%m",   "\x1b[?1001s", "\x1b[?2J",
      "\x1b[?2K",   "\x1b[2 q",  "\x1b[!p",       "\x1b[?25$h", "\x1b[=5h",    "\x1b[4 @",
      "\x1b[>3S",   "\x1b[1?2h", "\x1b[ 1h",      "\x1b[4h",    "\x1b(B",      "\x1b)0",
      "\x1b#8",     "\x1b(%5",   "\x1b[?5;1000h", "\x1b[?;25l"};
  static const unsigned kModes[] = {25,   25,   47,   1047, 1049, 1049, 1000,
                                    1002, 1003, 1006, 2004, 1,    7};
  std::string s;
  while (s.size() < target) {
    switch (r.below(40)) {
      case 0:
      case 1:
      case 2:
      case 3:
        s += kCsi + row() + ";" + col() + (r.chance(80) ? "H" : "f");
        break;
      case 4:
        s += kCsi + "H";
        break;
      case 5:
        s += kCsi + count(10) + "ABCD"[r.below(4)];
        break;
      case 6:
        s += kCsi + (r.chance(50) ? col() + "G" : row() + "d");
        break;
      case 7:
        s += kCsi + std::string(1, "0123"[r.below(4)]) + "K";
        break;
      case 8:
        s += kCsi + std::string(1, "0123"[r.below(4)]) + "J";
        break;
      case 9:
        s += kCsi + count(5) + "LM"[r.below(2)];
        break;
      case 10:
        s += kCsi + count(10) + "@PX"[r.below(3)];
        break;
      case 11:
        s += kCsi + count(3) + "ST"[r.below(2)];
        break;
      case 12:
        if (r.chance(30)) {
          s += kCsi + "r";
        } else {
          const unsigned top = r.range(1, rows);
          s += kCsi + std::to_string(top) + ";" + std::to_string(r.range(top, rows + 1)) + "r";
        }
        break;
      case 13:
        s += r.chance(50) ? "\x1bM"
                          : (r.chance(70) ? "\x1b"
                                            "D"
                                          : "\x1b"
                                            "E");
        break;
      case 14:
        s += r.chance(50) ? "\x1b"
                            "7"
                          : "\x1b"
                            "8";
        break;
      case 15:
        s += "\b\t\r\n\v\f"[r.below(6)];
        break;
      case 16:
        s += "\r\n";
        break;
      case 17:
      case 18:
        s += kCsi + kSgr[r.below(std::size(kSgr))] + (r.chance(30) ? ";38;5;" : ";48;2;1;2;") +
             std::to_string(r.below(300)) + "m";
        break;
      case 19:
        s += kCsi + "?" + std::to_string(kModes[r.below(std::size(kModes))]) +
             (r.chance(50) ? "h" : "l");
        break;
      case 20:
        s += kMarked[r.below(std::size(kMarked))];
        break;
      case 21:
        // Long parameter strings: more values than are kept, numbers past 16 bits.
        s += kCsi + long_params() + "mHrJ@"[r.below(5)];
        break;
      case 22:
        switch (r.below(8)) {
          case 0:
            s += "\x1b]0;" + text() + "\x07";
            break;
          case 1:
            s += "\x1b]2;" + text() + "\n" + text() + "\x1b\\";
            break;
          case 2:
            s += "\x1bP1$q" + text() + "\x1b\\";
            break;
          case 3:
            s += "\x1b_" + text() + "\x1b\\";
            break;
          case 4:
            s += "\x1b^" + text() + "\x18";
            break;
          default:
            s += link();
            break;
        }
        break;
      case 23:
        // A control, a cancel or a fresh ESC in the middle of a sequence.
        switch (r.below(4)) {
          case 0:
            s += kCsi + "2\n;3H";
            break;
          case 1:
            s += kCsi +
                 "12\x18"
                 "A";
            break;
          case 2:
            s += kCsi +
                 "3\x1a"
                 "B";
            break;
          default:
            s += kCsi + "5\x1b[2C";
            break;
        }
        break;
      case 24: {
        // C1 controls as UTF-8, stray bytes and cut characters.
        static const char* const kOdd[] = {
            "\xc2\x9b"
            "2J",
            "\xc2\x85",
            "\xc2\x9d",
            "\x9b"
            "A",
            "\xe4\xb8",
            "\xff",
            "\xf0\x9f\x98",
            "\x7f"};
        s += kOdd[r.below(std::size(kOdd))];
        break;
      }
      case 25:
        if (r.chance(5))
          s += "\x1b"
               "c";
        break;
      default:
        s += text();
        break;
    }
  }
  s += kCsi + "r" + kCsi + "0m" + kCsi + "?25h";
  return s;
}

// A full-screen program on the alternate screen: whole redraws with a gutter and coloured
// words, pager scrolling inside a region (line feeds at its bottom, reverse index at its top,
// SU and SD), partial updates between a saved and a restored cursor, a reverse-video status
// line. Begins with some normal-screen output so that leaving shows it again.
std::string full_screen_app(std::uint32_t seed, std::size_t target, unsigned cols, unsigned rows) {
  Rand r(seed);
  static const char* const kWords[] = {"if",     "else",   "for",    "while", "return", "int",
                                       "char",   "void",   "static", "const", "struct", "buffer",
                                       "screen", "cursor", "row",    "col",   "width",  "region"};
  const auto content = [&](unsigned max_width) {
    std::string line;
    const unsigned goal = r.below(max_width + 1);
    unsigned w = 0;
    while (true) {
      const std::string word = kWords[r.below(std::size(kWords))];
      if (w + word.size() + 1 > goal) break;
      const unsigned style = r.below(10);
      if (style < 3) {
        line += kCsi + std::to_string(r.chance(50) ? r.range(30, 37) : r.range(90, 97)) + "m" +
                word + kCsi + "39m ";
      } else if (style == 3) {
        line += kCsi + "1;38;5;" + std::to_string(r.below(256)) + "m" + word + kCsi + "22;39m ";
      } else {
        line += word + " ";
      }
      w += static_cast<unsigned>(word.size()) + 1;
    }
    return line;
  };
  const auto at = [&](unsigned row, unsigned col) {
    return kCsi + std::to_string(row) + ";" + std::to_string(col) + "H";
  };
  const auto status = [&](unsigned frame) {
    std::string text = " NORMAL  file_" + std::to_string(frame % 97) + ".c  " +
                       std::to_string(r.range(1, 9999)) + "," + std::to_string(r.range(1, 80));
    text.resize(cols, ' ');
    return at(rows, 1) + kCsi + "7m" + text + kCsi + "27m";
  };
  const unsigned body = std::max(rows - 1, 1u);
  std::string s = ascii_lines(seed, 2000, cols, rows) + kCsi + "44m" + kCsi + "?1049h" + kCsi +
                  "H" + kCsi + "2J";
  for (unsigned frame = 0; s.size() < target; ++frame) {
    const unsigned kind = r.below(10);
    if (kind < 5) {
      s += kCsi + "?25l" + kCsi + "0m" + kCsi + "H" + kCsi + "2J";
      for (unsigned row = 1; row < rows; ++row) {
        char gutter[16];
        std::snprintf(gutter, sizeof gutter, "%4u ", row + frame % 1000);
        s += at(row, 1) + kCsi + "90m" + gutter + kCsi + "39m\u2502" +
             content(cols > 6 ? cols - 6 : 1) + kCsi + "K";
      }
    } else if (kind < 8) {
      s += kCsi + "?25l" + kCsi + "1;" + std::to_string(body) + "r";
      const unsigned k = r.range(1, 5);
      const unsigned how = r.below(10);
      if (how < 7) {
        s += at(body, 1);
        for (unsigned i = 0; i < k; ++i) s += "\n\r" + kCsi + "K" + content(cols);
      } else if (how < 9) {
        for (unsigned i = 0; i < k; ++i) s += at(1, 1) + "\x1bM" + kCsi + "2K" + content(cols);
      } else {
        const bool up = r.chance(50);
        s += kCsi + std::to_string(k) + (up ? "S" : "T");
        const unsigned first = up && body > k ? body + 1 - k : 1;
        for (unsigned row = first; row < first + k && row <= body; ++row) {
          s += at(row, 1) + kCsi + "K" + content(cols);
        }
      }
      s += kCsi + "r";
    } else {
      s += "\x1b"
           "7" +
           kCsi + "?25l";
      for (unsigned n = r.range(1, 5); n > 0; --n) {
        s += at(r.range(1, body), 1) + kCsi + "2K" + content(cols);
      }
      if (r.chance(30)) {
        s += at(r.range(1, body), 1) + kCsi + std::to_string(r.range(1, 3)) +
             (r.chance(50) ? "L" : "M");
      }
      if (r.chance(10)) s += "\x1b]2;file_" + std::to_string(frame % 97) + ".c\x1b\\";
      s += status(frame) +
           "\x1b"
           "8";
    }
    if (kind < 8) s += status(frame) + at(r.range(1, body), r.range(1, cols));
    s += kCsi + "?25h";
  }
  s += kCsi + "0m" + kCsi + "?1049l";
  return s;
}

// Runs of printable ASCII of every length around the sizes the emulator writes in blocks (8,
// 16 and 64 cells) and around the row width, from random columns, some with the wrap already
// pending, under a coloured pen; long unbroken runs wrap over many rows and scroll, some
// inside a region.
std::string text_runs(std::uint32_t seed, std::size_t target, unsigned cols, unsigned rows) {
  Rand r(seed);
  std::string s;
  while (s.size() < target) {
    switch (r.below(8)) {
      case 0:
        s += kCsi + std::to_string(r.range(1, rows)) + ";" +
             std::to_string(r.chance(20) ? cols : r.range(1, cols)) + "H";
        break;
      case 1: {
        std::string pen = kCsi + "0";
        if (r.chance(70)) pen += ";38;5;" + std::to_string(r.below(256));
        if (r.chance(50)) {
          pen += ";48;2;" + std::to_string(r.below(256)) + ";" + std::to_string(r.below(256)) +
                 ";" + std::to_string(r.below(256));
        }
        for (const char* flag : {";1", ";2", ";3", ";4", ";7", ";9"}) {
          if (r.chance(25)) pen += flag;
        }
        s += pen + "m";
        break;
      }
      case 2:
        if (r.chance(70)) {
          s += kCsi + "r";
        } else {
          const unsigned top = r.range(1, rows);
          s += kCsi + std::to_string(top) + ";" + std::to_string(r.range(top, rows)) + "r" + kCsi +
               std::to_string(r.range(top, rows)) + "d";
        }
        break;
      case 3:
        s += r.chance(70) ? "\r\n" : (r.chance(50) ? "\n" : "\r");
        break;
      case 4:
        append_utf8(s, r.chance(50) ? U'\u4e2d' : U'\u0301');
        break;
      default: {
        static const unsigned kLengths[] = {7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128};
        unsigned n;
        switch (r.below(4)) {
          case 0:
            n = kLengths[r.below(std::size(kLengths))];
            break;
          case 1:
            n = cols - 1 + r.below(3);  // a row's width, one less or one more
            break;
          case 2:
            n = r.range(1, 24);
            break;
          default:
            n = r.range(1, 3000);
            break;
        }
        for (; n > 0; --n) s += r.printable();
        break;
      }
    }
  }
  return s;
}

// Control sequences whose parameter strings run from a few bytes to past 40: numbers of zero
// to ten digits (leading zeros, values past 16 bits), empty values, ':' and ';' in any order,
// more values than are kept, every SGR value from 0 to 109, extended colours cut short or
// complete, and now and then a marker, an intermediate or a control where the parameters
// stop. Text between them shows what the pen and the cursor became.
std::string parameter_strings(std::uint32_t seed, std::size_t target, unsigned cols,
                              unsigned rows) {
  Rand r(seed);
  const auto number = [&]() -> std::string {
    const unsigned digits = r.below(11);
    std::string n;
    for (unsigned i = 0; i < digits; ++i) {
      n += static_cast<char>('0' + (r.chance(30) ? 0 : r.below(10)));
    }
    return n;
  };
  std::string s;
  while (s.size() < target) {
    std::string params;
    switch (r.below(4)) {
      case 0: {
        // Any mix, aiming at lengths around 8, 16 and 32 bytes.
        static const unsigned kLengths[] = {6, 7, 8, 9, 15, 16, 17, 30, 31, 32, 33, 45};
        const unsigned want = kLengths[r.below(std::size(kLengths))];
        while (params.size() < want) {
          params += number();
          if (params.size() < want) params += r.chance(75) ? ';' : ':';
        }
        break;
      }
      case 1:
        // SGR values one by one, some with extended colours.
        for (unsigned n = r.range(1, 12); n > 0; --n) {
          if (!params.empty()) params += ';';
          const unsigned v = r.below(110);
          params += std::to_string(v);
          if ((v == 38 || v == 48) && r.chance(80)) {
            static const char* const kColours[] = {
                ";5;", ";2;", ":5:", ":2::", ":2:", ";5", ";2;1;", ";7;", ";5;300;", ":5:1:"};
            params += kColours[r.below(std::size(kColours))];
            params += std::to_string(r.below(300)) + ";" + std::to_string(r.below(300)) + ";" +
                      std::to_string(r.below(70000));
          }
        }
        break;
      case 2:
        // A colour pair as busy output sends it, with numbers of every width.
        params = "38;2;" + number() + ";" + number() + ";" + number() + ";48;5;" + number();
        break;
      default:
        params = std::to_string(r.below(rows + 3)) + ";" + std::to_string(r.below(cols + 3));
        break;
    }
    std::string seq = kCsi;
    if (r.chance(4)) seq += "?>="[r.below(3)];
    seq += params;
    switch (r.below(40)) {
      case 0:
        seq += ' ';  // an intermediate: no effect
        break;
      case 1:
        seq += '?';  // a marker after parameters: the sequence is dropped
        break;
      case 2:
        seq += "\r";  // a control inside: acts at once
        break;
      case 3:
        seq += r.chance(50) ? "\x7f" : "\xc3";  // DEL or a byte past ASCII: skipped
        seq += number();
        break;
      default:
        break;
    }
    static constexpr std::string_view kFinals = "mmmmmmmmHfrX@PGdABCDKJLMST";
    seq += kFinals[r.below(kFinals.size())];
    s += seq;
    for (unsigned n = r.below(4); n > 0; --n) s += r.printable();
    if (r.chance(3)) s += "\r\n";
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------------------------

void report(const char* what, const Totals& t, std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("%s: %zu streams, %zu bytes, %zu comparisons, %lld ms\n", what, t.streams, t.bytes,
              t.checks, static_cast<long long>(ms));
}

// The model is only a safety net if it is right on its own: a few outcomes worked out by hand.
TEST(Model, KnownOutcomes) {
  struct Case {
    const char* name;
    unsigned cols, rows;
    std::string_view input;
    std::vector<std::string> screen;
    unsigned row, col;
    bool wrap;
    std::size_t scrollback;
  };
  const Case cases[] = {
      {"wrap is deferred", 3, 2, "abc", {"abc", ""}, 0, 2, true, 0},
      {"the next character wraps", 3, 2, "abcd", {"abc", "d"}, 1, 1, false, 0},
      {"wrap at the bottom scrolls into the scrollback",
       3,
       2,
       "abcdefg",
       {"def", "g"},
       1,
       1,
       false,
       1},
      {"wide character at the margin goes below",
       3,
       2,
       "ab\xe4\xb8\xad",
       {"ab", "\xe4\xb8\xad"},
       1,
       2,
       false,
       0},
      {"wide character filling the row defers the wrap",
       4,
       2,
       "ab\xe4\xb8\xad",
       {"ab\xe4\xb8\xad", ""},
       0,
       3,
       true,
       0},
      {"combining mark joins the character before it",
       4,
       1,
       "e\xcc\x81x",
       {"e\xcc\x81x"},
       0,
       2,
       false,
       0},
      {"cut character then text", 4, 1, "\xe2\x82z", {"\xef\xbf\xbdz"}, 0, 2, false, 0},
      {"C1 from UTF-8 does nothing",
       4,
       1,
       "\xc2\x9b"
       "2Jq",
       {"2Jq"},
       0,
       3,
       false,
       0},
      {"marked sequences have no effect but selective erase",
       4,
       2,
       "ab\x1b[>2J\x1b[2 q\x1b[?2Kc",
       {"  c", ""},
       0,
       3,
       false,
       0},
      {"scroll left moves the region's rows",
       4,
       2,
       "abcd\r\nef\x1b[2 @",
       {"cd", ""},
       1,
       2,
       false,
       0},
      {"region from row 0 feeds the scrollback",
       3,
       3,
       "a\r\nb\r\nc\x1b[1;2r\x1b[2;1H\nz",
       {"b", "z", "c"},
       1,
       1,
       false,
       1},
      {"SU does not", 3, 2, "a\r\nb\x1b[S", {"b", ""}, 1, 1, false, 0},
      {"alternate screen does not",
       3,
       2,
       "x\x1b[?1049h\r\n\n\n\n\x1b[?1049l",
       {"x", ""},
       0,
       1,
       false,
       0},
      {"OSC, DCS and CAN swallow their content",
       5,
       1,
       "\x1b]0;t\nt\x07"
       "a\x1bPq\x07z\x1b\\b\x1b[1\x18"
       "c",
       {"abc"},
       0,
       3,
       false,
       0},
      {"numbers saturate", 5, 2, "\x1b[99999999;2H", {"", ""}, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    Model m(c.cols, c.rows);
    m.feed(c.input);
    std::vector<std::string> screen;
    for (const Row& row : m.screen.grid) screen.push_back(row_text(row, &m.graphemes));
    EXPECT_EQ(screen, c.screen) << c.name;
    EXPECT_EQ(m.screen.row, c.row) << c.name;
    EXPECT_EQ(m.screen.col, c.col) << c.name;
    EXPECT_EQ(m.screen.wrap, c.wrap) << c.name;
    EXPECT_EQ(m.scrollback.size(), c.scrollback) << c.name;
  }
}

TEST(Model, ComparisonSeesEveryKindOfDifference) {
  struct Case {
    const char* name;
    std::string_view model_input, emulator_input;
    std::string_view expect;  // a piece of the report
  };
  const Case cases[] = {
      {"cell", "ab", "ac", "screen row 0 differs from column 1"},
      {"colour", "\x1b[31ma", "\x1b[32ma", "emulator cell: U+0061 fg=idx2"},
      {"cursor", "\x1b[2;2H", "\x1b[2;3H", "cursor column: model 1, emulator 2"},
      {"wrap", "abcd", "abcd\x1b[C", "deferred wrap"},
      {"region", "\x1b[1;2r", "", "scroll region bottom"},
      {"pen", "\x1b[1m", "", "pen"},
      {"saved cursor",
       "\x1b"
       "7",
       "", "saved cursor"},
      {"mode", "\x1b[?2004h", "", "bracketed paste"},
      {"scrollback", "\n\n\n\n", "\n\n\n", "scrollback lines"},
      {"scrollback cells", "\n\n\n\n", "x\r\n\n\n\n", "scrollback line 0"},
      {"parked screen", "x\x1b[?1049h", "y\x1b[?1049h", "parked normal screen row 0"},
      {"row wrap", "abcde", "abcd\r\ne", "screen row 0 wrap: model 1, emulator 0"},
      {"scrollback wrap", "abcdefghijklm", "abcd\r\nefghijklm", "scrollback line 0 wrap"},
      {"cursor keys", "\x1b[?1h", "", "application cursor keys"},
  };
  for (const Case& c : cases) {
    Model m(4, 3);
    Emulator e(4, 3);
    m.feed(c.model_input);
    e.feed(c.emulator_input);
    EXPECT_NE(difference(m, e).find(c.expect), std::string::npos)
        << c.name << ": " << difference(m, e);
  }
  Model m(4, 3);
  Emulator e(4, 3);
  EXPECT_EQ(difference(m, e), "");
  EXPECT_EQ(escaped("\x1b[1m\r\n\\\xff"), "\\e[1m\\r\\n\\\\\\xff");
}

TEST(ModelDiff, GeneratedStreams) {
  struct Size {
    unsigned cols, rows;
  };
  const Size sizes[] = {{1, 1}, {1, 9}, {7, 1}, {2, 2}, {80, 24}, {13, 5}, {131, 43}, {37, 17}};
  const auto start = std::chrono::steady_clock::now();
  Totals totals;
  std::uint32_t seed = 1;
  for (const Size& size : sizes) {
    for (int i = 0; i < 5; ++i, ++seed) {
      const std::string stream = testing::generated_stream(seed, 3000);
      const std::string name = "generated_stream(" + std::to_string(seed) + ", 3000)";
      for (Chunks how : {Chunks::Whole, Chunks::Random, Chunks::Fixed4096}) {
        compare(name, stream, size.cols, size.rows, how, false, seed, totals);
      }
      compare(name, stream, size.cols, size.rows, Chunks::Random, true, seed, totals);
    }
    // Short streams one byte at a time: every cut in every sequence.
    const std::string stream = testing::generated_stream(seed, 300);
    compare("generated_stream(" + std::to_string(seed) + ", 300)", stream, size.cols, size.rows,
            Chunks::Bytewise, false, seed, totals);
  }
  report("generated streams", totals, start);
}

// The largest screen, asked for directly and past the limit. Few comparisons, and a short
// stream for the tallest: every switch to the alternate screen and back copies a million cells
// in each terminal.
TEST(ModelDiff, LargestScreen) {
  const auto start = std::chrono::steady_clock::now();
  Totals totals;
  const std::string stream = testing::generated_stream(7, 3000);
  compare("generated_stream(7, 3000), its first 1500 bytes", stream.substr(0, 1500), 1000, 1000,
          Chunks::Whole, false, 7, totals);
  compare("generated_stream(7, 3000)", stream, 5000, 2, Chunks::Fixed4096, false, 7, totals);
  compare("generated_stream(7, 3000)", stream, 3, 5000, Chunks::Fixed4096, false, 7, totals);
  // And the smallest: a zero side is taken as one.
  compare("generated_stream(7, 3000)", stream, 0, 4, Chunks::Fixed4096, false, 7, totals);
  const std::string runs = text_runs(8, 60 * 1024, 1000, 3);
  compare("text runs (seed 8)", runs, 1000, 3, Chunks::Fixed4096, false, 8, totals);
  report("largest screen", totals, start);
}

// Short streams of the trickiest constructs cut in two at every offset, so that each cut
// meets the emulator's whole-buffer paths on both sides: inside a parameter run, between ESC
// and its final byte, inside a character, inside a string.
TEST(ModelDiff, EveryCut) {
  const auto start = std::chrono::steady_clock::now();
  Totals totals;
  struct Short {
    const char* name;
    std::string stream;
  };
  const Short streams[] = {
      {"parameter strings (seed 31)", parameter_strings(31, 700, 20, 6)},
      {"editing (seed 32)", editing(32, 700, 20, 6)},
      {"unicode lines (seed 33)", unicode_lines(33, 500, 20, 6)},
      {"generated_stream(34, 120)", testing::generated_stream(34, 120)},
  };
  for (const Short& s : streams) {
    for (std::size_t cut = 1; cut < s.stream.size(); ++cut) {
      if (!compare(s.name, s.stream, 20, 6, Chunks::TwoParts, false, 0, totals, cut)) break;
    }
  }
  report("every cut", totals, start);
}

TEST(ModelDiff, Workloads) {
  using Generator =
      std::string (*)(std::uint32_t seed, std::size_t target, unsigned cols, unsigned rows);
  struct Workload {
    const char* name;
    Generator make;
    unsigned cols, rows;
    std::size_t kib;
  };
  const Workload workloads[] = {
      // Long enough at 80x24 that the scrollback fills and its oldest lines are replaced.
      {"ascii lines", ascii_lines, 80, 24, 100},
      {"ascii lines", ascii_lines, 33, 7, 60},
      {"dense cells", dense_cells, 80, 24, 100},
      {"truecolor lines", truecolor_lines, 80, 24, 80},
      {"unicode lines", unicode_lines, 80, 24, 100},
      {"unicode lines", unicode_lines, 9, 4, 40},
      {"unicode lines", unicode_lines, 1, 3, 20},
      {"editing", editing, 80, 24, 120},
      {"editing", editing, 17, 6, 60},
      {"editing", editing, 200, 60, 60},
      {"full-screen app", full_screen_app, 80, 24, 100},
      {"full-screen app", full_screen_app, 23, 3, 40},
      {"text runs", text_runs, 80, 24, 100},
      {"text runs", text_runs, 64, 5, 60},
      {"text runs", text_runs, 17, 1, 30},
      {"parameter strings", parameter_strings, 80, 24, 100},
      {"parameter strings", parameter_strings, 11, 7, 40},
  };
  const auto start = std::chrono::steady_clock::now();
  Totals totals;
  std::uint32_t seed = 100;
  for (const Workload& w : workloads) {
    ++seed;
    const std::string stream = w.make(seed, w.kib * 1024, w.cols, w.rows);
    const std::string name = std::string(w.name) + " (seed " + std::to_string(seed) + ")";
    for (Chunks how : {Chunks::Whole, Chunks::Random, Chunks::Fixed4096}) {
      compare(name, stream, w.cols, w.rows, how, false, seed, totals);
    }
    compare(name, stream, w.cols, w.rows, Chunks::Random, true, seed, totals);
  }
  report("workloads", totals, start);
}

}  // namespace
}  // namespace balgin_term
