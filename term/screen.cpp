#include "term/screen.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace balgin_term {

namespace {

void require_size(unsigned cols, unsigned rows) {
  if (cols == 0 || rows == 0) {
    std::fputs("assertion failed: cols > 0 && rows > 0\n", stderr);
    std::abort();
  }
}

}  // namespace

Screen::Screen(unsigned cols, unsigned rows, const Cell& fill)
    : cols_((require_size(cols, rows), cols)),
      rows_(rows),
      scroll_bottom_(rows - 1),
      lines_(rows, Line(cols, fill)),
      wraps_(rows, Wrap::None),
      order_(2 * std::size_t{rows}) {
  for (unsigned r = 0; r < rows; ++r) order_[r] = r;
}

void Screen::set_scroll_region(unsigned top, unsigned bottom) {
  scroll_top_ = std::min(top, rows_ - 1);
  scroll_bottom_ = std::clamp(bottom, scroll_top_, rows_ - 1);
}

void Screen::fill_row(unsigned r, unsigned from, unsigned to, CellBits cell) {
  if (from < to) simd::fill(row_ptr(r) + from, to - from, cell);
  // With its last cell erased the row no longer runs on into the next.
  if (to == cols_) wrap_of(r) = Wrap::None;
}

void Screen::fill_rows(unsigned from, unsigned to, CellBits cell) {
  for (unsigned r = from; r < to; ++r) fill_row(r, 0, cols_, cell);
}

void Screen::refill_rows(unsigned from, unsigned to, CellBits cell) {
  for (unsigned r = from; r < to; ++r) {
    if (line(r).size() != cols_) line(r).resize(cols_);
  }
  fill_rows(from, to, cell);
}

void Screen::slide_window(Color bg) {
  order_[top_ + rows_] = order_[top_];
  if (++top_ == rows_) {
    std::copy(order_.begin() + rows_, order_.end(), order_.begin());
    top_ = 0;
  }
  // The buffer that came in may be a sink's spare of another size.
  Line& bottom = line(rows_ - 1);
  if (bottom.size() != cols_) bottom.resize(cols_);
  simd::fill(bottom.data(), cols_, erased_bits(bg));
  wrap_of(rows_ - 1) = Wrap::None;
}

void Screen::rotate_up(unsigned first, unsigned last, unsigned k, Color bg) {
  if (k == 1 && first == 0 && last + 1 == rows_) {
    slide_window(bg);
    return;
  }
  auto begin = order_.begin() + top_ + first;
  auto end = order_.begin() + top_ + last + 1;
  if (k == 1) {
    // A line feed at the bottom: one index moves to the end, the rest shift in one copy.
    const std::uint32_t top = *begin;
    std::copy(begin + 1, end, begin);
    end[-1] = top;
  } else {
    std::rotate(begin, begin + k, end);
  }
  refill_rows(last + 1 - k, last + 1, erased_bits(bg));
}

void Screen::rotate_down(unsigned first, unsigned last, unsigned k, Color bg) {
  auto begin = order_.begin() + top_ + first;
  auto end = order_.begin() + top_ + last + 1;
  std::rotate(begin, end - k, end);
  fill_rows(first, first + k, erased_bits(bg));
}

unsigned Screen::scroll_region_up(unsigned n, Color bg, LineSink* sink) {
  if (n == 1 && region_is_screen()) {
    // Scrolling output, a line at a time over the whole screen: the top row's buffer becomes
    // the new bottom row (or the sink's spare does) and the window slides over it.
    if (sink != nullptr) sink->take_line(line(0), wrap(0));
    slide_window(bg);
    ++scrolled_up_;
    return 1;
  }
  const unsigned k = std::min(n, scroll_bottom_ - scroll_top_ + 1);
  if (k == 0) return 0;
  // Lines leaving a region that does not start at the top of the screen are not kept.
  if (scroll_top_ == 0 && sink != nullptr) {
    for (unsigned r = 0; r < k; ++r) sink->take_line(line(r), wrap(r));
  }
  rotate_up(scroll_top_, scroll_bottom_, k, bg);
  scrolled_up_ += k;
  return k;
}

