// The emulator under program output: random bytes cut into random chunks, on screens from
// 1 x 1 up, resized between runs of output.
//
// Input: cols, rows, a second cols and rows, two bytes seeding the cuts, then the output.
// Two emulators take the same output, one in random chunks and one a run at a time; after
// every run both must hold the same state and keep the screen's shape, and at the end the
// snapshot's JSON text must equal its record form's. A wide character printed last
// must land whole.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/render_records.hpp"
#include "fuzz/check.hpp"
#include "term/cell.hpp"
#include "term/emulator.hpp"

namespace {

using balgin_fuzz::check;
using balgin_term::Cell;
using balgin_term::Emulator;
using balgin_term::Screen;

// Mostly small screens, which keep each run fast and reach the edges often; the top of the
// byte range gives large ones.
unsigned cols_from(std::uint8_t b) {
  return b < 200 ? 1u + b % 40u : 41u + (b - 200u) * 2u;
}
unsigned rows_from(std::uint8_t b) {
  return b < 200 ? 1u + b % 12u : 13u + (b - 200u);
}

// The cluster table of the terminal being checked.
const balgin_term::GraphemeTable* clusters = nullptr;

// Cells hold what a snapshot can carry: U+0000 (a right half), a printable scalar value, or a
// cluster the terminal's table holds.
void check_cells(std::span<const Cell> row, std::string_view where) {
  for (const Cell& cell : row) {
    const char32_t c = cell.c;
    if (balgin_term::GraphemeTable::is_cluster(c)) {
      check(clusters != nullptr && clusters->text(c).size() >= 2, "a cell names no cluster", where);
      continue;
    }
    check(c == 0 || (c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)),
          "a cell holds no printable character", where);
  }
}

void check_screen(const Screen& s, unsigned cols, unsigned rows, std::string_view which) {
  check(s.cols() == cols && s.rows() == rows, "screen size", which);
  check(s.cursor_row < rows && s.cursor_col < cols, "cursor off the grid", which);
  check(s.scroll_top() <= s.scroll_bottom() && s.scroll_bottom() < rows,
        "scroll region off the grid", which);
  if (s.saved) {
    check(s.saved->row < rows && s.saved->col < cols, "saved cursor off the grid", which);
  }
  for (unsigned r = 0; r < rows; ++r) {
    check(s.row(r).size() == cols, "row width", which);
    check_cells(s.row(r), which);
  }
}

void check_shape(const Emulator& e) {
  const auto& t = e.term;
  clusters = &t.graphemes;
  check_screen(t.screen, t.cols(), t.rows(), "screen");
  if (t.saved_screen) check_screen(*t.saved_screen, t.cols(), t.rows(), "saved screen");
  check(t.alt == t.saved_screen.has_value(), "alternate screen flag");
  check(t.scrollback.size() <= t.scrollback.limit(), "scrollback past its limit");
}

void check_scrollback(const Emulator& e) {
  const auto& sb = e.term.scrollback;
  clusters = &e.term.graphemes;
  for (std::size_t i = 0; i < sb.size(); ++i) {
    check_cells(sb.stored(i), "scrollback");
  }
}

void check_same(const Emulator& a, const Emulator& b) {
  const auto& x = a.term;
  const auto& y = b.term;
  check(x.cols() == y.cols() && x.rows() == y.rows(), "chunked: size");
  check(x.screen.cursor_row == y.screen.cursor_row && x.screen.cursor_col == y.screen.cursor_col,
        "chunked: cursor");
  check(x.screen.wrap_pending == y.screen.wrap_pending, "chunked: pending wrap");
  check(x.pen == y.pen, "chunked: pen");
  check(x.alt == y.alt && x.cursor_visible == y.cursor_visible &&
            x.bracketed_paste == y.bracketed_paste && x.mouse_sgr == y.mouse_sgr &&
            x.mouse_mode == y.mouse_mode,
        "chunked: modes");
  for (unsigned r = 0; r < x.rows(); ++r) {
    const auto p = x.screen.row(r);
    const auto q = y.screen.row(r);
    check(std::equal(p.begin(), p.end(), q.begin(), q.end()), "chunked: cells");
  }
  check(x.scrollback.size() == y.scrollback.size(), "chunked: scrollback size");
}

void check_same_scrollback(const Emulator& a, const Emulator& b) {
  const auto& x = a.term.scrollback;
  const auto& y = b.term.scrollback;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto p = x.stored(i);
    const auto q = y.stored(i);
    check(std::equal(p.begin(), p.end(), q.begin(), q.end()), "chunked: scrollback line");
  }
}

// Overwriting one half of a wide character leaves the other in place, so halves may be
// orphaned by design; what must hold is that a wide character printed in whatever state the
// output left lands whole: its right half beside it, exactly once.
constexpr char32_t kProbe = U'\u3042';
constexpr std::string_view kProbeUtf8 = "\xE3\x81\x82";

