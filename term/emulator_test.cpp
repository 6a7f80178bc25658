/*
 * Feeds byte streams to terminals and checks that the cut points between feeds do not matter, that
 * changed rows are reported as damaged, and that a set of invariants holds even for random bytes.
 * dump turns a Term into text, so two runs are compared as strings. looks copies what the rows
 * show, to be held against the next report. The random engines have fixed seeds, so their draws
 * repeat from run to run.
 */
#include "term/emulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "term/test_support.hpp"

namespace balgin_term {
namespace {

using testing::generated_stream;

// The raw cell value goes out in hex. For a cluster kept in the table that is its number, not its
// characters, so runs that numbered their clusters differently would not compare equal.
void dump_cells(std::string& out, std::span<const Cell> cells) {
  char buf[64];
  for (const Cell& c : cells) {
    std::snprintf(buf, sizeof buf, "%x/%d.%d.%d.%d/%d.%d.%d.%d/%d%d%d%d%d%d ",
                  static_cast<unsigned>(c.c), static_cast<int>(c.fg.kind), c.fg.r, c.fg.g, c.fg.b,
                  static_cast<int>(c.bg.kind), c.bg.r, c.bg.g, c.bg.b, c.bold, c.dim, c.italic,
                  c.underline, c.reverse, c.strike);
    out += buf;
  }
  out += '\n';
}

void dump_screen(std::string& out, const Screen& s) {
  out += "screen " + std::to_string(s.cols()) + "x" + std::to_string(s.rows()) + " cursor " +
         std::to_string(s.cursor_row) + "," + std::to_string(s.cursor_col) +
         (s.wrap_pending ? " wrap" : "") + " region " + std::to_string(s.scroll_top()) + ".." +
         std::to_string(s.scroll_bottom()) + "\n";
  if (s.saved) {
    out += "saved " + std::to_string(s.saved->row) + "," + std::to_string(s.saved->col) +
           (s.saved->wrap_pending ? " wrap " : " ");
    dump_cells(out, std::span<const Cell>(&s.saved->pen, 1));
  }
  for (unsigned r = 0; r < s.rows(); ++r) {
    // The wrap value picks its letter by position, 0 for N, 1 for F and 2 for P; a further kind
    // would need a letter here and in dump.
    out += "NFP"[static_cast<unsigned>(s.wrap(r))];
    dump_cells(out, s.row(r));
  }
}

// Everything observable about a terminal, as text, so two runs can be compared.
std::string dump(const Term& t) {
  std::string out;
  dump_screen(out, t.screen);
  if (t.saved_screen) {
    out += "parked ";
    dump_screen(out, *t.saved_screen);
  }
  out += "pen ";
  dump_cells(out, std::span<const Cell>(&t.pen, 1));
  out += "modes " + std::to_string(t.cursor_visible) + std::to_string(t.alt) +
         std::to_string(t.bracketed_paste) + std::to_string(t.mouse_sgr) +
         std::to_string(static_cast<unsigned>(t.mouse_mode)) +
         std::to_string(t.cursor_keys_application()) + "\ndamage";
  // The marks as the next snapshot would take them, from a copy, so the dump changes nothing.
  Term copy = t;
  for (unsigned r : copy.take_damage()) out += " " + std::to_string(r);
  out += "\nscrollback " + std::to_string(t.scrollback.size()) + "\n";
  for (std::size_t i = 0; i < t.scrollback.size(); ++i) {
    out += "NFP"[static_cast<unsigned>(t.scrollback.wrap(i))];
    dump_cells(out, t.scrollback.stored(i));
  }
  return out;
}

// A failed ASSERT leaves only this helper, not the test that called it, so the caller's loop runs
// on; where tells which step broke the rule.
void expect_invariants(const Term& t, const std::string& where) {
  const Screen& s = t.screen;
  ASSERT_EQ(s.cols(), t.cols()) << where;
  ASSERT_EQ(s.rows(), t.rows()) << where;
  ASSERT_LT(s.cursor_row, s.rows()) << where;
  ASSERT_LT(s.cursor_col, s.cols()) << where;
  ASSERT_TRUE(!s.wrap_pending || s.cursor_col == s.cols() - 1) << where;
  ASSERT_LE(s.scroll_top(), s.scroll_bottom()) << where;
  ASSERT_LT(s.scroll_bottom(), s.rows()) << where;
  ASSERT_EQ(t.alt, t.saved_screen.has_value()) << where;
  ASSERT_LE(t.scrollback.size(), Term::kScrollbackLimit) << where;
  ASSERT_LE(static_cast<unsigned>(t.mouse_mode), 3u) << where;
}

// The span points into s without owning it, so the string must outlive the chunks cut from it.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Size {
  unsigned cols, rows;
};

TEST(EmulatorSplit, EveryOffsetGivesTheSameResult) {
  const Size sizes[] = {{7, 4}, {12, 5}, {3, 2}, {1, 3}};
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const Size size = sizes[seed % 4];
    const std::string stream = generated_stream(seed, 60);
    Emulator whole(size.cols, size.rows);
    whole.feed(stream);
    const std::string expected = dump(whole.term);
    // Both ends are included, so an empty first or second feed must change nothing either. Each
    // cut starts from a new emulator, which makes the work grow with the square of the stream's
    // length.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      Emulator e(size.cols, size.rows);
      e.feed(bytes(stream).first(cut));
      expect_invariants(e.term, "seed " + std::to_string(seed) + " cut " + std::to_string(cut));
      e.feed(bytes(stream).subspan(cut));
      ASSERT_EQ(dump(e.term), expected) << "seed " << seed << " cut at " << cut;
    }
  }
}