void Screen::scroll_region_down(unsigned n, Color bg) {
  const unsigned k = std::min(n, scroll_bottom_ - scroll_top_ + 1);
  if (k == 0) return;
  rotate_down(scroll_top_, scroll_bottom_, k, bg);
}

bool Screen::advance_line(Color bg, LineSink* sink) {
  if (cursor_row == scroll_bottom_) {
    scroll_region_up(1, bg, sink);
    return true;
  }
  // On the last screen row below the region the cursor stays where it is.
  if (cursor_row + 1 < rows_) ++cursor_row;
  return false;
}

bool Screen::wrap_line(Wrap how, Color bg, LineSink* sink) {
  // On the last screen row below the region the cursor stays, and the text goes on over the
  // same row rather than onto another.
  if (cursor_row == scroll_bottom_ || cursor_row + 1 < rows_) wrap_of(cursor_row) = how;
  return advance_line(bg, sink);
}

bool Screen::take_pending_wrap(Color bg, LineSink* sink) {
  const bool scrolled = wrap_line(Wrap::Full, bg, sink);
  cursor_col = 0;
  wrap_pending = false;
  return scrolled;
}

bool Screen::print_at_edge(char32_t c, unsigned w, const Cell& pen, LineSink* sink) {
  if (!autowrap) {
    // Without wrapping the text stays on its row: the last column (the last two, for a wide
    // character) takes each character that reaches it.
    if (w >= 2 && cols_ > 1 && cursor_col + 1 >= cols_) cursor_col = cols_ - 2;
    put_char(row_ptr(cursor_row) + cursor_col, ink_of(pen), c, cursor_col + 1 < cols_ ? w : 1);
    cursor_col = std::min(cursor_col + w, cols_ - 1);
    wrap_pending = false;
    return false;
  }
  bool scrolled = wrap_pending && take_pending_wrap(pen.bg, sink);
  // A one-column screen never has room for both halves; it shows the left half alone.
  if (w >= 2 && cols_ > 1 && !fits(cursor_col, 1, cols_)) {
    store_cell(row_ptr(cursor_row) + cursor_col, erased_bits(pen.bg));
    scrolled = wrap_line(Wrap::Padded, pen.bg, sink) || scrolled;
    cursor_col = 0;
  }
  put_char(row_ptr(cursor_row) + cursor_col, ink_of(pen), c, cursor_col + 1 < cols_ ? w : 1);
  cursor_col += w;
  if (cursor_col >= cols_) {
    cursor_col = cols_ - 1;
    wrap_pending = true;
  }
  return scrolled;
}

bool Screen::print_ascii_at_edge(const std::uint8_t* text, std::size_t n, const Cell& pen,
                                 LineSink* sink) {
  if (!autowrap) {
    // The run reaches the last column (it did not fit): what is left when it gets there
    // overwrites that column, the run's last character staying.
    const std::size_t k = std::min<std::size_t>(n, cols_ - 1 - cursor_col);
    simd::write_ascii(row_ptr(cursor_row) + cursor_col, text, k, pen);
    if (n > k) simd::write_ascii(row_ptr(cursor_row) + cols_ - 1, text + n - 1, 1, pen);
    cursor_col = n > k ? cols_ - 1 : cursor_col + static_cast<unsigned>(k);
    wrap_pending = false;
    return false;
  }
  bool scrolled = false;
  while (n > 0) {
    if (wrap_pending) scrolled = take_pending_wrap(pen.bg, sink) || scrolled;
    // The rest of the row, all of it when the run reaches the end.
    const std::size_t k = std::min<std::size_t>(n, cols_ - cursor_col);
    simd::write_ascii(row_ptr(cursor_row) + cursor_col, text, k, pen);
    text += k;
    n -= k;
    cursor_col += static_cast<unsigned>(k);
    if (cursor_col >= cols_) {
      cursor_col = cols_ - 1;
      wrap_pending = true;
    }
  }
  return scrolled;
}