void check_wide_print(const Emulator& e) {
  Emulator probe = e;
  // CAN ends any sequence or string the output left open, so the probe is printed as text.
  probe.feed("\x18");
  probe.feed(kProbeUtf8);
  check_shape(probe);
  if (probe.term.cols() < 2) return;
  unsigned found = 0;
  for (unsigned r = 0; r < probe.term.rows(); ++r) {
    const auto row = probe.term.screen.row(r);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (row[c].c != kProbe) continue;
      ++found;
      check(c + 1 < row.size() && row[c + 1].c == 0,
            "a printed wide character without its right half");
    }
  }
  check(found == 1, "a printed wide character is not on the screen once");
}

// Building the library's JSON records costs far more than the emulator itself, so a quarter of
// the inputs compare one of the three snapshot forms each.
void check_json(Emulator& e, unsigned which, std::size_t scroll) {
  using balgin_desktop::to_json;
  constexpr auto kCells = balgin_desktop::SnapshotForm::cells;
  // The text written straight from the cells must be the record form's text byte for byte;
  // the library's writer throws on text that is not valid UTF-8, so that is proved too. The
  // compact form of the same snapshot, taken in by a page, must show the same screen.
  if (which == 0) {
    const std::string full = balgin_desktop::render_json(e, true, kCells);
    const auto records = balgin_desktop::render(e, true);
    check(full == to_json(records).dump(), "full snapshot JSON");
    balgin_desktop::CompactView page;
    check(page.apply(nlohmann::json::parse(balgin_desktop::render_json(e, true))).empty(),
          "compact full snapshot");
    check(page.update() == records, "compact full snapshot shows another screen");
  } else if (which == 1) {
    const std::string scrolled = balgin_desktop::render_scrolled_json(e, scroll, kCells);
    const auto records = balgin_desktop::render_scrolled(e, scroll);
    check(scrolled == to_json(records).dump(), "scrolled snapshot JSON");
    balgin_desktop::CompactView page;
    check(page.apply(nlohmann::json::parse(balgin_desktop::render_scrolled_json(e, scroll)))
              .empty(),
          "compact scrolled snapshot");
    check(page.update() == records, "compact scrolled snapshot shows another screen");
  } else {
    // An incremental snapshot takes the damage marks, so the record form reads a copy.
    Emulator copy = e;
    const std::string inc = balgin_desktop::render_msg_json(e, false, kCells);
    const auto msg = to_json(balgin_desktop::RenderMsg(balgin_desktop::render(copy, false)));
    check(inc == msg.dump(), "incremental message JSON");
    const auto after = balgin_desktop::render(e, false);
    check(after.rows_data.empty() && !after.full, "damage left after an incremental snapshot");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const unsigned sizes[2][2] = {{cols_from(data[0]), rows_from(data[1])},
                                {cols_from(data[2]), rows_from(data[3])}};
  std::minstd_rand rng(1u + data[4] + 256u * data[5]);
  const std::string_view out(reinterpret_cast<const char*>(data) + 6, size - 6);

  Emulator chunked(sizes[0][0], sizes[0][1]);
  Emulator whole(sizes[0][0], sizes[0][1]);
  std::size_t pos = 0;
  unsigned turn = 0;
  while (pos < out.size()) {
    // A run of output between two resizes, fed to one emulator in pieces of 1 to 64 bytes.
    const std::size_t run = std::min<std::size_t>(out.size() - pos, 1 + rng() % 512);
    const std::string_view piece = out.substr(pos, run);
    for (std::size_t off = 0; off < piece.size();) {
      const std::size_t n = std::min<std::size_t>(piece.size() - off, 1 + rng() % 64);
      chunked.feed(piece.substr(off, n));
      off += n;
    }
    whole.feed(piece);
    pos += run;
    check_shape(chunked);
    check_same(chunked, whole);
    if (pos < out.size()) {
      ++turn;
      // Mostly the two sizes of the header in turn; now and then a random one, 1 x 1 included.
      unsigned cols = sizes[turn % 2][0];
      unsigned rows = sizes[turn % 2][1];
      if (rng() % 4 == 0) {
        cols = 1 + rng() % 8;
        rows = 1 + rng() % 4;
      }
      chunked.term.resize(cols, rows);
      whole.term.resize(cols, rows);
      check_shape(chunked);
      check_same(chunked, whole);
    }
  }
  check_scrollback(chunked);
  check_same_scrollback(chunked, whole);
  if (out.find(kProbeUtf8) == std::string_view::npos) check_wide_print(chunked);
  if (data[4] % 4 == 0) check_json(chunked, data[4] / 4 % 3, rng() % 1100);
  return 0;
}
