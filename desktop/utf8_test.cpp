#include "desktop/utf8.hpp"

#include <gtest/gtest.h>

namespace balgin_desktop {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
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

}  // namespace
}  // namespace balgin_desktop
