#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "term/cell.hpp"
#include "term/grapheme.hpp"
#include "term/simd/cells.hpp"

namespace balgin_term {

// A row as it left the screen: an independent copy, exactly as wide as the screen was.
// Row buffers start on a cache line: the cell writers store 64 bytes at a time, and a store
// that straddles two lines costs two.
template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t n) { ::operator delete(p, n * sizeof(T), kAlign); }
  friend bool operator==(const LineAllocator&, const LineAllocator&) { return true; }
};
using Line = std::vector<Cell, LineAllocator<Cell>>;

// How a row ends: at its last column (the next row is another line), or continued on the next
// row because text ran past the end. A wide character without room in the last column moves to
// the next row and leaves that column blank: a padded wrap, whose blank cell is no text.
enum class Wrap : std::uint8_t { None, Full, Padded };

// What DECSC keeps: the position, the pen, and the interpreter's origin mode and character-set
// state (G0..G3 and which of them GL shows), which the screen stores without reading.
struct SavedCursor {
  unsigned row = 0;
  unsigned col = 0;
  bool wrap_pending = false;
  Cell pen{};
  bool origin = false;
  std::uint8_t gl = 0;
  std::array<std::uint8_t, 4> charsets{};
};

// Receives rows scrolling off the top of the screen, with how each ended. The sink may keep the
// row's storage itself and leave in its place a buffer of any size for the screen to reuse, so a
// line that scrolls into the scrollback moves there without a copy.
class LineSink {
 public:
  virtual void take_line(Line& row, Wrap wrap) = 0;

 protected:
  ~LineSink() = default;
};

// The cell grid of one screen with its cursor, deferred-wrap flag, scroll region and
// saved-cursor slot. It knows nothing of escape sequences; the interpreter passes the pen.
//
// Each row has its own cell buffer: scrolling a region rotates the row handles and clears the
// rows that came in instead of moving every cell, and a row leaving the top can hand its buffer
// to the scrollback.
class Screen {
 public:
  // Both sizes must be at least 1; a zero size is a programming error and aborts.
  Screen(unsigned cols, unsigned rows, const Cell& fill = kBlankCell);

  unsigned cols() const { return cols_; }
  unsigned rows() const { return rows_; }
  unsigned scroll_top() const { return scroll_top_; }
  unsigned scroll_bottom() const { return scroll_bottom_; }
  // Callers pass top <= bottom < rows.
  void set_scroll_region(unsigned top, unsigned bottom);

  std::span<const Cell> row(unsigned r) const { return {line(r).data(), cols_}; }
  // Whether row r continues on the next row. Set when text wraps off the row; a row that scrolls
  // keeps it; erasing the row's last cell, or a row coming in blank, clears it.
  Wrap wrap(unsigned r) const { return wraps_[order_[top_ + r]]; }

  // The one rule of the fast printing path: a character w columns wide (w >= 1) written at
  // column col fits on a row cols wide without reaching its end. Whatever reaches the end (a
  // wrap left pending, a wide character without room) goes the general way.
  static constexpr bool fits(std::size_t col, std::size_t w, std::size_t cols) {
    return col + w < cols;
  }

  // The sink receives lines leaving a region that starts at row 0; with no sink they are
  // dropped. Each returns whether the scroll region moved.
  bool print(char32_t c, const Cell& pen, LineSink* sink) {
    const unsigned w = char_width(c);
    // Zero-width characters join the previous cell, which the interpreter does.
    if (w == 0) return false;
    if (!wrap_pending && fits(cursor_col, w, cols_)) {
      put_char(row_ptr(cursor_row) + cursor_col, ink_of(pen), c, w);
      cursor_col += w;
      return false;
    }
    return print_at_edge(c, w, pen, sink);
  }
  // A run of printable ASCII (0x20..0x7E), all of width 1.
  bool print_ascii(const std::uint8_t* text, std::size_t n, const Cell& pen, LineSink* sink) {
    if (!wrap_pending && fits(cursor_col, n, cols_)) {
      simd::write_ascii(row_ptr(cursor_row) + cursor_col, text, n, pen);
      cursor_col += static_cast<unsigned>(n);
      return false;
    }
    return print_ascii_at_edge(text, n, pen, sink);
  }
  // print's fast path for characters one after another on the cursor's row, with the row, the
  // column and the pen held in registers: stores into the row could otherwise alias the
  // screen's own fields, which would then be read back from memory for every character. It
  // refuses (returns false, having changed nothing) what does not fit; finish() hands the
  // column back, and refresh() starts again from the screen's state.
  class RowWriter {
   public:
    RowWriter(Screen& screen, const Cell& pen) : screen_(screen), pen_(pen) { refresh(); }

