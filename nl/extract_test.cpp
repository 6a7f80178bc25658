#include "nl/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "nl/lowercase.hpp"
#include "sys/text.hpp"

namespace balgin_nl {
namespace {

using Maybe = std::optional<std::string>;

struct ObjectRow {
  std::string_view request;
  MarkerList markers;
  Maybe expected;
};

constexpr std::string_view at_markers[] = {"at "};
constexpr std::string_view xi_markers[] = {"xi"};

TEST(NlObjectAfter, Table) {
  const ObjectRow rows[] = {
      // Punctuation goes first, then filler words at both ends.
      {"go to the docs folder.", change_dir_markers, "docs"},
      {"go to the docs?!.", change_dir_markers, "docs"},
      {"Go To THE Docs FOLDER", change_dir_markers, "Docs"},
      {"go to my files", change_dir_markers, "files"},
      {"go to   Old \t  Photos  ", change_dir_markers, "Old Photos"},
      {"go to My Docs", change_dir_markers, "Docs"},  // my is filler
      {"go to the", change_dir_markers, std::nullopt},
      {"go to bob's folder", change_dir_markers, "bob's"},
      {"go to 'it", change_dir_markers, "'it"},
      {"cd ..", change_dir_markers, std::nullopt},
      // Quotes keep the object verbatim.
      {R"(cd "..")", change_dir_markers, ".."},
      {R"(go to "My Projects")", change_dir_markers, "My Projects"},
      {"go to 'My Docs'", change_dir_markers, "My Docs"},
      {"go to ' the x '", change_dir_markers, " the x "},
      {R"(go to "a" and 'b')", change_dir_markers, "a"},
      {R"(cat 'a' "b")", file_markers, "b"},
      {R"(go to "unclosed)", change_dir_markers, R"("unclosed)"},
      // An empty pair ends that marker; the next one in the list is tried.
      {R"(cat "" or show the file notes.txt)", file_markers, "notes.txt"},
      // Markers are tried in list order, each once at its first occurrence.
      {"switch to docs and go to src", change_dir_markers, "src"},
      {"look at the look at x", at_markers, "look at x"},
      {"abcd efg", change_dir_markers, "efg"},
      {"make a folder called Projects", dir_name_markers, "Projects"},
      {"new dir foo", dir_name_markers, "foo"},
      {"make a directory", dir_name_markers, std::nullopt},
      {"nothing here", change_dir_markers, std::nullopt},
      {"", change_dir_markers, std::nullopt},
      // Lower-casing that changes the encoded length before the marker must not shift the cut.
      {"İİİ go to Docs", change_dir_markers, "Docs"},              // 2 bytes -> 3
      {"ȺȺ go to Docs", change_dir_markers, "Docs"},               // 2 bytes -> 3
      {"ⱯⱯⱯ go to Docs", change_dir_markers, "Docs"},              // 3 bytes -> 2
      {"\u212A\u212A go to Docs", change_dir_markers, "Docs"},     // Kelvin sign: 3 bytes -> 1
      {"İ GO TO İstanbul ȺⱯ", change_dir_markers, "İstanbul ȺⱯ"},  // the object keeps its case
      {"ⱯⱯ cat Ⱥ İ.", file_markers, "Ⱥ İ"},
      // A match ending inside the two-character lower form of İ takes the whole İ.
      {"xİyz", xi_markers, "yz"},
      // Bytes that are not UTF-8 pass through untouched.
      {"\xff\xfe go to \xfe docs", change_dir_markers, "\xfe docs"},
      // Unicode blanks separate words like ASCII ones.
      {"go to\u3000the\u2003docs\u00A0folder\u2029", change_dir_markers, "docs"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(object_after(row.request, row.markers), row.expected) << row.request;
  }
}

// Every arrangement of a few pieces that grow, shrink or expand when lower-cased, around markers
// and quotes: no object may be invalid UTF-8 or come from anywhere but the request.
TEST(NlObjectAfter, NeverSplitsACharacter) {
  const std::string_view pieces[] = {"İ",    "Ⱥ",  "Ɐ", "\u212A", "ß",    " ", "go to ",
                                     "cat ", "\"", "'", ".",      "the ", "x"};
  const MarkerList lists[] = {dir_name_markers, change_dir_markers, file_markers,
                              list_location_markers, xi_markers};
  const std::size_t n = std::size(pieces);
  for (std::size_t combo = 0; combo < n * n * n * n; ++combo) {
    std::string request;
    for (std::size_t k = 0, c = combo; k < 4; ++k, c /= n) request += pieces[c % n];
    for (auto markers : lists) {
      auto object = object_after(request, markers);
      if (!object) continue;
      ASSERT_TRUE(balgin_sys::valid_utf8(*object)) << request;
      if (request.find(*object) != std::string::npos) continue;
      // Otherwise words were joined with single blanks; each must still be the request's own.
      for (std::size_t begin = 0; begin < object->size();) {
        auto end = std::min(object->find(' ', begin), object->size());
        ASSERT_NE(request.find(object->substr(begin, end - begin)), std::string::npos) << request;
        begin = end + 1;
      }
    }
  }
}

TEST(NlIsListIntent, Table) {
  const std::pair<std::string_view, bool> rows[] = {
      {" show files ", true},
      {" what's in src ", true},
      {" what is in here ", true},
      {" dir listing ", true},
      {" list ", true},
      {" show the directory ", true},
      {" show contents ", true},
      {" ls ", true},
      {" \u3000ls\t ", true},
      {" show me ", false},
      {" ls -l ", false},
      {" lsof ", false},
      {" files ", false},
  };
  for (auto [match_form, expected] : rows) {
    EXPECT_EQ(is_list_intent(match_form), expected) << match_form;
  }
}

TEST(NlListPath, Table) {
  const std::pair<std::string_view, Maybe> rows[] = {
      {"what is in my documents folder", "documents"},
      {"list files in src", "src"},
      {"list files in Old Photos", "Old Photos"},
      {"ls in 'My Docs'", "My Docs"},
      {"list the contents of Downloads", "Downloads"},
      {"list files inside of the src folder", "src"},
      {"list files within lib/", "lib/"},
      {"list files in ~", std::nullopt},
      {"list files in .", std::nullopt},
      {"list files in Here", std::nullopt},
      {"list files in THIS", std::nullopt},
      {"list files in the current folder", std::nullopt},
      {R"(list files in "")", std::nullopt},
      {"list files", std::nullopt},
      {"in src", std::nullopt},  // " in " needs a blank before it
  };
  for (const auto& [request, expected] : rows) {
    EXPECT_EQ(list_path(request), expected) << request;
  }
}

TEST(NlIsHome, Table) {
  const std::pair<std::string_view, bool> rows[] = {
      {"HOME", true},   {"home", true},   {"~", true},    {"$HOME", true}, {"$Home", true},
      {"homes", false}, {"home ", false}, {"~/x", false}, {"", false},     {"HOME/x", false},
  };
  for (auto [text, expected] : rows) {
    EXPECT_EQ(is_home(text), expected) << text;
  }
}

TEST(NlText, TrimsUnicodeWhiteSpace) {
  const std::string blanks =
      "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  EXPECT_EQ(trim_space(blanks + "a b" + blanks), "a b");
  EXPECT_EQ(trim_space(blanks), "");
  // Not blanks: zero-width space, and bytes that are not UTF-8.
  EXPECT_EQ(trim_space("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trim_space(" \xa0x\xc2 "), "\xa0x\xc2");
}

TEST(NlText, LowerCasesFully) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"ABC", "abc"},
      {"İ", "i\u0307"},  // grows into two characters
      {"Ⱥ", "\u2C65"},   // 2 bytes -> 3
      {"Ɐ", "\u0250"},   // 3 bytes -> 2
      {"\u212A", "k"},   // Kelvin sign
      {"ΣΑΣ", "σασ"},    // no final-sigma rule: context never matters
      {"ß", "ß"},
      {"a\xff"
       "B",
       "a\xff"
       "b"},  // a stray byte stays as it is
  };
  for (auto [text, lower] : rows) {
    EXPECT_EQ(to_lower(text), lower) << text;
    EXPECT_TRUE(lower_equals(text, lower)) << text;
  }
  EXPECT_FALSE(lower_equals("İ", "i"));
  EXPECT_FALSE(lower_equals("THE", "th"));
}

// The span is what the rule may count as read: from the marker to the closing quote, or to the
// end when the object runs there; the offsets are the request's own even after lower-casing.
TEST(NlFindObject, SpanCoversMarkerAndObject) {
  struct Row {
    std::string_view request;
    std::string_view spanned;
    bool quoted;
  };
  const Row rows[] = {
      {"please go to the docs folder.", "go to the docs folder.", false},
      {R"(go to "a b" and more)", R"(go to "a b")", true},
      {"İİ go to x", "go to x", false},
      {"new dir foo", " dir foo", false},
  };
  for (const auto& row : rows) {
    auto found =
        find_object(row.request, row.request.starts_with("new") ? MarkerList(dir_name_markers)
                                                                : MarkerList(change_dir_markers));
    ASSERT_TRUE(found) << row.request;
    EXPECT_EQ(row.request.substr(found->begin, found->end - found->begin), row.spanned);
    EXPECT_EQ(found->quoted, row.quoted) << row.request;
  }
}

}  // namespace
}  // namespace balgin_nl