void Screen::insert_lines(unsigned n, const Cell& pen) {
  if (cursor_row < scroll_top_ || cursor_row > scroll_bottom_) return;
  const unsigned k = std::min(n, scroll_bottom_ - cursor_row + 1);
  if (k == 0) return;
  rotate_down(cursor_row, scroll_bottom_, k, pen.bg);
}

void Screen::delete_lines(unsigned n, const Cell& pen) {
  if (cursor_row < scroll_top_ || cursor_row > scroll_bottom_) return;
  const unsigned k = std::min(n, scroll_bottom_ - cursor_row + 1);
  if (k == 0) return;
  rotate_up(cursor_row, scroll_bottom_, k, pen.bg);
}

void Screen::insert_chars(unsigned n, const Cell& pen) {
  const unsigned k = std::min(n, cols_ - cursor_col);
  if (k == 0) return;
  Cell* p = row_ptr(cursor_row);
  std::copy_backward(p + cursor_col, p + cols_ - k, p + cols_);
  fill_row(cursor_row, cursor_col, cursor_col + k, erased_bits(pen.bg));
}

void Screen::delete_chars(unsigned n, const Cell& pen) {
  const unsigned k = std::min(n, cols_ - cursor_col);
  if (k == 0) return;
  Cell* p = row_ptr(cursor_row);
  std::copy(p + cursor_col + k, p + cols_, p + cursor_col);
  fill_row(cursor_row, cols_ - k, cols_, erased_bits(pen.bg));
}

void Screen::erase_chars(unsigned n, const Cell& pen) {
  const unsigned k = std::min(n, cols_ - cursor_col);
  fill_row(cursor_row, cursor_col, cursor_col + k, erased_bits(pen.bg));
}

void Screen::erase_line(std::uint16_t mode, const Cell& pen) {
  const CellBits blank = erased_bits(pen.bg);
  switch (mode) {
    case 1:
      fill_row(cursor_row, 0, cursor_col + 1, blank);
      break;
    case 2:
      fill_row(cursor_row, 0, cols_, blank);
      break;
    default:
      fill_row(cursor_row, cursor_col, cols_, blank);
      break;
  }
}

void Screen::erase_display(std::uint16_t mode, const Cell& pen) {
  const CellBits blank = erased_bits(pen.bg);
  switch (mode) {
    case 1:
      fill_rows(0, cursor_row, blank);
      fill_row(cursor_row, 0, cursor_col + 1, blank);
      break;
    case 2:
    case 3:
      fill_rows(0, rows_, blank);
      break;
    default:
      fill_row(cursor_row, cursor_col, cols_, blank);
      fill_rows(cursor_row + 1, rows_, blank);
      break;
  }
}

void Screen::resize(unsigned cols, unsigned rows) {
  require_size(cols, rows);
  // The kept block stays where it is; cells past it are blank, whatever the row held.
  const unsigned keep_cols = std::min(cols, cols_);
  std::vector<Line> lines(rows);
  for (unsigned r = 0; r < rows; ++r) {
    if (r < rows_) lines[r] = std::move(line(r));
    lines[r].resize(cols, kBlankCell);
    std::fill(lines[r].begin() + keep_cols, lines[r].end(), kBlankCell);
  }
  // Cut rows no longer run on into the next.
  replace(cols, std::move(lines), std::vector<Wrap>(rows, Wrap::None), cursor_row, cursor_col,
          false);
}

void Screen::replace(unsigned cols, std::vector<Line> lines, std::vector<Wrap> wraps, unsigned row,
                     unsigned col, bool pending) {
  const auto rows = static_cast<unsigned>(lines.size());
  require_size(cols, rows);
  lines_ = std::move(lines);
  wraps_ = std::move(wraps);
  order_.assign(2 * std::size_t{rows}, 0);
  for (unsigned r = 0; r < rows; ++r) order_[r] = r;
  top_ = 0;
  cols_ = cols;
  rows_ = rows;
  scroll_top_ = 0;
  scroll_bottom_ = rows - 1;
  cursor_row = std::min(row, rows - 1);
  cursor_col = std::min(col, cols - 1);
  wrap_pending = pending && cursor_col == cols - 1;
  saved.reset();
}

}  // namespace balgin_term
