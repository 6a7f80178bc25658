#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "term/term.hpp"

namespace balgin_term {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Row {
  Line cells;
  Wrap wrap = Wrap::None;
};

bool is_blank(std::span<const Cell> row) {
  return std::all_of(row.begin(), row.end(), [](const Cell& c) { return c == kBlankCell; });
}

// The text of a row fits in cols columns: anything past them is blank.
bool fits(std::span<const Cell> row, unsigned cols) {
  return row.size() <= cols || is_blank(row.subspan(cols));
}

// Where the cursor and the old screen's first row end up among the rows of the new width.
struct Marks {
  std::size_t cursor_row = 0;
  unsigned cursor_col = 0;
  bool pending = false;
  std::size_t top_row = 0;
};

// Lays the rows out again at the new width: rows joined by their wrap flags make one line of
// text, which is broken anew where the new width ends. A wide character that no longer fits at
// the end of a row goes to the next one, leaving a blank cell behind (a padded wrap).
std::vector<Row> rewrap(std::vector<Row>& in, unsigned cols, std::size_t cursor_in,
                        unsigned cursor_col, bool pending, std::size_t top_in, Marks& marks) {
  std::vector<Row> out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    // A row of its own whose text fits keeps its cells as they are.
    if (in[i].wrap == Wrap::None && i != cursor_in && fits(in[i].cells, cols)) {
      if (i == top_in) marks.top_row = out.size();
      in[i].cells.resize(cols, kBlankCell);
      out.push_back(std::move(in[i]));
      ++i;
      continue;
    }
    Line text;
    std::size_t cursor_at = kNone;
    std::size_t top_at = kNone;
    for (;;) {
      Row& r = in[i];
      if (i == top_in) top_at = text.size();
      // A pending wrap puts the cursor just past the last column: where the next character goes.
      if (i == cursor_in) cursor_at = text.size() + cursor_col + (pending ? 1 : 0);
      std::size_t take = r.cells.size();
      // The blank a padded wrap left is no text, unless something was written over it since.
      if (r.wrap == Wrap::Padded && take > 0 && r.cells[take - 1].c == U' ') take -= 1;
      if (r.wrap == Wrap::None) {
        while (take > 0 && r.cells[take - 1] == kBlankCell) --take;
      }
      text.insert(text.end(), r.cells.begin(), r.cells.begin() + static_cast<std::ptrdiff_t>(take));
      const Wrap wrap = r.wrap;
      ++i;
      if (wrap == Wrap::None || i == in.size()) break;
    }
    // The cursor stands on a cell of its own, even past the end of the text.
    const bool cursor_past_text = cursor_at != kNone && cursor_at >= text.size();
    if (cursor_past_text) text.resize(cursor_at + 1, kBlankCell);

    const std::size_t first = out.size();
    Row row;
    if (top_at == 0 || (top_at != kNone && text.empty())) marks.top_row = first;
    for (std::size_t k = 0; k < text.size();) {
      // A double-width character and its right half move as one.
      const bool wide = k + 1 < text.size() && text[k].c != 0 && text[k + 1].c == 0;
      const unsigned width = wide && cols > 1 ? 2 : 1;
      if (row.cells.size() + width > cols) {
        row.wrap = row.cells.size() < cols ? Wrap::Padded : Wrap::Full;
        row.cells.resize(cols, kBlankCell);
        out.push_back(std::move(row));
        row = Row{};
      }
      const std::size_t span = wide ? 2 : 1;
      if (top_at != kNone && top_at >= k && top_at < k + span) marks.top_row = out.size();
      if (cursor_at != kNone && cursor_at >= k && cursor_at < k + span) {
        marks.cursor_row = out.size();
        marks.cursor_col = static_cast<unsigned>(row.cells.size() +
                                                 std::min<std::size_t>(cursor_at - k, width - 1));
        marks.pending = false;
      }
      row.cells.push_back(text[k]);
      if (width == 2) row.cells.push_back(text[k + 1]);
      k += span;
    }
    row.cells.resize(cols, kBlankCell);
    out.push_back(std::move(row));
    if (top_at != kNone && top_at >= text.size() && !text.empty()) marks.top_row = out.size() - 1;
    // A cursor just past text that fills its last row exactly waits at the end of that row
    // with a wrap pending, as printing the text would have left it, rather than holding a row
    // of its own.
    if (cursor_past_text && marks.cursor_col == 0 && marks.cursor_row > first &&
        marks.cursor_row + 1 == out.size() && out[marks.cursor_row - 1].wrap == Wrap::Full) {
      out.pop_back();
      out.back().wrap = Wrap::None;
      marks.cursor_row -= 1;
      marks.cursor_col = cols - 1;
      marks.pending = true;
    }
  }
  return out;
}

