#include "nl/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace balgin_nl {
namespace {

std::vector<std::string> keys(std::string_view request) {
  std::vector<std::string> out;
  for (const auto& w : split_words(request))
    out.push_back(w.quoted ? "<" + std::string(w.text) + ">" : w.key);
  return out;
}

TEST(NlWords, SplitsOnBlanksAndKeepsQuotedNamesWhole) {
  using V = std::vector<std::string>;
  EXPECT_EQ(keys("Show ME  the\tfiles."), (V{"show", "me", "the", "files"}));
  EXPECT_EQ(keys("what's in notes.txt?!"), (V{"what's", "in", "notes.txt"}));
  EXPECT_EQ(keys("cd .. ."), (V{"cd", "..", "."}));
  EXPECT_EQ(keys(R"(grep "hello world" in 'My Docs'.)"),
            (V{"grep", "<hello world>", "in", "<My Docs>"}));
  EXPECT_EQ(keys("bob's folder"), (V{"bob's", "folder"}));
  EXPECT_EQ(keys(R"("unclosed quote)"), (V{"\"unclosed", "quote"}));
  EXPECT_EQ(keys(R"("a"b)"), (V{"\"a\"b"}));  // a quote inside a word is part of it
  EXPECT_EQ(keys("\u00A0ÀB\u3000c "), (V{"àb", "c"}));
  EXPECT_EQ(keys(""), V{});
}

TEST(NlWords, AccountsForWordsInsideSpansOrVocabularyOrFiller) {
  constexpr std::string_view vocabulary[] = {"list", "files"};
  const std::string_view request = "please list the files in src";
  const Span object[] = {{22, 28}};  // "in src"
  EXPECT_TRUE(accounts_for(request, object, vocabulary));
  EXPECT_FALSE(accounts_for(request, {}, vocabulary));  // "src" and "in" are left over
  // A word only partly inside a span is not read by it.
  const Span part[] = {{22, 27}};
  EXPECT_FALSE(accounts_for(request, part, vocabulary));
  // A quoted name is never filler, even when its text is.
  EXPECT_FALSE(accounts_for(R"(list "the")", {}, vocabulary));
  EXPECT_TRUE(accounts_for("list files ?", {}, vocabulary));
}

}  // namespace
}  // namespace balgin_nl
