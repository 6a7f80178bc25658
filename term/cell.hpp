#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace balgin_term {

// A colour as the program asked for it; turning palette indices into RGB is left to the
// snapshot builder so that a theme can still pick its own defaults.
struct Color {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };

  Kind kind = Kind::Default;
  // An indexed colour keeps its index in `r` (g and b stay 0) so that equal colours compare
  // equal member by member.
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Color indexed(std::uint8_t i) { return Color{Kind::Indexed, i, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{Kind::Rgb, r, g, b};
  }
  constexpr std::uint8_t index() const { return r; }
  constexpr bool is_default() const { return kind == Kind::Default; }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// One character cell. Kept at 16 aligned bytes with no undefined bits, because rows are copied,
// cleared and compared as blocks on every scroll.
struct alignas(16) Cell {
  // U+0000 marks the right half of a double-width character; values from
  // GraphemeTable::kFirst up name a cluster (a character with the marks joined to it).
  char32_t c = U' ';
  Color fg{};
  Color bg{};
  bool bold : 1 = false;
  bool dim : 1 = false;
  bool italic : 1 = false;
  bool underline : 1 = false;
  bool reverse : 1 = false;
  bool strike : 1 = false;
  // Protected from selective erase (DECSCA); no effect on how the cell looks.
  bool guarded : 1 = false;
  bool spare_ : 1 = false;
  std::uint8_t pad_ = 0;
  // The hyperlink (OSC 8) the character belongs to: a number in its terminal's link table,
  // 0 for none. Kept in the cell so that it travels with the text through scrolling, the
  // scrollback and re-wrapping without a table of positions to keep up to date.
  std::uint16_t link = 0;

  friend bool operator==(const Cell& a, const Cell& b) {
    return std::memcmp(&a, &b, sizeof(Cell)) == 0;
  }
};

static_assert(sizeof(Cell) == 16 && offsetof(Cell, link) == 14);

// The blank cell: what a new screen and the room added by a resize hold.
inline constexpr Cell kBlankCell{};

// The cell that erasing leaves behind: background-colour erase keeps only the pen's background.
constexpr Cell erased_cell(Color bg) {
  Cell cell;
  cell.bg = bg;
  return cell;
}

namespace width_detail {

// Widths of U+0000..U+3FFFF (every plane that holds wide characters) in blocks of 256 code
// points, equal blocks stored once: a lookup is two loads instead of a walk through the
// character database.
inline constexpr char32_t kTableEnd = 0x40000;
struct Table {
  std::uint16_t block[kTableEnd >> 8];
  const std::uint8_t* widths;  // block b's widths start at widths + 256 * b
};
// Built from the character database once: when the first terminal is made, or on first use
// if that comes earlier.
extern std::atomic<const Table*> table;
const Table& build_table();
// The database's answer, for code points past the table.
unsigned database_width(char32_t c);

}  // namespace width_detail

// Columns the character occupies: 0 for combining and other zero-width characters, 2 for wide
// ones (East Asian Wide/Fullwidth, emoji presentation), 1 otherwise.
inline unsigned char_width(char32_t c) {
  // Below U+00A0 everything printable is narrow; DEL, should it ever arrive as text, too.
  if (c < 0xA0) return 1;
  if (c < width_detail::kTableEnd) {
    const width_detail::Table* t = width_detail::table.load(std::memory_order_acquire);
    if (t == nullptr) [[unlikely]]
      t = &width_detail::build_table();
    return t->widths[std::size_t{t->block[c >> 8]} * 256 + (c & 0xFF)];
  }
  return width_detail::database_width(c);
}

}  // namespace balgin_term
