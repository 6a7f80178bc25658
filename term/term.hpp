#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/cell.hpp"
#include "term/grapheme.hpp"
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

  // Keeps at most limit lines from now on; a smaller limit drops the oldest lines at once
  // (they count as dropped).
  void set_limit(std::size_t limit);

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

// The DEC private modes (CSI ? Pm h and l) the terminal knows, by their numbers.
enum class DecMode : std::uint16_t {
  CursorKeys = 1,      // DECCKM: cursor keys send ESC O A rather than ESC [ A
  ColumnMode = 3,      // DECCOLM: 132 columns; the window keeps its size, the screen clears
  ReverseScreen = 5,   // DECSCNM: the whole screen in reverse video (a light background)
  Origin = 6,          // DECOM: positions count from the scroll region's top
  Autowrap = 7,        // DECAWM
  CursorBlink = 12,    // recorded only: the view's cursor does not blink
  CursorVisible = 25,  // DECTCEM
  AltScreen = 47,
  MousePress = 1000,  // mouse tracking levels, see MouseTracking
  MouseDrag = 1002,
  MouseMotion = 1003,
  FocusEvents = 1004,  // CSI I and CSI O on focus changes
  MouseSgr = 1006,
  AltScreenClear = 1047,
  SaveCursor = 1048,
  AltScreenSaveCursor = 1049,
  BracketedPaste = 2004,
  SynchronizedOutput = 2026,  // hold painting until the frame is finished
};

// The ANSI modes (CSI Pm h and l).
enum class AnsiMode : std::uint16_t {
  Insert = 4,    // IRM: printing shifts the rest of the row right
  NewLine = 20,  // LNM: a line feed also returns the carriage
};

// How much of the mouse the program hears (modes 1000, 1002, 1003); the numbers are the
// snapshot's mouse_mode.
enum class MouseTracking : std::uint8_t { Off = 0, Press = 1, Drag = 2, Motion = 3 };

// The 94- and 96-character sets a G0..G3 slot may hold.
enum class Charset : std::uint8_t {
  Ascii,
  DecGraphics,  // line drawing
  DecSupplemental,
  Latin1,  // the 96-character upper half of ISO 8859-1
  British,
  Dutch,
  Finnish,
  French,
  FrenchCanadian,
  German,
  Italian,
  Norwegian,
  Portuguese,
  Spanish,
  Swedish,
  Swiss,
};

// The default colours the page paints, for programs that ask (OSC 10, 11, 12).
struct ThemeColours {
  Color fg = Color::rgb(0xE6, 0xE6, 0xE6);
  Color bg = Color::rgb(0x12, 0x12, 0x12);
  Color cursor = Color::rgb(0xE6, 0xE6, 0xE6);
};