    bool put(char32_t c) {
      const unsigned w = char_width(c);
      if (w == 0) [[unlikely]]
        return join(c);
      if (row_ == nullptr || !fits(col_, w, cols_)) return false;
      put_char(row_ + col_, ink_, c, w);
      col_ += w;
      wrote_ = true;
      return true;
    }
    // Returns whether anything was taken since the last refresh.
    bool finish() {
      screen_.cursor_col = col_;
      return wrote_;
    }
    // Until the next refresh nothing fits.
    void refuse_all() { row_ = nullptr; }
    // A diacritic on the letter just written, packed into its cell's value; anything else
    // that joins (through the table) is refused, for print to join.
    bool join(char32_t c) {
      if (row_ == nullptr || col_ == 0 || !GraphemeTable::packable_mark(c)) return false;
      Cell& prev = row_[col_ - 1];
      const char32_t old = prev.c;
      if (GraphemeTable::packable_base(old)) {
        prev.c = GraphemeTable::pack(old, c, 0);
      } else if (GraphemeTable::is_inline(old) && (old & 0x7F) == 0) {
        prev.c = old | (c - 0x300 + 1);
      } else {
        return false;
      }
      wrote_ = true;
      return true;
    }
    void refresh() {
      row_ = screen_.wrap_pending ? nullptr : screen_.row_ptr(screen_.cursor_row);
      col_ = screen_.cursor_col;
      cols_ = screen_.cols_;
      ink_ = ink_of(pen_);
      wrote_ = false;
    }

   private:
    Screen& screen_;
    const Cell& pen_;
    Cell* row_ = nullptr;  // null while a wrap is pending: nothing fits then
    unsigned col_ = 0;
    unsigned cols_ = 0;
    CellBits ink_{};
    bool wrote_ = false;
  };

  bool linefeed(const Cell& pen, LineSink* sink) {
    if (cursor_row != scroll_bottom_) {
      // On the last screen row below the region the cursor stays where it is.
      if (cursor_row + 1 < rows_) ++cursor_row;
      return false;
    }
    scroll_region_up(1, pen.bg, sink);
    return true;
  }
  // Whether the scroll region is the whole screen.
  bool region_is_screen() const { return scroll_top_ == 0 && scroll_bottom_ + 1 == rows_; }
  // Returns how many rows the region moved.
  unsigned scroll_region_up(unsigned n, Color bg, LineSink* sink);
  // Rows the region has moved up, ever: the damage tracking tells a move by how much a print
  // that wrapped at the bottom scrolled.
  std::uint64_t lines_scrolled_up() const { return scrolled_up_; }

  void scroll_region_down(unsigned n, Color bg);
  void insert_lines(unsigned n, const Cell& pen);
  void delete_lines(unsigned n, const Cell& pen);
  void insert_chars(unsigned n, const Cell& pen);
  void delete_chars(unsigned n, const Cell& pen);
  // Up to n cells from the cursor, stopping at the end of the row.
  void erase_chars(unsigned n, const Cell& pen);
  void erase_line(std::uint16_t mode, const Cell& pen);
  void erase_display(std::uint16_t mode, const Cell& pen);
  // Cuts or pads the grid from its top-left corner (the alternate screen's resize).
  void resize(unsigned cols, unsigned rows);
  // Takes lines (each cols cells wide) with their wraps as the whole grid and puts the cursor
  // at (row, col): the normal screen's resize, which lays its text out anew. The region
  // becomes the whole screen and the saved cursor is forgotten, as with resize.
  void replace(unsigned cols, std::vector<Line> lines, std::vector<Wrap> wraps, unsigned row,
               unsigned col, bool pending);
  // Hands row r's buffer over, leaving the row empty: only for a resize that replaces the whole
  // grid right after.
  Line take_row(unsigned r) { return std::move(line(r)); }

