#include "term/cell.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace balgin_term {
namespace {

TEST(CharWidth, FollowsEastAsianWidth) {
  struct Row {
    char32_t c;
    unsigned width;
  };
  const Row rows[] = {
      {U'a', 1},   {U' ', 1},    {0x7F, 1},     {0x9F, 1},    // below U+00A0
      {0xA0, 1},   {U'é', 1},    {U'─', 1},     {0xFFFD, 1},  // narrow
      {0x0301, 0}, {0x200B, 0},  {0x200D, 0},   {0xFE0F, 0},  // combining, format
      {U'中', 2},  {0xFF01, 2},  {0x3000, 2},   {0x1100, 2},  // wide, fullwidth
      {U'😀', 2},   {0x1F680, 2},                              // emoji presentation
      {0xE000, 1}, {0x0378, 1},  {0x10FFFF, 1},               // private, unassigned
  };
  for (const Row& r : rows) {
    EXPECT_EQ(char_width(r.c), r.width) << std::hex << static_cast<unsigned>(r.c);
  }
}

TEST(Cell, BlankAndErasedCellsDifferOnlyInBackground) {
  const Cell blank;
  EXPECT_EQ(blank.c, U' ');
  EXPECT_TRUE(blank.fg.is_default());
  EXPECT_TRUE(blank.bg.is_default());
  EXPECT_EQ(blank, kBlankCell);

  const Cell erased = erased_cell(Color::indexed(4));
  EXPECT_EQ(erased.bg, Color::indexed(4));
  EXPECT_TRUE(erased.fg.is_default());
  EXPECT_FALSE(erased.bold || erased.dim || erased.italic || erased.underline || erased.reverse ||
               erased.strike);
  EXPECT_NE(erased, blank);
  EXPECT_EQ(erased_cell(Color{}), blank);
}

TEST(Cell, EqualityCoversEveryField) {
  Cell a;
  Cell b;
  b.strike = true;
  EXPECT_NE(a, b);
  b = a;
  b.fg = Color::rgb(1, 2, 3);
  EXPECT_NE(a, b);
  EXPECT_NE(Color::indexed(1), Color::rgb(1, 0, 0));
  EXPECT_EQ(Color::indexed(200).index(), 200);
}

// The lookup table is built from the character database: every code point must get the
// database's width, with everything below U+00A0 narrow and negative widths taken as 1.
TEST(CharWidth, TableAgreesWithTheDatabaseEverywhere) {
  for (char32_t c = 0; c <= 0x10FFFF + 16; ++c) {
    unsigned want = 1;
    if (c >= 0xA0 && c <= 0x10FFFF) {
      const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
      want = w < 0 ? 1u : static_cast<unsigned>(w);
    }
    ASSERT_EQ(char_width(c), want) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace balgin_term