// The terminal's state machine: the screens, scrollback, pen, modes and damage, driven by the
// parser's actions. What it answers to queries waits in replies for the host to send to the
// program whose output asked.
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
    explicit TextWriter(Term& term) : term_(term), row_(term.screen, term.pen) { hold(); }
    bool put(char32_t c) { return row_.put(c); }
    void finish() {
      if (row_.finish()) {
        term_.mark(term_.screen.cursor_row);
        term_.after_text_ = true;
      }
    }
    void refresh() {
      row_.refresh();
      hold();
    }

   private:
    // Text that is not written as it comes (another character set, insert mode, a cluster
    // being joined) goes to print one character at a time.
    void hold() {
      if (term_.special_text_) [[unlikely]]
        row_.refuse_all();
    }

    Term& term_;
    Screen::RowWriter row_;
  };
  TextWriter text_writer() { return TextWriter(*this); }
  void print_ascii(const std::uint8_t* text, std::size_t n);
  void execute(std::uint8_t byte);
  void esc_dispatch(const Intermediates& inter, std::uint8_t final);
  void csi_dispatch(const Params& params, const Intermediates& inter, std::uint8_t final);
  // OSC 0 and 2 set the title, OSC 8 starts and ends hyperlinks, OSC 10, 11 and 12 with "?"
  // ask for the theme's colours; other OSC strings are ignored.
  void osc_dispatch(std::span<const std::uint8_t> osc);

  void set_mode(DecMode mode, bool on);
  void set_mode(AnsiMode mode, bool on);
  // The answer DECRQM gives: 1 set, 2 reset, 0 a mode the terminal does not know.
  unsigned mode_state(DecMode mode) const;
  unsigned mode_state(AnsiMode mode) const;
  // Answers to queries since the last call, oldest first; clears them. Bounded by kMaxReplies:
  // output full of queries nobody collects must not grow it.
  static constexpr std::size_t kMaxReplies = 64 * 1024;
  std::string take_replies() { return std::exchange(replies_, {}); }
  const std::string& replies() const { return replies_; }
  void set_theme_colours(const ThemeColours& colours) { theme_ = colours; }
  const ThemeColours& theme_colours() const { return theme_; }
  // Ignored when either size is 0 or both equal the current size; larger sizes are cut to the
  // largest the terminal takes. The normal screen is laid out anew with the scrollback
  // (resize_normal_screen); the alternate screen is cut or padded.
  void resize(unsigned cols, unsigned rows);
  // DEC private mode 1: the cursor keys send their application form (ESC O A, not ESC [ A).
  bool cursor_keys_application() const { return cursor_keys_application_; }
  // LNM: the Return key sends CR LF.
  bool new_line_mode() const { return newline_; }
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
  MouseTracking mouse_mode = MouseTracking::Off;
  bool focus_events = false;
  // DECSCNM: the view swaps the default colours of the whole screen.
  bool reverse_screen = false;
  // DECSCUSR: 0 the view's default, 1 blinking block, 2 steady block, 3 and 4 underline, 5 and
  // 6 bar (odd blinking).
  std::uint8_t cursor_style = 0;
  // Mode 2026: the program is drawing a frame; the host holds its updates until it ends.
  bool synchronized_output = false;
  // The title a program gave (UTF-8, without control characters, at most kTitleMax
  // characters); empty when none was given.
  static constexpr std::size_t kTitleMax = 256;
  std::string title;
  // BEL characters received, ever: the view flashes when the count goes up.
  std::uint64_t bells = 0;
  // The addresses of the links cells hold (Cell::link); the pen's link goes into what is
  // printed.
  LinkTable links;
  // The text of cells holding more than one character.
  GraphemeTable graphemes;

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
  // CUP's row: within the scroll region in origin mode.
  void move_to(int row, int col);
  // Vertical motion that stops at the region's edge when it starts inside the region.
  void move_rows(int n);
  // print for text that needs more than a store: character sets, insert mode, clusters.
  void print_special(char32_t c);
  // Joins c to the character before the cursor (only to a cluster ending in a joiner, when
  // after_joiner_only); returns whether c was taken, joined or dropped for want of room.
  bool join_previous(char32_t c, bool after_joiner_only);
  // Frees the cluster numbers nothing holds; returns how many.
  std::size_t collect_graphemes();
  void update_special_text();
  void reply(std::string_view bytes) {
    if (replies_.size() + bytes.size() <= kMaxReplies) replies_.append(bytes);
  }
  void csi_marked(const Params& params, const Intermediates& inter, std::uint8_t final);
  void csi_rare(const Params& params, std::uint8_t final);
  void report_mode(const Params& params, bool dec);
  void device_status(std::uint16_t what, bool dec);
  void designate(std::uint8_t slot_byte, std::uint8_t second, std::uint8_t final);
  void save_cursor();
  void restore_cursor();
  void soft_reset();
  void set_columns(bool wide);
  void screen_alignment();
  void selective_erase(std::uint16_t mode, bool whole_display);
  void scroll_columns(unsigned n, bool left);
  void tab_forward(unsigned n);
  void tab_back(unsigned n);
  void reset_tabs();
  // An OSC 10, 11 or 12 query: the colour as rgb:rrrr/gggg/bbbb.
  void colour_query(unsigned which);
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
  bool origin_ = false;
  bool autowrap_ = true;
  bool insert_ = false;
  bool newline_ = false;
  // The element just before in the stream was text: REP repeats a character only then, not
  // after a control or another sequence (a second REP among them).
  bool after_text_ = false;
  bool columns_132_ = false;
  bool cursor_blink_ = false;
  // Whether print must take the slow way: set while GL is not ASCII, a single shift waits,
  // insert mode is on, or the last cluster ended with a joiner.
  bool special_text_ = false;
  bool join_next_ = false;
  std::array<Charset, 4> charsets_{};  // G0..G3
  std::uint8_t gl_ = 0;                // the set invoked into GL
  std::uint8_t single_shift_ = 0;      // 2 or 3 for the next character only, else 0
  std::vector<std::uint8_t> tabs_;     // one per column: a tab stop there
  std::string replies_;
  ThemeColours theme_;
  std::size_t grapheme_refusals_ = 0;
  // A sweep costs a pass over every cell kept; with every number in use, one per this many
  // refused links bounds that cost, and a link is refused at most this often after cells let go.
  static constexpr std::size_t kLinkSweepEvery = 64;
  std::size_t link_refusals_ = 0;  // new links refused since the table's last sweep
};

// Kept inline, as print_ascii below: the parser's loop calls them once per character of text
// outside ASCII and once per run of ASCII.
[[gnu::always_inline]] inline void Term::print(char32_t c) {
  after_text_ = true;
  if (special_text_ || char_width(c) == 0) [[unlikely]] {
    print_special(c);
    return;
  }
  const unsigned start = screen.cursor_row;
  const std::uint64_t before = screen.lines_scrolled_up();
  screen.print(c, pen, line_sink());
  mark_printed(start, before);
}

[[gnu::always_inline]] inline void Term::print_ascii(const std::uint8_t* text, std::size_t n) {
  after_text_ = true;
  if (special_text_) [[unlikely]] {
    for (std::size_t i = 0; i < n; ++i) print_special(text[i]);
    return;
  }
  const unsigned start = screen.cursor_row;
  const std::uint64_t before = screen.lines_scrolled_up();
  screen.print_ascii(text, n, pen, line_sink());
  mark_printed(start, before);
}

// The parser loop (term/parser_inline.hpp) is compiled in term.cpp, next to the handlers, so
// that the hot ones can be inlined into it.
extern template void Parser::feed<Term>(std::span<const std::uint8_t>, Term&);

}  // namespace balgin_term
