#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "term/cell.hpp"
#include "term/links.hpp"
#include "term/parser.hpp"
#include "term/screen.hpp"

namespace balgin_term {

// Lines that scrolled off the top of the normal screen, oldest first. A line arriving from the
// screen brings its buffer along and, once the limit is reached, the oldest line's buffer goes
// back to the screen as its new row: a long scroll copies and allocates nothing per line.
class Scrollback final : public LineSink {
 public:
  explicit Scrollback(std::size_t limit) : limit_(limit) {}

  std::size_t size() const { return size_; }
  std::size_t limit() const { return limit_; }

  // Line i (0 is the oldest) as wide as the screen was when it left.
  std::span<const Cell> stored(std::size_t i) const { return slot(i); }
  // Whether line i continued on the next line when it left the screen.
  Wrap wrap(std::size_t i) const { return wraps_[index(i)]; }
  // Lines that ever came in, those since dropped for room included: line i is the
  // (total() - size() + i)-th line to leave the screen, a number that stays with its text while
  // more lines come, so a selection can be held in it.
  std::uint64_t total() const { return dropped_ + size_; }

  // Empties it for the lines to come in again laid out anew: they do not count as dropped.
  void clear();
  // Empties it for good: the lines count as dropped.
  void drop_all() {
    dropped_ += size_;
    clear();
  }

  void take_line(Line& row, Wrap wrap) override;
  // Keeps the oldest n lines and empties the rest, for lines laid out anew to follow them.
  void keep_oldest(std::size_t n);

 private:
  // The ring wraps only once it holds limit_ lines, so limit_ stands for its size there.
  std::size_t index(std::size_t i) const {
    const std::size_t at = head_ + i;
    return at < limit_ ? at : at - limit_;
  }
  const Line& slot(std::size_t i) const { return ring_[index(i)]; }
  // The index of the slot the next line goes into, making room for it.
  std::size_t next_slot() {
    if (size_ < limit_) [[unlikely]]
      return grow();
    ++dropped_;
    const std::size_t oldest = head_;
    head_ = head_ + 1 == limit_ ? 0 : head_ + 1;
    return oldest;
  }
  std::size_t grow();

  std::size_t limit_;
  std::vector<Line> ring_;   // grows up to limit_ slots, then wraps
  std::vector<Wrap> wraps_;  // per slot, as ring_
  std::size_t head_ = 0;     // index of the oldest line
  std::size_t size_ = 0;
  std::uint64_t dropped_ = 0;
};

// The normal screen's resize: the scrollback and the screen's text are laid out again at the new
// width, rows the text wrapped onto joined and broken anew, the cursor kept on its character.
// Text that reached the bottom of the screen stays at the bottom (shrinking the height moves
// its top lines into the scrollback, growing brings them back); otherwise the screen keeps its
// first row, and in either case the cursor's row stays on screen.
void resize_normal_screen(Screen& screen, Scrollback& scrollback, unsigned cols, unsigned rows);

// The terminal's state machine: the screens, scrollback, pen, modes and damage, driven by the
// parser's four actions. It never writes back to the program.
class Term {
 public:
  static constexpr std::size_t kScrollbackLimit = 1000;
  // The largest size a terminal takes, whatever is asked: a screen past it costs more memory
  // than any window shows, and a careless size must not bring the process down.
  static constexpr unsigned kMaxCols = 1000;
  static constexpr unsigned kMaxRows = 1000;

  // Sizes are kept within 1..kMaxCols and 1..kMaxRows.
  Term(unsigned cols, unsigned rows);

  // Parser actions.
  void print(char32_t c);
  // For a run of decoded text: put(c) takes the characters that fit on the cursor's row
  // without reaching its end, and refuses the rest, which go to print. finish() before
  // anything else acts on the terminal; refresh() after it.
  class TextWriter {
   public:
    explicit TextWriter(Term& term) : term_(term), row_(term.screen, term.pen) {}
    bool put(char32_t c) { return row_.put(c); }
    void finish() {
      if (row_.finish()) term_.mark(term_.screen.cursor_row);
    }
    void refresh() { row_.refresh(); }

   private:
    Term& term_;
    Screen::RowWriter row_;
  };
  TextWriter text_writer() { return TextWriter(*this); }
  void print_ascii(const std::uint8_t* text, std::size_t n);
  void execute(std::uint8_t byte);
  void esc_dispatch(const Intermediates& inter, std::uint8_t final);
  void csi_dispatch(const Params& params, const Intermediates& inter, std::uint8_t final);
  // OSC 0 and 2 set the title, OSC 8 starts and ends hyperlinks; other OSC strings are
  // ignored.
  void osc_dispatch(std::span<const std::uint8_t> osc);

  void set_mode(std::uint16_t mode, bool on);
  // Ignored when either size is 0 or both equal the current size; larger sizes are cut to the
  // largest the terminal takes. The normal screen is laid out anew with the scrollback
  // (resize_normal_screen); the alternate screen is cut or padded.
  void resize(unsigned cols, unsigned rows);
  // DEC private mode 1: the cursor keys send their application form (ESC O A, not ESC [ A).
  bool cursor_keys_application() const { return cursor_keys_application_; }
  // Rows changed since the last call, ascending; clears the marks. A row counts as changed when
  // one of its cells did, or when the cursor left or entered it (the view erases the old
  // cursor block by repainting its row); a resize, a screen switch or a full reset reports all.
  std::vector<unsigned> take_damage();
  // Rows top..bottom that moved up by `lines` (down when negative) as a whole since the last
  // take_damage; lines 0 when nothing moved that way.
  struct Scroll {
    unsigned top = 0;
    unsigned bottom = 0;
    int lines = 0;

    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  // The same, into `rows` (whose storage is reused). With `scroll`, one region's scrolling since
  // the last call is reported there, and its rows that only moved are left out of `rows`: a
  // view that moves what it holds and then takes every listed row is up to date. Without it
  // the moved rows are listed as changed.
  void take_damage(std::vector<unsigned>& rows, Scroll* scroll);
  std::span<const Cell> row_cells(unsigned row) const { return screen.row(row); }

