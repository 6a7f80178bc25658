#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "term/emulator.hpp"

namespace balgin_term {
namespace {

// The title after feeding a fresh emulator, whole and split at every byte.
std::string title_after(std::string_view bytes) {
  Emulator whole(20, 3);
  whole.feed(bytes);
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    Emulator split(20, 3);
    split.feed(bytes.substr(0, cut));
    split.feed(bytes.substr(cut));
    EXPECT_EQ(split.term.title, whole.term.title) << "cut at " << cut;
  }
  return whole.term.title;
}

TEST(Title, OscZeroAndTwoSetItEndedByBelOrSt) {
  const struct {
    std::string_view in;
    std::string_view title;
  } rows[] = {
      {"\x1b]0;vim main.c\x07", "vim main.c"},
      {"\x1b]2;top\x1b\\", "top"},
      {"\x1b]2;first\x07\x1b]2;second\x07", "second"},
      {"\x1b]2;set\x07\x1b]2;\x07", ""},
      {"\x1b]1;icon only\x07", ""},
      {"\x1b]52;c;aGk=\x07", ""},
      {"\x1b];no number\x07", ""},
      {"\x1b]2\x07", ""},
      {"\x1b]2;caf\xc3\xa9 \xe6\xbc\xa2\x07", "caf\xc3\xa9 \xe6\xbc\xa2"},
      // Control characters never reach the title bar; invalid UTF-8 becomes U+FFFD.
      {"\x1b]2;a\x01"
       "b\x7f"
       "c\xc2\x9b"
       "d\x07",
       "abcd"},
      {"\x1b]2;x\xff"
       "y\x07",
       "x\xef\xbf\xbdy"},
      // CAN abandons the string; the title stays as it was.
      {"\x1b]2;keep\x07\x1b]2;gone\x18", "keep"},
  };
  for (const auto& row : rows) EXPECT_EQ(title_after(row.in), row.title) << row.in;
}

TEST(Title, IsCutToItsLimitInCharacters) {
  std::string long_title;
  for (int i = 0; i < 300; ++i) long_title += "\xe6\xbc\xa2";  // a 3-byte character
  Emulator e(20, 3);
  e.feed("\x1b]2;" + long_title + "\x07");
  EXPECT_EQ(e.term.title, long_title.substr(0, 3 * Term::kTitleMax));
  // Far past the collector's limit: still one title, cut, and the text after it prints.
  e.feed("\x1b]2;" + std::string(10000, 'x') + "\x07ok");
  EXPECT_EQ(e.term.title, std::string(Term::kTitleMax, 'x'));
  EXPECT_EQ(e.term.screen.cursor_col, 2u);
}

TEST(Bell, IsCountedAndEndsNoString) {
  Emulator e(20, 3);
  e.feed(
      "a\x07"
      "b\x07");
  EXPECT_EQ(e.term.bells, 2u);
  // A BEL that ends a title is not a bell.
  e.feed("\x1b]2;t\x07");
  EXPECT_EQ(e.term.bells, 2u);
  // Inside a CSI sequence it still rings, as any control there acts at once.
  e.feed("\x1b[1\x07m");
  EXPECT_EQ(e.term.bells, 3u);
}

}  // namespace
}  // namespace balgin_term
