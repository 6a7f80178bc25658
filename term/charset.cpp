// Text that is more than a store into the next cell: the character sets (G0..G3 and the
// shifts), insert mode, and grapheme clusters joined into one cell.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "term/term.hpp"

namespace balgin_term {

namespace {

// A national replacement set: the ASCII positions it gives other characters.
struct Replacement {
  // The byte as typed, an ASCII position in each set below, so widening it to char32_t in
  // replace() keeps its value.
  char from;
  char32_t to;
};
// The entry count is part of the type, so a list longer than its N does not compile. An N larger
// than the list leaves zeroed entries, which could match only U+0000, a value map_char is not
// given.
template <std::size_t N>
using Replacements = std::array<Replacement, N>;

constexpr Replacements<1> kBritish{{{'#', U'£'}}};
constexpr Replacements<9> kDutch{{{'#', U'£'},
                                  {'@', U'¾'},
                                  {'[', U'ĳ'},
                                  {'\\', U'½'},
                                  {']', U'|'},
                                  {'{', U'¨'},
                                  {'|', U'ƒ'},
                                  {'}', U'¼'},
                                  {'~', U'´'}}};
// Equal to kSwedish but for '@', which stays '@' here and becomes É there.
constexpr Replacements<9> kFinnish{{{'[', U'Ä'},
                                    {'\\', U'Ö'},
                                    {']', U'Å'},
                                    {'^', U'Ü'},
                                    {'`', U'é'},
                                    {'{', U'ä'},
                                    {'|', U'ö'},
                                    {'}', U'å'},
                                    {'~', U'ü'}}};
constexpr Replacements<9> kFrench{{{'#', U'£'},
                                   {'@', U'à'},
                                   {'[', U'°'},
                                   {'\\', U'ç'},
                                   {']', U'§'},
                                   {'{', U'é'},
                                   {'|', U'ù'},
                                   {'}', U'è'},
                                   {'~', U'¨'}}};
constexpr Replacements<10> kFrenchCanadian{{{'@', U'à'},
                                            {'[', U'â'},
                                            {'\\', U'ç'},
                                            {']', U'ê'},
                                            {'^', U'î'},
                                            {'`', U'ô'},
                                            {'{', U'é'},
                                            {'|', U'ù'},
                                            {'}', U'è'},
                                            {'~', U'û'}}};
constexpr Replacements<8> kGerman{{{'@', U'§'},
                                   {'[', U'Ä'},
                                   {'\\', U'Ö'},
                                   {']', U'Ü'},
                                   {'{', U'ä'},
                                   {'|', U'ö'},
                                   {'}', U'ü'},
                                   {'~', U'ß'}}};
constexpr Replacements<10> kItalian{{{'#', U'£'},
                                     {'@', U'§'},
                                     {'[', U'°'},
                                     {'\\', U'ç'},
                                     {']', U'é'},
                                     {'`', U'ù'},
                                     {'{', U'à'},
                                     {'|', U'ò'},
                                     {'}', U'è'},
                                     {'~', U'ì'}}};
// Capitals and small letters sit 0x20 apart, as in ASCII: '[' (0x5B) gives Æ and '{' (0x7B) gives
// æ, '@' (0x40) gives Ä and '`' (0x60) gives ä.
constexpr Replacements<10> kNorwegian{{{'@', U'Ä'},
                                       {'[', U'Æ'},
                                       {'\\', U'Ø'},
                                       {']', U'Å'},
                                       {'^', U'Ü'},
                                       {'`', U'ä'},
                                       {'{', U'æ'},
                                       {'|', U'ø'},
                                       {'}', U'å'},
                                       {'~', U'ü'}}};
constexpr Replacements<6> kPortuguese{
    {{'[', U'Ã'}, {'\\', U'Ç'}, {']', U'Õ'}, {'{', U'ã'}, {'|', U'ç'}, {'}', U'õ'}}};
constexpr Replacements<8> kSpanish{{{'#', U'£'},
                                    {'@', U'§'},
                                    {'[', U'¡'},
                                    {'\\', U'Ñ'},
                                    {']', U'¿'},
                                    {'{', U'°'},
                                    {'|', U'ñ'},
                                    {'}', U'ç'}}};
constexpr Replacements<10> kSwedish{{{'@', U'É'},
                                     {'[', U'Ä'},
                                     {'\\', U'Ö'},
                                     {']', U'Å'},
                                     {'^', U'Ü'},
                                     {'`', U'é'},
                                     {'{', U'ä'},
                                     {'|', U'ö'},
                                     {'}', U'å'},
                                     {'~', U'ü'}}};
// Here '#' becomes a letter rather than the pound sign, and '_' is replaced too, which no other
// set does.
constexpr Replacements<12> kSwiss{{{'#', U'ù'},
                                   {'@', U'à'},
                                   {'[', U'é'},
                                   {'\\', U'ç'},
                                   {']', U'ê'},
                                   {'^', U'î'},
                                   {'_', U'è'},
                                   {'`', U'ô'},
                                   {'{', U'ä'},
                                   {'|', U'ö'},
                                   {'}', U'ü'},
                                   {'~', U'û'}}};

// A linear search is enough, as the longest set has 12 entries. A character the set does not list
// comes back unchanged, so the tables hold just the differences from ASCII.
template <std::size_t N>
constexpr char32_t replace(const Replacements<N>& set, char32_t c) {
  for (const Replacement& r : set) {
    if (static_cast<char32_t>(r.from) == c) return r.to;
  }
  return c;
}

// DEC special graphics from 0x5F on: the line-drawing characters curses draws boxes with.
constexpr std::array<char32_t, 32> kDecGraphics{
    U'\u00A0', U'◆', U'▒', U'␉', U'␌', U'␍', U'␊', U'°', U'±', U'␤', U'␋',
    U'┘',      U'┐', U'┌', U'└', U'┼', U'⎺', U'⎻', U'─', U'⎼', U'⎽', U'├',
    U'┤',      U'┴', U'┬', U'│', U'≤', U'≥', U'π', U'≠', U'£', U'·'};

// c (0x20..0x7E) as the set shows it.
char32_t map_char(Charset set, char32_t c) {
  // There is no default label, so a compiler that checks enum switches can point out a Charset
  // added without a case here.
  switch (set) {
    case Charset::Ascii:
      return c;
    case Charset::DecGraphics:
      // The index runs from 0 for 0x5F to 31 for 0x7E, the last entry; 0x7F would read past the
      // end, hence the range asked of c. For example 'q' is 0x71, index 18, the horizontal line.
      return c >= 0x5F ? kDecGraphics[c - 0x5F] : c;
    case Charset::DecSupplemental:
      // The upper half of Latin-1 but for the five places DEC filled differently.
      switch (c) {
        // Without this case the space would become U+00A0, the no-break space, through the default
        // below.
        case 0x20:
          return c;
        // Latin-1 would give 0x28 + 0x80 = 0xA8, the diaeresis. The other four cases likewise
        // stand in for 0xD7, 0xDD, 0xF7 and 0xFD.
        case 0x28:
          return U'¤';
        case 0x57:
          return U'Œ';
        case 0x5D:
          return U'Ÿ';
        case 0x77:
          return U'œ';
        case 0x7D:
          return U'ÿ';
        default:
          // 'A' is 0x41 and gives 0xC1, Á.
          return c + 0x80;
      }
    case Charset::Latin1:
      // The space is mapped as well, to U+00A0; print_special lets it through for this set alone.
      return c + 0x80;
    case Charset::British:
      return replace(kBritish, c);
    case Charset::Dutch:
      return replace(kDutch, c);
    case Charset::Finnish:
      return replace(kFinnish, c);
    case Charset::French:
      return replace(kFrench, c);
    case Charset::FrenchCanadian:
      return replace(kFrenchCanadian, c);
    case Charset::German:
      return replace(kGerman, c);
    case Charset::Italian:
      return replace(kItalian, c);
    case Charset::Norwegian:
      return replace(kNorwegian, c);
    case Charset::Portuguese:
      return replace(kPortuguese, c);
    case Charset::Spanish:
      return replace(kSpanish, c);
    case Charset::Swedish:
      return replace(kSwedish, c);
    case Charset::Swiss:
      return replace(kSwiss, c);
  }
  // Reached only by a value that is none of the enumerators; the character is then shown as it
  // came.
  return c;
}

constexpr char32_t kJoiner = 0x200D;  // ZERO WIDTH JOINER: the next character joins too

}  // namespace

// Handles an escape sequence that loads a character set into one of four slots. It changes which
// set a slot holds, not which slot is in use, so text looks different only once print_special
// reads that slot. `second` is the byte between the slot byte and the final one, 0 if there was
// none.
void Term::designate(std::uint8_t slot_byte, std::uint8_t second, std::uint8_t final) {
  // ( ) * + name G0..G3 for a 94-character set; - . / name G1..G3 for a 96-character one.
  const bool wide_set = slot_byte >= '-';
  // '(' gives 0 and '+' gives 3; '-' gives 1 and '/' gives 3, as a 96-character set cannot go into
  // G0.
  const std::size_t slot = wide_set ? static_cast<std::size_t>(slot_byte - '-' + 1)
                                    : static_cast<std::size_t>(slot_byte - '(');
  // ',' lies between the two groups and gives 4. A byte below '(' gives a negative difference,
  // which the cast turns into a huge number, so this one test rejects both ends.
  if (slot > 3) return;
  // Stays empty for a combination that is not known, which is how the sequence is ignored further
  // down.
  std::optional<Charset> set;
  if (wide_set) {
    // The final byte 'A' means Latin-1 here but British in a 94-character slot, so the kind of
    // slot has to be settled first.
    if (final == 'A' && second == 0) set = Charset::Latin1;
  } else if (second == '%') {
    if (final == '5') set = Charset::DecSupplemental;
    if (final == '6') set = Charset::Portuguese;
  } else if (second == 0) {
    switch (final) {
      case 'B':
      case '1':  // the alternate ROM's standard set
        set = Charset::Ascii;
        break;
      case '0':
      case '2':  // the alternate ROM's special graphics
        set = Charset::DecGraphics;
        break;
      case '<':
        set = Charset::DecSupplemental;
        break;
      case 'A':
        set = Charset::British;
        break;
      case '4':
        set = Charset::Dutch;
        break;
      case 'C':
      case '5':
        set = Charset::Finnish;
        break;
      case 'R':
      case 'f':
        set = Charset::French;
        break;
      case 'Q':
      case '9':
        set = Charset::FrenchCanadian;
        break;
      case 'K':
        set = Charset::German;
        break;
      case 'Y':
        set = Charset::Italian;
        break;
      case 'E':
      case '6':
      case '`':
        set = Charset::Norwegian;
        break;
      case 'Z':
        set = Charset::Spanish;
        break;
      case 'H':
      case '7':
        set = Charset::Swedish;
        break;
      case '=':
        set = Charset::Swiss;
        break;
      default:
        break;
    }
  }
  // The slot keeps the set it had: after ESC ( 0 an unknown ESC ( W still leaves 'q' drawing a
  // line.
  if (!set) return;
  charsets_[slot] = *set;
  // Called after each change these methods make to charsets_, single_shift_ or join_next_; a new
  // place that changes one of them needs the call too.
  update_special_text();
}

// The order matters: the character is mapped through its set first, since the width, the joining
// and the printing all work on the mapped character. It then either joins the cell before it or is
// printed into a cell of its own.
void Term::print_special(char32_t c) {
  if (c >= 0x20 && c < 0x7F) {
    // 0 stands for no single shift, so G0 can be reached only through gl_.
    const std::uint8_t slot = single_shift_ != 0 ? single_shift_ : gl_;
    const Charset set = charsets_[slot];
    // A 94-character set keeps the space; a 96-character one has a character there too.
    if (c != 0x20 || set == Charset::Latin1) c = map_char(set, c);
  }
  // Used up by whatever character comes next, even one outside ASCII or one that joins a cell, so
  // it is cleared before the early return below. With graphics in G2, ESC N followed by "qq" shows
  // one line and one plain q.
  if (single_shift_ != 0) {
    single_shift_ = 0;
    update_special_text();
  }
  const unsigned w = char_width(c);
  if (w == 0 || join_next_) {
    // A character with a width of its own may join only where the cell still ends in a joiner, as
    // the cursor can have moved since join_next_ was set.
    const bool joined = join_previous(c, w != 0);
    // Any other character ends the chain. In a family of three, each joiner sets this again for
    // the member that follows it.
    join_next_ = joined && c == kJoiner;
    update_special_text();
    // A mark with no character before it has nothing to show on.
    if (joined || w == 0) return;
  }
  // Taken before printing, which may wrap to another row.
  const unsigned start = screen.cursor_row;
  const bool was_pending = screen.wrap_pending;
  // With a wrap pending the cursor still sits on the last character written, and shifting the row
  // there would push that character out.
  if (insert_ && !was_pending) {
    // Room for the full width, so a wide character shifts the row by two cells.
    screen.insert_chars(w, pen);
    mark(start);
  }
  // On the bottom row a wrap scrolls and leaves the cursor row number as it was, so the row alone
  // cannot tell mark_printed what moved; the scroll count can.
  const std::uint64_t before = screen.lines_scrolled_up();
  screen.print(c, pen, line_sink());
  mark_printed(start, before);
}

// True means that c has been dealt with, even if it was dropped for lack of room; false means that
// nothing was changed and the caller decides.
bool Term::join_previous(char32_t c, bool after_joiner_only) {
  Screen& s = screen;
  unsigned col = s.cursor_col;
  // With a wrap pending the cursor is still on the last character, so its own cell is the one to
  // join; otherwise it is the cell to the left. At column 0 nothing is joined, not even the end of
  // the row above.
  if (!s.wrap_pending) {
    if (col == 0) return false;
    --col;
  }
  const unsigned row = s.cursor_row;
  if (s.row(row)[col].c == 0 && col > 0) --col;  // the right half of a wide character
  const char32_t old = s.row(row)[col].c;
  if (old == 0) return false;
  if (after_joiner_only) {
    const std::u32string text = graphemes.text(old);
    // The test for empty text must come first, as back() on an empty string is undefined.
    if (text.empty() || text.back() != kJoiner) return false;
  }
  // `old` may be a plain character or already a cluster, so a second mark extends what the first
  // one made. An id of 0 means the table had no room.
  char32_t id = graphemes.join(old, c);
  // A full table is swept at once, then only after many refusals, as the link table is.
  if (id == 0 && (grapheme_refusals_++ == 0 || grapheme_refusals_ > 1024)) {
    // A sweep that frees 1024 or more lets the next refusal sweep again. Otherwise the count
    // restarts at 1, so the next 1023 refusals are passed over and the one after them sweeps,
    // which spares a full scan per mark.
    grapheme_refusals_ = collect_graphemes() >= 1024 ? 0 : 1;
    // `old` is still in its cell during the sweep, so it was counted as used and can be joined
    // again.
    id = graphemes.join(old, c);
  }
  if (id == 0) return true;  // no room: the mark is dropped, the character kept
  // Only the character changes: colours, link and the width taken on the row stay those of the
  // base.
  s.at(row, col).c = id;
  mark(row);
  return true;
}

// Marks each cluster that some cell still names, then lets the table drop the rest. The cost grows
// with the whole scrollback, so join_previous limits how often it runs.
std::size_t Term::collect_graphemes() {
  std::vector<bool> used(GraphemeTable::kMax, false);
  const auto mark_cells = [&](std::span<const Cell> cells) {
    for (const Cell& c : cells) {
      // The bound keeps an id beyond the table from writing outside `used`.
      if (GraphemeTable::is_cluster(c.c) && c.c - GraphemeTable::kFirst < used.size())
        used[c.c - GraphemeTable::kFirst] = true;
    }
  };
  const auto mark_screen = [&](const Screen& s) {
    for (unsigned r = 0; r < s.rows(); ++r) mark_cells(s.row(r));
  };
  // Each place that holds cells must be visited: a cluster found only in a place left out would be
  // dropped while its cells still name it.
  mark_screen(screen);
  if (saved_screen) mark_screen(*saved_screen);
  for (std::size_t i = 0; i < scrollback.size(); ++i) mark_cells(scrollback.stored(i));
  return graphemes.keep_only(
      [&](char32_t id) { return used[static_cast<std::size_t>(id - GraphemeTable::kFirst)]; });
}

}  // namespace balgin_term