  // One cell, for the interpreter's rarer operations (joining a mark, selective erase).
  Cell& at(unsigned r, unsigned c) { return line(r)[c]; }

  unsigned cursor_row = 0;
  unsigned cursor_col = 0;
  // DECAWM: when off, text reaching the last column overwrites it and never wraps.
  bool autowrap = true;
  // Deferred wrap: the last character went into the last column and the cursor waits there.
  bool wrap_pending = false;
  std::optional<SavedCursor> saved;

 private:
  Line& line(unsigned r) { return lines_[order_[top_ + r]]; }
  const Line& line(unsigned r) const { return lines_[order_[top_ + r]]; }
  Cell* row_ptr(unsigned r) { return line(r).data(); }
  // A character of width w, or the double-width right half it brings (U+0000), in the cells at
  // p: the one place a printed character is stored.
  static void put_char(Cell* p, CellBits ink, char32_t c, unsigned w) {
    store_cell(p, with_char(ink, c));
    if (w >= 2) store_cell(p + 1, ink);
  }
  // print and print_ascii where the fast path does not apply: at the end of the row.
  bool print_at_edge(char32_t c, unsigned w, const Cell& pen, LineSink* sink);
  bool print_ascii_at_edge(const std::uint8_t* text, std::size_t n, const Cell& pen,
                           LineSink* sink);
  // Clears the deferred wrap by moving to the start of the next line; returns whether the
  // region scrolled.
  bool take_pending_wrap(Color bg, LineSink* sink);
  // The line advance of text running off the cursor's row: the row is marked as continued when
  // the cursor does leave it.
  bool wrap_line(Wrap how, Color bg, LineSink* sink);
  Wrap& wrap_of(unsigned r) { return wraps_[order_[top_ + r]]; }
  void fill_row(unsigned r, unsigned from, unsigned to, CellBits cell);
  void fill_rows(unsigned from, unsigned to, CellBits cell);
  // As fill_rows, for rows whose buffer a sink may have swapped for one of another size.
  void refill_rows(unsigned from, unsigned to, CellBits cell);
  // The top row's buffer becomes the bottom row, cleared to bg: the window over order_
  // slides down one.
  void slide_window(Color bg);
  // Moves rows [first, last] up by k (k <= last - first + 1), clearing the k rows that come in.
  void rotate_up(unsigned first, unsigned last, unsigned k, Color bg);
  void rotate_down(unsigned first, unsigned last, unsigned k, Color bg);
  // The line advance before a wrapped character; returns whether the region scrolled.
  bool advance_line(Color bg, LineSink* sink);

  unsigned cols_;
  unsigned rows_;
  unsigned scroll_top_ = 0;
  unsigned scroll_bottom_;
  // The rows' buffers, each exactly cols_ cells, in no particular order; order_[top_ ..
  // top_ + rows_) lists them top first, so that scrolling moves small indices rather than the
  // buffers' handles. order_ holds twice that: a line feed at the bottom of the whole screen
  // only appends the departing row's index and moves top_ on, and the window is copied back to
  // the front once every rows_ such line feeds.
  std::vector<Line> lines_;
  std::vector<Wrap> wraps_;  // per buffer, as lines_
  std::vector<std::uint32_t> order_;
  unsigned top_ = 0;
  std::uint64_t scrolled_up_ = 0;
};

}  // namespace balgin_term
