#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "term/cell.hpp"

namespace balgin_term {

// Writes text[0..n) with the pen's colours and flags. Each cell goes out as two 8-byte words
// built in registers: patching the character into a cell in memory and copying it back costs a
// store-forwarding stall per character.
inline void write_ascii(Cell* p, const std::uint8_t* text, std::size_t n, const Cell& pen) {
  if constexpr (std::endian::native == std::endian::little) {
    static_assert(offsetof(Cell, c) == 0 && sizeof(char32_t) == 4);
    std::uint64_t lo;
    std::uint64_t hi;
    std::memcpy(&lo, &pen, 8);
    std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&pen) + 8, 8);
    lo &= ~std::uint64_t{0xFFFFFFFF};
    auto* out = reinterpret_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t word = lo | text[i];
      std::memcpy(out + 16 * i, &word, 8);
      std::memcpy(out + 16 * i + 8, &hi, 8);
    }
  } else {
    Cell cell = pen;
    for (std::size_t i = 0; i < n; ++i) {
      cell.c = text[i];
      p[i] = cell;
    }
  }
}

// A row as it left the screen: an independent copy, exactly as wide as the screen was.
using Line = std::vector<Cell>;

struct SavedCursor {
  unsigned row = 0;
  unsigned col = 0;
  bool wrap_pending = false;
  Cell pen{};
};

// Receives rows scrolling off the top of the screen while their cells are still intact, so the
// caller can keep them without the screen allocating a copy per line.
class LineSink {
 public:
  virtual void take_line(std::span<const Cell> line) = 0;

 protected:
  ~LineSink() = default;
};

// The cell grid of one screen with its cursor, deferred-wrap flag, scroll region and
// saved-cursor slot. It knows nothing of escape sequences; the interpreter passes the pen.
//
// Rows are reached through a row index over one contiguous cell vector: scrolling a region
// rotates a few indices and clears the rows that came in, instead of moving every cell.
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

  std::span<const Cell> row(unsigned r) const { return {cells_.data() + row_start_[r], cols_}; }
  const Cell& at(unsigned r, unsigned c) const { return cells_[row_start_[r] + c]; }

  // The sink receives lines leaving a region that starts at row 0; with no sink they are
  // dropped. Each returns whether the scroll region moved.
  bool print(char32_t c, const Cell& pen, LineSink* sink);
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
  bool linefeed(const Cell& pen, LineSink* sink);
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
  Cell* row_ptr(unsigned r) { return cells_.data() + row_start_[r]; }
  bool print_ascii_wrapping(const std::uint8_t* text, std::size_t n, const Cell& pen,
                            LineSink* sink);
  void fill_row(unsigned r, unsigned from, unsigned to, const Cell& cell);
  void fill_rows(unsigned from, unsigned to, const Cell& cell);
  // Moves rows [first, last] up by k (k <= last - first + 1), clearing the k rows that come in.
  void rotate_up(unsigned first, unsigned last, unsigned k, Color bg);
  void rotate_down(unsigned first, unsigned last, unsigned k, Color bg);
  // The line advance before a wrapped character; returns whether the region scrolled.
  bool advance_line(Color bg, LineSink* sink);

  unsigned cols_;
  unsigned rows_;
  unsigned scroll_top_ = 0;
  unsigned scroll_bottom_;
  std::vector<Cell> cells_;
  // Offset into cells_ of each visible row, top first.
  std::vector<std::size_t> row_start_;
};

}  // namespace balgin_term
