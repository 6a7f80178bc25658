#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "term/cell.hpp"

namespace balgin_term {

// A cell as one 16-byte value, for the loops that store cells whole.
#if defined(__SSE2__)
using CellBits = __m128i;
inline CellBits bits_of(const Cell& cell) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(&cell));
}
// erased_cell(bg), built in a register: a cell built in memory field by field and then loaded
// whole stalls the load until those narrower stores have left the core, on every erase.
inline CellBits erased_bits(Color bg) {
  std::uint32_t b;
  std::memcpy(&b, &bg, sizeof b);
  return _mm_set_epi32(0, static_cast<int>(b), 0, static_cast<int>(U' '));
}
inline void store_cell(Cell* p, CellBits v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
// The pen with its character slot cleared, and such a template with a character put in.
inline CellBits ink_of(const Cell& pen) {
  return _mm_and_si128(bits_of(pen), _mm_set_epi32(-1, -1, -1, 0));
}
inline CellBits with_char(CellBits ink, char32_t c) {
  return _mm_or_si128(ink, _mm_cvtsi32_si128(static_cast<int>(c)));
}
#else
using CellBits = Cell;
inline CellBits bits_of(const Cell& cell) { return cell; }
inline CellBits erased_bits(Color bg) { return erased_cell(bg); }
inline void store_cell(Cell* p, CellBits v) { *p = v; }
inline CellBits ink_of(const Cell& pen) {
  Cell ink = pen;
  ink.c = 0;
  return ink;
}
inline CellBits with_char(CellBits ink, char32_t c) {
  ink.c = c;
  return ink;
}
#endif

// Runs of cells are written 64 bytes (four cells) per store where the processor has AVX-512
// (with its byte and 128-bit forms), which a scroll, an erase and a line of text all are. A run
// of up to sixteen cells takes the same path whatever its length, with masked loads and
// stores, so runs of random lengths cost no mispredicted branches; a lone cell stays inline.
namespace wide_cells {
// Set once at start-up from the processor's features.
extern const bool available;
void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen);
void fill(Cell* p, std::size_t n, CellBits cell);
// A single cell is not worth the call.
inline constexpr std::size_t kMinRun = 2;
}  // namespace wide_cells

// Writes text[0..n) with the pen's colours and flags. Each cell is built in a register and
// stored whole: patching the character into a cell in memory and copying it back costs a
// store-forwarding stall per character.
inline void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen) {
  static_assert(offsetof(Cell, c) == 0 && sizeof(char32_t) == 4);
  if (n >= wide_cells::kMinRun && wide_cells::available) {
    wide_cells::write_ascii(p, text, n, pen);
    return;
  }
  const CellBits ink = ink_of(pen);
  for (std::size_t i = 0; i < n; ++i) store_cell(p + i, with_char(ink, text[i]));
}

// Stores character c with the pen's colours and flags, built in a register as above.
inline void put_cell(Cell* p, const Cell& pen, char32_t c) {
  store_cell(p, with_char(ink_of(pen), c));
}

// Fills n cells with one cell, stored whole from a register.
inline void fill_cells(Cell* p, std::size_t n, CellBits cell) {
  if (n >= wide_cells::kMinRun && wide_cells::available) {
    wide_cells::fill(p, n, cell);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) store_cell(p + i, cell);
}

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

struct SavedCursor {
  unsigned row = 0;
  unsigned col = 0;
  bool wrap_pending = false;
  Cell pen{};
};

// Receives rows scrolling off the top of the screen. The sink may keep the row's storage itself
// and leave in its place a buffer of any size for the screen to reuse, so a line that scrolls
// into the scrollback moves there without a copy.
class LineSink {
 public:
  virtual void take_line(Line& row) = 0;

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
  const Cell& at(unsigned r, unsigned c) const { return line(r)[c]; }

