/*
 * Pins UTF-8 decoding, validation, cutting, repair and encoding to hand-written tables, then plays
 * the functions against each other. The tables sit on the edges of the encoding, where a wrong
 * range check would show first. The last UTF-8 test needs no expected values: it encodes and
 * decodes all scalar values and compares the readers' verdicts on 160000 four-byte strings and
 * their prefixes. Error texts are checked separately at the end.
 */
#include "sys/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace balgin_sys {
namespace {

// The valid rows are mostly the first and last character of each length and the neighbours of the
// surrogate gap, U+D7FF and U+E000. Several overlong rows spell a space: C0 A0 carries the bits of
// 0x20, as do E0 80 A0 and F0 80 80 A0, so a lax decoder would turn them into a separator.
TEST(Utf8, DecodesOnlyWellFormedCharacters) {
  struct Row {
    std::string_view bytes;
    char32_t code;  // U+FFFD when the first byte stands alone
    std::size_t size;
    bool valid;
  };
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
    // Compared as integers so that a mismatch prints as plain numbers.
    EXPECT_EQ(static_cast<std::uint32_t>(c.code), static_cast<std::uint32_t>(r.code))
        << ::testing::PrintToString(r.bytes);
    EXPECT_EQ(c.size, r.size) << ::testing::PrintToString(r.bytes);
    EXPECT_EQ(c.valid, r.valid) << ::testing::PrintToString(r.bytes);
    // Each valid row is exactly one character long, so the whole text is valid just when its first
    // character is; a bad first byte already spoils the text.
    EXPECT_EQ(valid_utf8(r.bytes), r.valid && r.size == r.bytes.size())
        << ::testing::PrintToString(r.bytes);
  }
}

TEST(Utf8, WholeTexts) {
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("caf\u00e9 \u3000 \U0001F600"));
  // The bad bytes follow good text, so a check that stopped after the first character would pass
  // them.
  EXPECT_FALSE(valid_utf8("caf\u00e9 \xC0\xA0"));
  EXPECT_FALSE(valid_utf8("ok\xED\xA0\x80"));
}

TEST(Utf8, CompletePrefixHoldsBackOnlyACharacterCutOff) {
  struct Row {
    std::string_view bytes;
    // Bytes that can be passed on now; the rest is held back. In F0 9F 98 all three wait for a
    // fourth, so this is 0.
    std::size_t complete;
  };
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

// Unlike decode_utf8, which reports bad bytes one by one, the repair joins bytes that began a
// possible character: E2 9C before x gives one mark. ED A0 80 gives three, because A0 cannot
// follow ED, which leaves each byte on its own.
TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    // Owned strings, because the row with a NUL needs an explicit length; built from a plain
    // literal it would end at the NUL.
    std::string in;
    std::string out;
  };
  // U+FFFD itself in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x9C\xA6 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\xA6 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},  // cut short at the end
      {"\xE2\x9C"
       "x",
       r + "x"},                            // a truncated three-byte form is one mark
      {"\xF0\x9F\x98", r},                  // and so is a truncated four-byte form
      {"\xC0\xAF", r + r},                  // overlong: neither byte can start anything
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\x80\x80", r + r},                  // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

// The codes are mostly the last value of one length and the first of the next, such as 0x7FF in
// two bytes and 0x800 in three. Entry n of sizes belongs to entry n of codes.
TEST(EncodeUtf8, WritesEachLengthAndDecodesBack) {
  const char32_t codes[] = {U'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0x10000, 0x10FFFF};
  const std::size_t sizes[] = {1, 1, 2, 2, 3, 3, 4, 4};
  for (std::size_t n = 0; n < std::size(codes); ++n) {
    char buf[4];
    const std::size_t size = encode_utf8(codes[n], buf);
    EXPECT_EQ(size, sizes[n]) << n;
    const Utf8Char back = decode_utf8(std::string_view(buf, size), 0);
    EXPECT_TRUE(back.valid) << n;
    EXPECT_EQ(static_cast<std::uint32_t>(back.code), static_cast<std::uint32_t>(codes[n]));
  }
}

// Every scalar value written and read back, and every short string of bytes that matter to the
// decoder read by each of the readers, which must agree on what is a character.
TEST(Utf8, ReadersAgreeOnEveryScalarAndShortByteString) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values, so encode_utf8 does not accept them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[4];
    const std::string_view s(buf, encode_utf8(c, buf));
    const Utf8Char back = decode_utf8(s, 0);
    ASSERT_TRUE(back.valid && back.code == c && back.size == s.size()) << std::uint32_t(c);
  }
  // Bytes at the edges of the decoder's ranges: 8F/90 and 9F/A0 are where the second byte turns
  // from allowed to forbidden after F4, F0, ED and E0.
  const unsigned char pieces[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                  0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::string s;
  for (std::size_t n = 0; n < 20 * 20 * 20 * 20; ++n) {
    s.clear();
    // Reads n as four base-20 digits, lowest first. The loop runs until four bytes are there, not
    // until k is 0, so small numbers are padded: n = 25 gives digits 5, 1, 0, 0 and the bytes 90
    // 41 00 00.
    for (std::size_t k = n; s.size() < 4; k /= 20) s.push_back(static_cast<char>(pieces[k % 20]));
    for (std::size_t len = 1; len <= s.size(); ++len) {
      const std::string_view t(s.data(), len);
      const bool valid = valid_utf8(t);
      // Repaired text is valid, so it can equal its input only if the input was valid too.
      ASSERT_EQ(lossy_utf8(t) == t, valid) << ::testing::PrintToString(std::string(t));
      // Checked in one direction only: an invalid text may also pass whole, as a lone FF does.
      if (valid) ASSERT_EQ(complete_prefix(t), len) << ::testing::PrintToString(std::string(t));
      const Utf8Char first = decode_utf8(t, 0);
      if (first.valid) {
        char buf[4];
        // A character has one spelling, so encoding it again must give the very bytes it was read
        // from; an overlong form let through would come back shorter.
        ASSERT_EQ(std::string_view(buf, encode_utf8(first.code, buf)), t.substr(0, first.size));
      }
    }
  }
}

// The exact words are the system's, so this expects English messages.
TEST(ErrnoText, TheSystemsWordsAndTheLowerCasePhrase) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_phrase(ENOENT), "no such file or directory");
  EXPECT_EQ(errno_phrase(EACCES), "permission denied");
  EXPECT_EQ(errno_phrase(ENOTDIR), "not a directory");
}

}  // namespace
}  // namespace balgin_sys
