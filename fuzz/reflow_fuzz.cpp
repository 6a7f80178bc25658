// The normal screen's resize under any output: a random stream, then a run of random resizes.
//
// Input: cols, rows, a count n, n pairs of cols and rows to resize to, then the output.
// The text (the scrollback and the normal screen, rows joined where they wrapped) must come out
// of every resize as it went in: no character lost, duplicated, moved to another line or changed
// in its attributes or link. Lines may go only where there is no room for them: off the top of
// a full scrollback, and off the bottom of the screen below the cursor's row. The character
// under the cursor stays under it, and the screen keeps its shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "term/cell.hpp"
#include "term/emulator.hpp"

namespace {

using balgin_fuzz::check;
using balgin_term::Cell;
using balgin_term::Emulator;
using balgin_term::kBlankCell;
using balgin_term::Screen;
using balgin_term::Term;
using balgin_term::Wrap;

unsigned cols_from(std::uint8_t b) {
  return b < 200 ? 1u + b % 40u : 41u + (b - 200u) * 2u;
}
unsigned rows_from(std::uint8_t b) {
  return b < 200 ? 1u + b % 12u : 13u + (b - 200u);
}

using Text = std::vector<Cell>;

const Screen& normal_screen(const Term& t) {
  return t.alt ? *t.saved_screen : t.screen;
}

// The text as lines, each the rows a wrap joined: the blank a padded wrap leaves is no text,
// nor are blank cells at the end of a line or blank lines after the cursor's at the end. With
// it, where the cursor is: its line and its offset in it (past the end when it stands after the
// text; one past its cell when a wrap is pending, where the next character goes).
struct Layout {
  std::vector<Text> lines;
  std::size_t cursor_line = 0;
  std::size_t cursor_off = 0;
};

Layout layout_of(const Term& t) {
  Layout out;
  Text cur;
  auto add_row = [&](std::span<const Cell> row, Wrap wrap) {
    std::size_t take = row.size();
    // Only a blank is the padding; anything written over it since is text.
    if (wrap == Wrap::Padded && take > 0 && row[take - 1].c == U' ') --take;
    cur.insert(cur.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(take));
    if (wrap != Wrap::None) return;
    while (!cur.empty() && cur.back() == kBlankCell) cur.pop_back();
    out.lines.push_back(std::move(cur));
    cur.clear();
  };
  for (std::size_t i = 0; i < t.scrollback.size(); ++i)
    add_row(t.scrollback.stored(i), t.scrollback.wrap(i));
  const Screen& s = normal_screen(t);
  for (unsigned r = 0; r < s.rows(); ++r) {
    if (r == s.cursor_row) {
      out.cursor_line = out.lines.size();
      out.cursor_off = cur.size() + s.cursor_col + (s.wrap_pending ? 1 : 0);
    }
    add_row(s.row(r), r + 1 == s.rows() ? Wrap::None : s.wrap(r));
  }
  while (out.lines.size() > out.cursor_line + 1 && out.lines.back().empty()) out.lines.pop_back();
  return out;
}

// The lines as one sequence, a mark ending each, and the cursor's place in it (counting the
// offset past the end of its line as if the line went on). One column has no room for both
// halves of a wide character, so there the right halves are left out.
struct Flat {
  std::vector<Cell> cells;
  std::size_t cursor = 0;
  std::size_t cursor_line_end = 0;  // the mark that ends the cursor's line
};

Flat flat(const Layout& layout, bool drop_right_halves) {
  Cell mark{};
  mark.c = U'\n';
  Flat out;
  for (std::size_t l = 0; l < layout.lines.size(); ++l) {
    const Text& line = layout.lines[l];
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (l == layout.cursor_line && k == layout.cursor_off) out.cursor = out.cells.size();
      if (!(drop_right_halves && line[k].c == 0)) out.cells.push_back(line[k]);
    }
    if (l == layout.cursor_line && layout.cursor_off >= line.size())
      out.cursor = out.cells.size() + (layout.cursor_off - line.size());
    if (l == layout.cursor_line) out.cursor_line_end = out.cells.size();
    out.cells.push_back(mark);
  }
  return out;
}