// Scrollback line i is one row of text of its own that fits in cols columns: a resize to that
// width leaves it as it is. Only cells past the new width need looking at.
bool fits_alone(const Scrollback& scrollback, std::size_t i, unsigned cols) {
  if (scrollback.wrap(i) != Wrap::None || (i > 0 && scrollback.wrap(i - 1) != Wrap::None)) {
    return false;
  }
  return fits(scrollback.stored(i), cols);
}

}  // namespace

void resize_normal_screen(Screen& s, Scrollback& scrollback, unsigned cols, unsigned rows) {
  const unsigned old_rows = s.rows();
  // The text: the scrollback, then the screen down to the cursor or the last row with anything
  // on it, whichever is lower. Blank rows below both are not text.
  unsigned bottom = s.cursor_row;
  for (unsigned r = old_rows; r-- > s.cursor_row + 1;) {
    if (!is_blank(s.row(r))) {
      bottom = r;
      break;
    }
  }
  // Scrollback lines that keep their layout at the new width stay where they are, at the width
  // they have (a view pads or cuts them): each a row of its own, neither wrapped nor continuing
  // a wrapped row, whose text fits. Only lines from the first that changes on are laid out
  // again, and the newest ones the screen may take back, so a resize that wraps nothing costs
  // the screen, not the scrollback. The screen takes back lines only when its text stays at the
  // bottom and fills fewer rows than the new height: at most one per row it gains and one per
  // wrapped row of its own that may join the next.
  const std::size_t stored = scrollback.size();
  std::size_t settled = 0;
  while (settled < stored && fits_alone(scrollback, settled, cols)) ++settled;
  std::size_t taken_back = rows > old_rows ? rows - old_rows : 0;
  for (unsigned r = 0; r <= bottom; ++r) taken_back += s.wrap(r) != Wrap::None ? 1 : 0;
  const std::size_t keep = settled > taken_back ? settled - taken_back : 0;
  const std::size_t kept = stored - keep;
  std::vector<Row> in;
  in.reserve(kept + bottom + 1);
  for (std::size_t i = keep; i < stored; ++i) {
    const std::span<const Cell> line = scrollback.stored(i);
    in.push_back({Line(line.begin(), line.end()), scrollback.wrap(i)});
  }
  // The screen is replaced below: its rows' buffers move over rather than being copied.
  const unsigned old_cursor_row = s.cursor_row;
  const unsigned old_cursor_col = s.cursor_col;
  const bool old_pending = s.wrap_pending;
  const unsigned old_cols = s.cols();
  for (unsigned r = 0; r <= bottom; ++r) {
    const Wrap wrap = s.wrap(r);
    in.push_back({s.take_row(r), wrap});
  }

  Marks marks;
  std::vector<Row> out;
  if (cols == old_cols) {
    // Same width: the rows stay as they are; only where the screen starts among them changes.
    marks = {kept + old_cursor_row, old_cursor_col, old_pending, kept};
    out = std::move(in);
    for (Row& r : out) r.cells.resize(cols, kBlankCell);  // lines kept at an older width
  } else {
    out = rewrap(in, cols, kept + old_cursor_row, old_cursor_col, old_pending, kept, marks);
  }

  // Where the new screen starts among the rows. Text that reached the bottom of the screen
  // stays at the bottom: shrinking moves its top lines into the scrollback, growing brings
  // them back. Otherwise the screen keeps its first row. Either way the cursor stays on it.
  const std::size_t end = out.size();
  std::size_t top = bottom + 1 == old_rows ? (end > rows ? end - rows : 0) : marks.top_row;
  if (marks.cursor_row >= top + rows) top = marks.cursor_row + 1 - rows;
  top = std::min(top, marks.cursor_row);

  scrollback.keep_oldest(keep);
  for (std::size_t i = 0; i < top; ++i) scrollback.take_line(out[i].cells, out[i].wrap);
  std::vector<Line> lines(rows);
  std::vector<Wrap> wraps(rows, Wrap::None);
  for (unsigned r = 0; r < rows; ++r) {
    if (top + r < end) {
      lines[r] = std::move(out[top + r].cells);
      wraps[r] = out[top + r].wrap;
    } else {
      lines[r].assign(cols, kBlankCell);
    }
  }
  s.replace(cols, std::move(lines), std::move(wraps), static_cast<unsigned>(marks.cursor_row - top),
            marks.cursor_col, marks.pending);
}

}  // namespace balgin_term