TEST(EmulatorSplit, RandomChunksGiveTheSameResult) {
  std::mt19937 rng(99);
  for (std::uint32_t seed = 100; seed < 120; ++seed) {
    const Size size{1 + static_cast<unsigned>(rng() % 20), 1 + static_cast<unsigned>(rng() % 8)};
    const std::string stream = generated_stream(seed, 400);
    Emulator whole(size.cols, size.rows);
    whole.feed(stream);
    const std::string expected = dump(whole.term);
    Emulator e(size.cols, size.rows);
    std::size_t off = 0;
    while (off < stream.size()) {
      // Chunks are 0 to 8 bytes long, the last one cut to what is left. A draw of 0 feeds an empty
      // span and leaves off where it is, and the loop draws again.
      const std::size_t n = std::min<std::size_t>(stream.size() - off, rng() % 9);
      e.feed(bytes(stream).subspan(off, n));
      off += n;
      expect_invariants(e.term, "seed " + std::to_string(seed) + " at " + std::to_string(off));
    }
    ASSERT_EQ(dump(e.term), expected) << "seed " << seed;
  }
}

// What the view paints of one row: its cells, and the cursor block where it is drawn.
struct RowLook {
  std::vector<Cell> cells;
  // Stays -1 when the cursor is hidden or on another row. A cursor that moves from row 2 to row 5
  // thus changes the look of both, and both have to be reported.
  int cursor_col = -1;

  friend bool operator==(const RowLook&, const RowLook&) = default;
};

// Cells are copied, so the result still shows the old state after the terminal has been fed again.
std::vector<RowLook> looks(const Term& t) {
  std::vector<RowLook> out;
  for (unsigned r = 0; r < t.rows(); ++r) {
    const auto cells = t.row_cells(r);
    RowLook look{{cells.begin(), cells.end()}};
    if (t.cursor_visible && t.screen.cursor_row == r) {
      look.cursor_col = static_cast<int>(t.screen.cursor_col);
    }
    out.push_back(std::move(look));
  }
  return out;
}

// Damage is only worth sending if it is complete: after every chunk, every row that looks
// different from the last report is in the report, and a new size or screen reports all.
TEST(EmulatorDamage, EveryChangedRowIsReported) {
  std::mt19937 rng(5);
  std::size_t reported = 0;
  std::size_t possible = 0;
  for (std::uint32_t seed = 200; seed < 260; ++seed) {
    const std::string stream = generated_stream(seed, 300);
    Emulator e(1 + rng() % 20, 1 + rng() % 8);
    // Marks from the construction are taken away here, so that the first report checked covers
    // only what happened after before was filled.
    e.term.take_damage();
    std::vector<RowLook> before = looks(e.term);
    bool alt = e.term.alt;
    std::size_t off = 0;
    while (off < stream.size()) {
      const std::size_t n = std::min<std::size_t>(stream.size() - off, rng() % 16);
      e.feed(bytes(stream).subspan(off, n));
      off += n;
      if (rng() % 50 == 0) e.term.resize(1 + rng() % 20, 1 + rng() % 8);
      const std::string where = "seed " + std::to_string(seed) + " at " + std::to_string(off);
      const std::vector<unsigned> damage = e.term.take_damage();
      const std::vector<RowLook> after = looks(e.term);
      // Going to the other screen and back within one chunk leaves alt as it was, and a resize may
      // change the columns alone; both cases go to the row by row check below.
      if (after.size() != before.size() || e.term.alt != alt) {
        ASSERT_EQ(damage.size(), after.size()) << where;
      } else {
        // This asks one way only: a reported row that looks the same passes here, and the totals
        // at the end of the test limit how many such rows there can be.
        for (unsigned r = 0; r < after.size(); ++r) {
          if (after[r] == before[r]) continue;
          ASSERT_TRUE(std::find(damage.begin(), damage.end(), r) != damage.end())
              << where << " row " << r;
        }
      }
      ASSERT_TRUE(std::is_sorted(damage.begin(), damage.end())) << where;
      reported += damage.size();
      possible += after.size();
      before = after;
      alt = e.term.alt;
    }
  }
  // And it is not complete by reporting everything.
  EXPECT_LT(reported, possible / 2);
}

TEST(Emulator, ArbitraryBytesNeverBreakTheInvariants) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Emulator e(1 + rng() % 30, 1 + rng() % 10);
    std::string junk(2000, '\0');
    for (char& c : junk) {
      // Weighted towards ESC, '[' and digits so that sequences actually form.
      const unsigned r = rng() % 10;
      // On average, of ten characters one is ESC, one is '[', two are digits and six are random
      // bytes, which may again be one of those.
      c = r == 0   ? '\x1b'
          : r == 1 ? '['
          : r < 4  ? static_cast<char>('0' + rng() % 10)
                   : static_cast<char>(rng() % 256);
    }
    e.feed(junk);
    expect_invariants(e.term, "round " + std::to_string(round));
    if (round % 5 == 0) {
      e.term.resize(1 + rng() % 30, 1 + rng() % 10);
      expect_invariants(e.term, "resize " + std::to_string(round));
    }
  }
}

}  // namespace
}  // namespace balgin_term
