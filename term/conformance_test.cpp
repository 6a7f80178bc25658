// What the terminal does with the sequences its TERM entry (xterm-256color) and the DEC and
// ECMA-48 documents promise, written as data: bytes in, screen, cursor and answers out, one
// table per feature. The expectations come from those documents and xterm's list of control
// sequences, not from this emulator's code. Every case is also fed cut in two at every byte.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "term/emulator.hpp"
#include "term/test_support.hpp"

namespace balgin_term {
namespace {

using testing::lines;
using Lines = std::vector<std::string>;
using namespace std::string_view_literals;

struct Case {
  // Printed with each failed expectation, as all cases of a table run through the same few lines
  // of check().
  const char* name;
  unsigned cols, rows;
  // Built from a plain literal, it ends at the first NUL byte; an input that contains one needs
  // the sv suffix.
  std::string_view input;
  Lines screen;  // trailing blanks trimmed; right halves of wide characters left out
  // Both count from 0, while the cursor sequences in the input and the positions in the replies
  // count from 1. After a character in the last column the cursor stays on that column with the
  // wrap pending, so "abc" on 3 columns expects column 2.
  unsigned cursor_row, cursor_col;
  // A case that leaves this out still checks something: that the terminal answered nothing.
  std::string_view replies = "";
};

// What a run is judged by. Colours and other attributes are not part of it, so a case shows them
// only through their effect on text, cursor or replies.
struct Outcome {
  Lines screen;
  unsigned row, col;
  std::string replies;
};

// Feeds the input in two pieces to a new emulator, so no state passes from one run to the next.
// `cut` may be at most the input's size, as substr throws beyond it; at exactly that size the
// second piece is empty.
Outcome run(const Case& c, std::size_t cut) {
  Emulator e(c.cols, c.rows);
  e.feed(c.input.substr(0, cut));
  // Collected before the second piece and joined to what follows, so the answers are compared in
  // the order they were given, wherever the cut fell.
  std::string replies = e.term.take_replies();
  e.feed(c.input.substr(cut));
  replies += e.term.take_replies();
  return {lines(e.term), e.term.screen.cursor_row, e.term.screen.cursor_col, replies};
}

// Compares the uncut run with the table, then each cut run with the uncut one. A wrong result that
// does not depend on the cut is thus reported once, not again for each byte of the input. The
// expectations do not stop the test, so one failing case does not hide those after it.
void check(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const Outcome whole = run(c, c.input.size());
    EXPECT_EQ(whole.screen, c.screen) << c.name;
    EXPECT_EQ(whole.row, c.cursor_row) << c.name;
    EXPECT_EQ(whole.col, c.cursor_col) << c.name;
    EXPECT_EQ(whole.replies, c.replies) << c.name;
    // Cut 0 feeds an empty piece first, and the full size was covered by the run above. Cuts go by
    // bytes, not characters, so they also fall inside escape sequences and inside UTF-8
    // characters.
    for (std::size_t cut = 0; cut < c.input.size(); ++cut) {
      const Outcome split = run(c, cut);
      EXPECT_EQ(split.screen, whole.screen) << c.name << ", cut at " << cut;
      EXPECT_EQ(split.row, whole.row) << c.name << ", cut at " << cut;
      EXPECT_EQ(split.col, whole.col) << c.name << ", cut at " << cut;
      EXPECT_EQ(split.replies, whole.replies) << c.name << ", cut at " << cut;
    }
  }
}

// Each parameter of SM and RM (with or without '?') names a mode of its own.
TEST(Conformance, ModesOneParameterEach) {
  // Most cases set modes and then ask for them with CSI $p; in the answer 1 means set, 2 reset and
  // 0 not known. In the insert case X pushes "abc" right, then the line feed also returns to
  // column 0, so Y lands there. Where a letter or digit follows \x1b and could be read as a hex
  // digit, the literal is split in two: "\x1b" "c" is ESC c, while "\x1bc" would be a single,
  // longer hex escape.
  const Case cases[] = {
      {"?25;1049h shows the cursor and enters the alternate screen",
       6,
       2,
       "ab\x1b[?25l\x1b[?25;1049h\x1b[?25$p\x1b[?1049$p",
       {"", ""},
       0,
       2,
       "\x1b[?25;1$y\x1b[?1049;1$y"},
      {"?1006;1000h turns on SGR reports and press tracking",
       4,
       1,
       "\x1b[?1006;1000h\x1b[?1000$p\x1b[?1006$p",
       {""},
       0,
       0,
       "\x1b[?1000;1$y\x1b[?1006;1$y"},
      {"?1000;1006l turns both off",
       4,
       1,
       "\x1b[?1006;1000h\x1b[?1000;1006l\x1b[?1000$p\x1b[?1006$p",
       {""},
       0,
       0,
       "\x1b[?1000;2$y\x1b[?1006;2$y"},
      {"4;20h: insert and new line mode",
       6,
       2,
       "abc\r\x1b[4;20hX\nY\x1b[4$p\x1b[20$p",
       {"Xabc", "Y"},
       1,
       1,
       "\x1b[4;1$y\x1b[20;1$y"},
      {"reverse screen is recorded, origin and autowrap reported",
       4,
       1,
       "\x1b[?5;6h\x1b[?7l\x1b[?5$p\x1b[?6$p\x1b[?7$p",
       {""},
       0,
       0,
       "\x1b[?5;1$y\x1b[?6;1$y\x1b[?7;2$y"},
      {"an unknown mode is reported as such",
       4,
       1,
       "\x1b[?9999$p\x1b[77$p",
       {""},
       0,
       0,
       "\x1b[?9999;0$y\x1b[77;0$y"},
      {"2004 and 2026",
       4,
       1,
       "\x1b[?2004;2026h\x1b[?2004$p\x1b[?2026$p\x1b[?2026l\x1b[?2026$p",
       {""},
       0,
       0,
       "\x1b[?2004;1$y\x1b[?2026;1$y\x1b[?2026;2$y"},
      {"1049l restores the cursor the normal screen had",
       6,
       3,
       "ab\x1b[?1049h\x1b[3;5Hz\x1b[?1049l",
       {"ab", "", ""},
       0,
       2},
      {"?5h reverse screen is a mode of its own; RIS ends it",
       4,
       1,
       "\x1b[?5$p\x1b[?5;25h\x1b[?5$p\x1b[?5l\x1b[?5$p\x1b[?5h\x1b"
       "c\x1b[?5$p",
       {""},
       0,
       0,
       "\x1b[?5;2$y\x1b[?5;1$y\x1b[?5;2$y\x1b[?5;2$y"},
  };
  // Cuts also fall inside parameter lists: "?25;1049h" split after "?25" must still set both
  // modes.
  check(cases);
}

// DA1, DA2, DSR, DECXCPR, DECREQTPARM and DECID; CPR counts within the region in origin mode.
TEST(Conformance, Reports) {
  const Case cases[] = {
      {"primary attributes", 4, 1, "\x1b[c\x1b[0c", {""}, 0, 0, "\x1b[?62;22c\x1b[?62;22c"},
      {"DECID answers as DA", 4, 1, "\x1bZ", {""}, 0, 0, "\x1b[?62;22c"},
      {"secondary attributes", 4, 1, "\x1b[>c\x1b[>0c", {""}, 0, 0, "\x1b[>1;10;0c\x1b[>1;10;0c"},
      {"tertiary attributes", 4, 1, "\x1b[=c", {""}, 0, 0, "\x1bP!|00000000\x1b\\"},
      {"a parameter or another mark is not answered", 4, 1, "\x1b[1c\x1b[<c", {""}, 0, 0},
      {"status", 4, 1, "\x1b[5n", {""}, 0, 0, "\x1b[0n"},
      {"cursor position counts from 1",
       10,
       5,
       "\x1b[3;7H\x1b[6n",
       {"", "", "", "", ""},
       2,
       6,
       "\x1b[3;7R"},
      {"cursor position with a pending wrap", 3, 1, "abc\x1b[6n", {"abc"}, 0, 2, "\x1b[1;3R"},
      {"cursor position in origin mode",
       10,
       5,
       "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n\x1b[?6n",
       {"", "", "", "", ""},
       2,
       2,
       "\x1b[2;3R\x1b[?2;3;1R"},
      {"origin mode keeps CUP inside the region",
       10,
       5,
       "\x1b[2;4r\x1b[?6h\x1b[9;1H\x1b[6n",
       {"", "", "", "", ""},
       3,
       0,
       "\x1b[3;1R"},
      {"printer, keys and keyboard",
       4,
       1,
       "\x1b[?15n\x1b[?25n\x1b[?26n",
       {""},
       0,
       0,
       "\x1b[?13n\x1b[?20n\x1b[?27;1;0;0n"},
      {"terminal parameters",
       4,
       1,
       "\x1b[x\x1b[1x",
       {""},
       0,
       0,
       "\x1b[2;1;1;128;128;1;0x\x1b[3;1;1;128;128;1;0x"},
      {"colour queries answer the theme's colours",
       4,
       1,
       "\x1b]11;?\x07\x1b]10;?\x1b\\",
       {""},
       0,
       0,
       "\x1b]11;rgb:1212/1212/1212\x1b\\\x1b]10;rgb:e6e6/e6e6/e6e6\x1b\\"},
      {"setting a colour is not answered", 4, 1, "\x1b]10;#ffffff\x07", {""}, 0, 0},
  };
  // A cut can separate the ESC from the backslash that ends a colour query; the answer must then
  // come once, after the second piece.
  check(cases);
}

// G0..G3, the shifts, DEC special graphics and the national sets.
TEST(Conformance, CharacterSets) {
  // Most cases return to ASCII at the end or show a plain letter after the mapped ones, to prove
  // that a shift ended. In the DECSC case the graphics set is saved at column 0, a plain q is put
  // at column 4 under ASCII, and the q after the restore is a line at column 0 again. The Swedish
  // case fills all 10 columns, so its cursor stays at 9 with the wrap pending, while the 8 German
  // characters leave it at 8.
  const Case cases[] = {
      {"line drawing in G0", 12, 1, "\x1b(0lqkxmjntuvw\x1b(B", {"┌─┐│└┘┼├┤┴┬"}, 0, 11},
      {"the rest of the graphics", 20, 1, "\x1b(0`afgy{|}~\x1b(Bq", {"◆▒°±≤π≠£·q"}, 0, 10},
      {"ASCII below 0x5F is kept", 10, 1, "\x1b(0AZ1\x1b(B", {"AZ1"}, 0, 3},
      {"SO invokes G1, SI G0", 10, 1, "\x1b)0q\x0eq\x0fq", {"q─q"}, 0, 3},
      {"SS2 shifts one character", 10, 1, "\x1b*0\x1bNqq", {"─q"}, 0, 2},
      {"SS3 shifts one character", 10, 1, "\x1b+A\x1bO##", {"£#"}, 0, 2},
      {"LS2 locks G2 in", 10, 1, "\x1b*0\x1bnqq\x0fq", {"──q"}, 0, 3},
      {"British", 10, 1, "\x1b(A#a\x1b(B#", {"£a#"}, 0, 3},
      {"German", 10, 1, "\x1b(K@[\\]{|}~", {"§ÄÖÜäöüß"}, 0, 8},
      {"French", 10, 1, "\x1b(R#@[\\]{|}~", {"£à°ç§éùè¨"}, 0, 9},
      {"Swedish", 10, 1, "\x1b(H@[\\]^`{|}~", {"ÉÄÖÅÜéäöåü"}, 0, 9},
      {"Latin-1 upper half as a 96-character set",
       10,
       1,
       "\x1b-A\x0e"
       "A!\x0f"
       "A",
       {"Á¡A"},
       0,
       3},
      {"DEC supplemental", 10, 1, "\x1b(<A(\x1b(B", {"Á¤"}, 0, 2},
      {"DECSC and DECRC keep the sets",
       10,
       1,
       "\x1b(0\x1b"
       "7\x1b(B\x1b[5Gq\x1b"
       "8q",
       {"─   q"},
       0,
       1},
      {"an unknown set changes nothing", 10, 1, "\x1b(0\x1b(Wq\x1b(B", {"─"}, 0, 1},
      {"the full reset returns to ASCII",
       10,
       1,
       "\x1b(0\x1b"
       "cq",
       {"q"},
       0,
       1},
      {"line drawing keeps the pen", 4, 1, "\x1b(0\x1b[1mx\x1b[m\x1b(B", {"│"}, 0, 1},
  };
  // A cut between ESC N and the character it shifts shows that a single shift outlasts the end of
  // a piece.
  check(cases);
}

// A cell holds a grapheme: marks, joiners and selectors join the character before them; the
// base decides the width.
TEST(Conformance, GraphemeClusters) {
  // The cursor column tells cells from code points. "Cafe", a mark and "!" are six code points in
  // five cells; the family is five code points in two cells, so the x after it leaves the cursor
  // at 3. With "abc" on 3 columns the mark joins the c and leaves the wrap pending, and the d then
  // starts the next row. After CSI 2 G the cursor is on the b, so the mark goes to the a on its
  // left and the cursor does not move.
  const Case cases[] = {
      {"a decomposed accent", 10, 1, "Cafe\u0301!", {"Cafe\u0301!"}, 0, 5},
      {"two marks on one base", 10, 1, "a\u0301\u0323b", {"a\u0301\u0323b"}, 0, 2},
      {"Devanagari vowel sign", 10, 1, "\u0915\u093f", {"\u0915\u093f"}, 0, 1},
      {"a mark on a wide character", 10, 1, "\u4e2d\u0301x", {"\u4e2d\u0301x"}, 0, 3},
      {"a joined family takes its first member's width",
       10,
       1,
       "\U0001F468\u200D\U0001F469\u200D\U0001F467x",
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467x"},
       0,
       3},
      {"a variation selector joins", 10, 1, "\u2764\uFE0Fx", {"\u2764\uFE0Fx"}, 0, 2},
      {"a mark on the last column with a wrap pending",
       3,
       2,
       "abc\u0301d",
       {"abc\u0301", "d"},
       1,
       1},
      {"a mark at the start of a row has nothing to join", 4, 1, "\u0301a", {"a"}, 0, 1},
      {"a mark after cursor motion joins the cell left of the cursor",
       6,
       1,
       "abc\x1b[2G\u0301",
       {"a\u0301bc"},
       0,
       1},
      {"overwriting a cluster leaves a plain character", 4, 1, "e\u0301\rx", {"x"}, 0, 1},
      {"REP repeats the whole cluster", 6, 1, "e\u0301\x1b[2b", {"e\u0301e\u0301e\u0301"}, 0, 3},
  };
  // Here a base and its mark, or a joiner and the next member, arrive in different pieces, so a
  // cluster has to grow in a cell already on the screen.
  check(cases);
}

// Tab stops, origin mode, autowrap, insert mode, REP, DECALN, the cursor motions, CSI s and u,
// scrolling sideways, selective erase, DECCOLM, IL and DL.
TEST(Conformance, EditingAndMotion) {
  const Case cases[] = {
      {"HTS sets a stop", 20, 1, "\x1b[4G\x1bH\r\tx", {"   x"}, 0, 4},
      {"TBC 0 clears the stop under the cursor",
       20,
       1,
       "\x1b[9G\x1b[g\r\tx",
       {"                x"},
       0,
       17},
      {"TBC 3 clears every stop", 20, 1, "\x1b[3g\tx", {"                   x"}, 0, 19},
      {"CHT and CBT", 30, 1, "\x1b[2Ia\x1b[2Zb", {"        b       a"}, 0, 9},
      {"CBT from past a stop goes back to it",
       30,
       1,
       "\x1b[2Ia\x1b[Zb",
       {"                b"},
       0,
       17},
      {"CBT stops at column 0", 30, 1, "\x1b[5G\x1b[3Zx", {"x"}, 0, 1},
      {"CNL and CPL go to column 0", 10, 4, "\x1b[2;5H\x1b[2Ea\x1b[1Fb", {"", "", "b", "a"}, 2, 1},
      {"HPA, HPR and VPR",
       10,
       4,
       "\x1b[5`a\x1b[2ab\x1b[2ec",
       {"    a  b", "", "        c", ""},
       2,
       9},
      {"CSI s and u save and restore", 10, 2, "\x1b[2;3H\x1b[s\x1b[Hx\x1b[uy", {"x", "  y"}, 1, 3},
      {"autowrap off overwrites the last column", 4, 2, "\x1b[?7labcdef", {"abcf", ""}, 0, 3},
      {"autowrap back on wraps again",
       4,
       2,
       "\x1b[?7labcdef\x1b[?7h\rabcdef",
       {"abcd", "ef"},
       1,
       2},
      {"insert mode shifts the row", 6, 1, "abcd\r\x1b[4hXY\x1b[4lZ", {"XYZbcd"}, 0, 3},
      {"insert mode drops what passes the edge", 4, 1, "abcd\r\x1b[4hX", {"Xabc"}, 0, 1},
      {"REP repeats the last character", 10, 1, "ab\x1b[3b", {"abbbb"}, 0, 5},
      {"REP without a count repeats once", 10, 1, "a\x1b[b", {"aa"}, 0, 2},
      {"REP wraps like printing", 4, 2, "a\x1b[5b", {"aaaa", "aa"}, 1, 2},
      {"REP after a line drawing character", 10, 1, "\x1b(0q\x1b[2b\x1b(B", {"───"}, 0, 3},
      // It repeats the preceding character in the data stream only if that is a graphic
      // character: not after another REP, a control, or an escape or control sequence.
      {"REP after REP repeats nothing", 10, 1, "+\x1b[0b\x1b[3b", {"++"}, 0, 2},
      {"REP after a control repeats nothing", 10, 2, "ab\r\x1b[3b\n\x1b[2b", {"ab", ""}, 1, 0},
      {"REP after SGR or CUF repeats nothing", 10, 1, "a\x1b[1m\x1b[2ba\x1b[C\x1b[2b", {"aa"}, 0, 3},
      {"REP after an OSC repeats nothing", 10, 1, "a\x1b]2;t\x07\x1b[2b", {"a"}, 0, 1},
      {"text after REP can be repeated again", 10, 1, "a\x1b[ba\x1b[b", {"aaaa"}, 0, 4},
      {"DECALN fills the screen, resets margins, homes",
       3,
       2,
       "\x1b[2;2r\x1b[2;2Hx\x1b#8",
       {"EEE", "EEE"},
       0,
       0},
      {"origin mode: CUP counts from the region",
       6,
       4,
       "\x1b[2;3r\x1b[?6h\x1b[1;1Ha\x1b[?6l\x1b[1;1Hb",
       {"b", "a", "", ""},
       0,
       1},
      {"origin mode: DECSTBM homes to the region",
       6,
       4,
       "\x1b[?6h\x1b[3;4rx",
       {"", "", "x", ""},
       2,
       1},
      {"CUU stops at the top margin",
       6,
       5,
       "\x1b[2;4r\x1b[3;1H\x1b[9Ax",
       {"", "x", "", "", ""},
       1,
       1},
      {"CUD stops at the bottom margin",
       6,
       5,
       "\x1b[2;4r\x1b[3;1H\x1b[9Bx",
       {"", "", "", "x", ""},
       3,
       1},
      {"IL moves the cursor to column 0",
       6,
       3,
       "ab\r\ncd\x1b[1;2H\x1b[Lx",
       {"x", "ab", "cd"},
       0,
       1},
      {"DL moves the cursor to column 0", 6, 3, "ab\r\ncd\x1b[1;2H\x1b[Mx", {"xd", "", ""}, 0, 1},
      {"IL outside the region does nothing",
       6,
       3,
       "\x1b[2;3r\x1b[1;4Hab\x1b[1;4H\x1b[L",
       {"   ab", "", ""},
       0,
       3},
      {"SL scrolls the region left", 6, 3, "abcdef\r\nghijkl\x1b[2 @", {"cdef", "ijkl", ""}, 1, 5},
      {"SR scrolls the region right", 6, 2, "abcd\x1b[2 A", {"  abcd", ""}, 0, 4},
      {"DECSCA protects from DECSED", 6, 1, "a\x1b[1\"qb\x1b[0\"qc\x1b[?2J", {" b"}, 0, 3},
      {"DECSEL spares protected cells", 6, 1, "\x1b[1\"qab\x1b[0\"qcd\x1b[1G\x1b[?K", {"ab"}, 0, 0},
      {"ED 3 erases the saved lines, not the screen",
       4,
       2,
       "a\r\nb\r\nc\x1b[3J\x1b[6n",
       {"b", "c"},
       1,
       1,
       "\x1b[2;2R"},
      {"ED erases protected cells too", 6, 1, "\x1b[1\"qab\x1b[2J", {""}, 0, 2},
      {"SGR 0 keeps the protection", 6, 1, "\x1b[1\"q\x1b[0mab\x1b[?2K", {"ab"}, 0, 2},
      {"DECCOLM clears, homes and resets the margins; the size stays",
       6,
       3,
       "abc\x1b[2;3r\x1b[?3h\x1b[3;1Hx",
       {"", "", "x"},
       2,
       1},
      {"new line mode: LF returns the carriage", 6, 2, "\x1b[20hab\ncd", {"ab", "cd"}, 1, 2},
      {"soft reset: modes and sets back, screen kept",
       6,
       2,
       "\x1b[?6h\x1b[4h\x1b(0q\x1b[!pq\x1b[2;1Hq",
       {"─q", "q"},
       1,
       1},
  };
  // For REP, a cut between the character and its CSI shows that the last character is remembered
  // from one piece to the next.
  check(cases);
}

}  // namespace
}  // namespace balgin_term
