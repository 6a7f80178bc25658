/*
 * Drives the UTF-8 functions with tables of byte sequences, mostly at the edges of what is well
 * formed. Each row of the first table goes through both decode_utf8 and valid_utf8, so the two
 * cannot disagree on it. The later tests cover longer texts and the point at which a piece of text
 * may be cut.
 */
#include "shell/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace balgin_shell {
namespace {

TEST(Utf8, DecodesOnlyWellFormedCharacters) {
  struct Row {
    std::string_view bytes;
    char32_t code;  // U+FFFD when the first byte stands alone
    std::size_t size;
    bool valid;
  };
  // The valid rows sit at the limits of each length: U+0080 and U+07FF for two bytes, U+0800 for
  // three, U+10000 and U+10FFFF for four, with U+D7FF and U+E000 on either side of the surrogates.
  // Of the overlong rows, E0 80 A0 would decode to 0x20, a blank, but that is below the three-byte
  // minimum of 0x800.
  const Row rows[] = {
      {"a", U'a', 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xC2\xA0", 0xA0, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xE3\x80\x80", 0x3000, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // Overlong forms.
      {"\xC0\xA0", U'\uFFFD', 1, false},
      {"\xC1\xBF", U'\uFFFD', 1, false},
      {"\xE0\x80\xA0", U'\uFFFD', 1, false},
      {"\xE0\x9F\xBF", U'\uFFFD', 1, false},
      {"\xF0\x80\x80\xA0", U'\uFFFD', 1, false},
      {"\xF0\x8F\xBF\xBF", U'\uFFFD', 1, false},
      // Surrogates and values past U+10FFFF.
      {"\xED\xA0\x80", U'\uFFFD', 1, false},
      {"\xED\xBF\xBF", U'\uFFFD', 1, false},
      {"\xF4\x90\x80\x80", U'\uFFFD', 1, false},
      {"\xF5\x80\x80\x80", U'\uFFFD', 1, false},
      {"\xFF", U'\uFFFD', 1, false},
      // Stray continuation bytes, cut-off and interrupted sequences.
      {"\x80", U'\uFFFD', 1, false},
      {"\xBF", U'\uFFFD', 1, false},
      {"\xE3\x80", U'\uFFFD', 1, false},
      {"\xF0\x90\x80", U'\uFFFD', 1, false},
      {"\xC2z", U'\uFFFD', 1, false},
      {"\xE3\x80z", U'\uFFFD', 1, false},
  };
  for (const auto& r : rows) {
    auto c = decode_utf8(r.bytes, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(c.code), static_cast<std::uint32_t>(r.code))
        << ::testing::PrintToString(r.bytes);
    // An invalid sequence has size 1 however many bytes it spans, so the caller resumes at the
    // very next byte.
    EXPECT_EQ(c.size, r.size) << ::testing::PrintToString(r.bytes);
    EXPECT_EQ(c.valid, r.valid) << ::testing::PrintToString(r.bytes);
    // Every valid row is a single character, so the whole row is valid exactly when that character
    // covers all of it. In C2 followed by z, the z is fine but the row still fails.
    EXPECT_EQ(valid_utf8(r.bytes), r.valid && r.size == r.bytes.size())
        << ::testing::PrintToString(r.bytes);
  }
}

TEST(Utf8, WholeTexts) {
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("caf\u00e9 \u3000 \U0001F600"));
  // The bad bytes come after good text, so looking at the first character alone would not find
  // them.
  EXPECT_FALSE(valid_utf8("caf\u00e9 \xC0\xA0"));
  EXPECT_FALSE(valid_utf8("ok\xED\xA0\x80"));
}

TEST(Utf8, CompletePrefixHoldsBackOnlyACharacterCutOff) {
  struct Row {
    std::string_view bytes;
    std::size_t complete;
  };
  // E2 opens a three-byte character, so after "a" both E2 and E2 82 are held back and only 1 byte
  // passes; adding AC completes it and all 4 pass. Three continuation bytes in a row have no lead
  // byte close enough to be waiting for more, so they pass as well.
  const Row rows[] = {
      {"", 0},
      {"abc", 3},
      {"a\xE2", 1},
      {"a\xE2\x82", 1},
      {"a\xE2\x82\xAC", 4},
      {"\xF0\x9F\x98", 0},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC3", 0},
      {"\xC3\xA9", 2},
      // Bytes that can never become a character pass at once.
      {"a\xFF", 2},
      {"a\xC0", 2},
      {"a\x80", 2},
      {"a\xE0\x80", 3},      // overlong whatever follows
      {"a\xED\xA0", 3},      // a surrogate whatever follows
      {"a\xF4\x90", 3},      // past U+10FFFF whatever follows
      {"a\xE0\xA0", 1},      // may still become U+0800
      {"a\xF4\x8F\xBF", 1},  // may still become U+10FFFF
      {"\x80\x80\x80", 3},
  };
  for (const auto& r : rows)
    EXPECT_EQ(complete_prefix(r.bytes), r.complete) << testing::PrintToString(std::string(r.bytes));
}

}  // namespace
}  // namespace balgin_shell