  // The sink receives lines leaving a region that starts at row 0; with no sink they are
  // dropped. Each returns whether the scroll region moved.
  bool print(char32_t c, const Cell& pen, LineSink* sink) {
    const unsigned w = char_width(c);
    if (print_fitting(c, w, pen)) return false;
    return print_wrapping(c, w, pen, sink);
  }
  // print for a character of width w, the general case.
  bool print_wrapping(char32_t c, unsigned w, const Cell& pen, LineSink* sink);
  // The common cases of print, kept inline: a zero-width character, or one that fits on the row
  // without reaching its end. Returns false, having changed nothing, for every other case.
  bool print_fitting(char32_t c, unsigned w, const Cell& pen) {
    if (w == 0) return true;
    if (wrap_pending || cursor_col + w >= cols_) return false;
    Cell* p = row_ptr(cursor_row) + cursor_col;
    put_cell(p, pen, c);
    if (w >= 2) put_cell(p + 1, pen, 0);
    cursor_col += w;
    return true;
  }
  // Writes characters one after another onto the cursor's row, as print_fitting would, with
  // the row, the column and the pen held in registers: stores into the row could otherwise
  // alias the screen's own fields, which would then be read back from memory for every
  // character. It refuses (returns false, having changed nothing) what print_fitting refuses;
  // finish() hands the column back, and refresh() starts again from the screen's state.
  class RowWriter {
   public:
    RowWriter(Screen& screen, const Cell& pen) : screen_(screen), pen_(pen) { refresh(); }

    bool put(char32_t c) {
      const unsigned w = char_width(c);
      if (w == 0) {
        wrote_ = true;  // dropped, as print_fitting drops it
        return true;
      }
      if (row_ == nullptr || col_ + w >= cols_) return false;
      store_cell(row_ + col_, with_char(ink_, c));
      if (w >= 2) store_cell(row_ + col_ + 1, ink_);
      col_ += w;
      wrote_ = true;
      return true;
    }
    // Returns whether anything was taken since the last refresh.
    bool finish() {
      screen_.cursor_col = col_;
      return wrote_;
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

  // A run of printable ASCII (0x20..0x7E), all of width 1.
  bool print_ascii(const std::uint8_t* text, std::size_t n, const Cell& pen, LineSink* sink) {
    if (!wrap_pending && n < cols_ - cursor_col) {
      // The common case, kept inline: the run fits on the row without reaching its end.
      write_ascii(row_ptr(cursor_row) + cursor_col, text, n, pen);
      cursor_col += static_cast<unsigned>(n);
      return false;
    }
    return print_ascii_wrapping(text, n, pen, sink);
  }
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

  // The same operations handing the departing lines back by value.
  std::optional<Line> print(char32_t c, const Cell& pen);
  std::optional<Line> linefeed(const Cell& pen);
  std::vector<Line> scroll_region_up(unsigned n, Color bg);

  void scroll_region_down(unsigned n, Color bg);
  void insert_lines(unsigned n, const Cell& pen);
  void delete_lines(unsigned n, const Cell& pen);
  void insert_chars(unsigned n, const Cell& pen);
  void delete_chars(unsigned n, const Cell& pen);
  // Up to n cells from the cursor, stopping at the end of the row.
  void erase_chars(unsigned n, const Cell& pen);
  void erase_line(std::uint16_t mode, const Cell& pen);
  void erase_display(std::uint16_t mode, const Cell& pen);
  void resize(unsigned cols, unsigned rows);

  unsigned cursor_row = 0;
  unsigned cursor_col = 0;
  // Deferred wrap: the last character went into the last column and the cursor waits there.
  bool wrap_pending = false;
  std::optional<SavedCursor> saved;

 private:
  Line& line(unsigned r) { return lines_[order_[top_ + r]]; }
  const Line& line(unsigned r) const { return lines_[order_[top_ + r]]; }
  Cell* row_ptr(unsigned r) { return line(r).data(); }
  bool print_ascii_wrapping(const std::uint8_t* text, std::size_t n, const Cell& pen,
                            LineSink* sink);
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
  std::vector<std::uint32_t> order_;
  unsigned top_ = 0;
};

}  // namespace balgin_term