void check_shape(const Term& t) {
  for (const Screen* s : {&t.screen, t.saved_screen ? &*t.saved_screen : nullptr}) {
    if (s == nullptr) continue;
    check(s->cols() == t.cols() && s->rows() == t.rows(), "screen size");
    check(s->cursor_row < t.rows() && s->cursor_col < t.cols(), "cursor off the grid");
    for (unsigned r = 0; r < s->rows(); ++r) check(s->row(r).size() == t.cols(), "row width");
  }
  check(t.scrollback.size() <= t.scrollback.limit(), "scrollback past its limit");
  // A resize leaves a scrollback line at the width it has when it is a row of its own whose
  // text fits the new width (a view pads or cuts it); every other line is laid out again.
  for (std::size_t i = 0; i < t.scrollback.size(); ++i) {
    const std::span<const Cell> line = t.scrollback.stored(i);
    if (line.size() == t.cols()) continue;
    check(t.scrollback.wrap(i) == Wrap::None && (i == 0 || t.scrollback.wrap(i - 1) == Wrap::None),
          "a wrapped scrollback line of another width");
    for (std::size_t k = t.cols(); k < line.size(); ++k)
      check(line[k] == kBlankCell, "a scrollback line with text past the width");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t n = data[2] % 8u + 1u;
  if (size < 3 + 2 * n) return 0;
  Emulator e(cols_from(data[0]), rows_from(data[1]));
  e.feed(std::string_view(reinterpret_cast<const char*>(data) + 3 + 2 * n, size - 3 - 2 * n));
  // CAN ends a sequence the output left open; it changes no text.
  e.feed("\x18");
  check_shape(e.term);

  for (std::size_t k = 0; k < n; ++k) {
    Term& t = e.term;
    const unsigned cols = cols_from(data[3 + 2 * k]);
    const unsigned rows = rows_from(data[4 + 2 * k]);
    const Layout before = layout_of(t);
    const std::uint64_t dropped_before = t.scrollback.total() - t.scrollback.size();
    const Screen& s0 = normal_screen(t);
    const bool on_char = !s0.wrap_pending;
    const char32_t under = s0.row(s0.cursor_row)[s0.cursor_col].c;

    t.resize(cols, rows);
    check_shape(t);

    // What went in must come out in order, nothing added, lined up on the cursor. Lines may go
    // only where there is no room for them: off the top of a full scrollback, and off the bottom
    // of the screen past the cursor's row, which stays on the screen; there the last line kept
    // ends where the screen does, with its blanks up to the cursor stripped.
    const bool narrow = cols == 1;
    const Flat a = flat(layout_of(t), narrow);
    const Flat b = flat(before, narrow);
    const bool dropped = t.scrollback.total() - t.scrollback.size() > dropped_before;
    const auto matches = [&](std::size_t from, std::span<const Cell> kept, bool cut) {
      if (from != 0 && !dropped) return false;
      if (from > b.cells.size() || kept.size() > b.cells.size() - from) return false;
      if (!std::equal(kept.begin(), kept.end(),
                      b.cells.begin() + static_cast<std::ptrdiff_t>(from)))
        return false;
      const std::size_t to = from + kept.size();
      if (!cut) return to == b.cells.size();
      if (to == b.cells.size()) return false;
      for (std::size_t k = to; k < std::min(b.cursor, b.cursor_line_end); ++k)
        if (!(b.cells[k] == kBlankCell)) return false;
      return true;
    };
    const std::span<const Cell> kept(a.cells);
    bool found = false;
    // On one column the cursor on the right half of a wide character moves to its left half.
    for (std::size_t shift = 0; shift <= (narrow ? 1u : 0u) && !found; ++shift) {
      if (b.cursor < a.cursor + shift) break;
      const std::size_t from = b.cursor - shift - a.cursor;
      found = matches(from, kept, false) || matches(from, kept, true) ||
              (!kept.empty() && matches(from, kept.first(kept.size() - 1), true));
    }
    check(found, "a resize changed the text");
    const Screen& s1 = normal_screen(t);
    if (on_char && under != 0 && under != U' ' && !s1.wrap_pending) {
      check(s1.row(s1.cursor_row)[s1.cursor_col].c == under,
            "the cursor left its character in a resize");
    }
  }
  return 0;
}