  unsigned cols() const { return cols_; }
  unsigned rows() const { return rows_; }

  Screen screen;
  std::optional<Screen> saved_screen;  // the normal screen while the alternate one is shown
  Scrollback scrollback{kScrollbackLimit};
  Cell pen{};
  bool cursor_visible = true;
  bool alt = false;
  bool bracketed_paste = false;
  bool mouse_sgr = false;
  std::uint8_t mouse_mode = 0;
  // The title a program gave (UTF-8, without control characters, at most kTitleMax
  // characters); empty when none was given.
  static constexpr std::size_t kTitleMax = 256;
  std::string title;
  // BEL characters received, ever: the view flashes when the count goes up.
  std::uint64_t bells = 0;
  // The addresses of the links cells hold (Cell::link); the pen's link goes into what is
  // printed.
  LinkTable links;

 private:
  // Lines scrolled off while the alternate screen is shown go nowhere.
  LineSink* line_sink() { return alt ? nullptr : &scrollback; }
  // Where the cursor was drawn at the last take_damage: its row and column when visible.
  struct ShownCursor {
    unsigned row = 0;
    unsigned col = 0;
    bool visible = false;
  };

  void mark_all() { all_damaged_ = true; }
  void mark(unsigned row) { damage_[row] = 1; }
  // Rows first..last, inclusive.
  void mark_rows(unsigned first, unsigned last) {
    std::fill(damage_.begin() + first, damage_.begin() + last + 1, std::uint8_t{1});
  }
  // The scroll region moved up by n rows (down when negative): the marks move with the rows, and
  // those that came in are marked. Only one region's moves are kept between two reports; a
  // region scrolled after another is reported as changed rows.
  void scrolled(int n);
  bool cursor_moved() const {
    if (cursor_visible != shown_cursor_.visible) return true;
    return cursor_visible &&
           (screen.cursor_row != shown_cursor_.row || screen.cursor_col != shown_cursor_.col);
  }
  // Marks the rows a print starting on row start wrote on, scrolled_before being the region's
  // count of moves before it.
  void mark_printed(unsigned start, std::uint64_t scrolled_before) {
    if (const std::uint64_t up = screen.lines_scrolled_up() - scrolled_before; up != 0) {
      // The region moved up under the text; the row printed on first is in it or above it, and
      // within it that row has moved up with the rest.
      const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(up, rows_));
      scrolled(static_cast<int>(n));
      const unsigned top = screen.scroll_top();
      const unsigned first = start >= top ? start - std::min(start - top, n) : start;
      mark_rows(first, std::max(first, screen.cursor_row));
      return;
    }
    // Without a scroll the cursor only moved down, one row per wrap. A pending wrap taken
    // changes the starting row too: it now continues on the next one.
    for (unsigned r = start; r <= screen.cursor_row; ++r) mark(r);
  }
  // Puts the cursor at (row, col), held to the screen, and drops a pending wrap.
  void move_cursor(int row, int col);
  void linefeed();
  void reverse_index();
  void full_reset();
  void sgr(const Params& params);
  // OSC 8 after its "8;": the pen takes the link (or none).
  void set_link(std::span<const std::uint8_t> rest);
  // Frees the link numbers nothing holds; returns how many.
  std::size_t collect_links();

  unsigned cols_;
  unsigned rows_;
  std::vector<std::uint8_t> damage_;
  // A resize, a screen switch and a full reset change every row; one flag stands for all.
  bool all_damaged_ = true;
  // The region's moves since the last report (lines 0: none).
  Scroll moved_;
  ShownCursor shown_cursor_;
  bool cursor_keys_application_ = false;
  // A sweep costs a pass over every cell kept; with every number in use, one per this many
  // refused links bounds that cost, and a link is refused at most this often after cells let go.
  static constexpr std::size_t kLinkSweepEvery = 64;
  std::size_t link_refusals_ = 0;  // new links refused since the table's last sweep
};

// Kept inline, as print_ascii below: the parser's loop calls them once per character of text
// outside ASCII and once per run of ASCII.
[[gnu::always_inline]] inline void Term::print(char32_t c) {
  const unsigned start = screen.cursor_row;
  const std::uint64_t before = screen.lines_scrolled_up();
  screen.print(c, pen, line_sink());
  mark_printed(start, before);
}

[[gnu::always_inline]] inline void Term::print_ascii(const std::uint8_t* text, std::size_t n) {
  const unsigned start = screen.cursor_row;
  const std::uint64_t before = screen.lines_scrolled_up();
  screen.print_ascii(text, n, pen, line_sink());
  mark_printed(start, before);
}

// The parser loop is compiled next to the handlers so that the hot ones can be inlined into it.
extern template void Parser::feed<Term>(std::span<const std::uint8_t>, Term&);

}  // namespace balgin_term
