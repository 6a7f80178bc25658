#include "shell/complete.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace balgin_shell {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class CompleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "balgin-complete-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    const fs::path home = root_ / "home";
    const fs::path bin = root_ / "bin";
    fs::create_directories(home / "docs dir");
    fs::create_directories(bin / "balgin-dir");
    for (const char* f : {"my notes.txt", "it's.txt", ".hidden", "plain", "docs dir/inner.txt"})
      file(home / f, 0644);
    file(home / "run.sh", 0755);
    // The numbers run from 100 to 139, all three digits, so sorting as text is also sorting by
    // number.
    for (int i = 0; i < 40; ++i) file(home / ("many-" + std::to_string(100 + i)), 0644);
    file(bin / "balgin-tool", 0755);
    file(bin / "balgin-tool2", 0755);
    file(bin / "balgin-data", 0644);  // on PATH but not a program
    // The directory and HOME are the same place, so pl and ~/pl find the same file and differ only
    // in how the candidate is written.
    context_ = {home.string(), home.string(), bin.string()};
  }
  void TearDown() override { fs::remove_all(root_); }

  static void file(const fs::path& p, unsigned mode) {
    // The temporary stream closes at the end of this statement; chmod then sets the exact mode,
    // which the umask would otherwise trim.
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
  }

  // line holds a "|" where the cursor is (the last one: others are pipes).
  Completion at(std::string marked) const {
    const auto bar = marked.rfind('|');
    std::string line = marked.substr(0, bar) + marked.substr(bar + 1);
    std::size_t cursor = 0;
    // Counts the bytes that start a character, skipping UTF-8 continuation bytes (10xxxxxx): in
    // "café my|" the bar is at byte 8 but the cursor is 7.
    for (std::size_t i = 0; i < bar; ++i)
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++cursor;
    return complete(line, cursor, context_);
  }

  fs::path root_;
  CompletionContext context_;
};

TEST_F(CompleteTest, CandidatesForTheWordBeforeTheCursor) {
  struct Case {
    const char* line;
    std::size_t start;
    std::size_t end;
    Strings candidates;
  };
  const Case cases[] = {
      {"cat my|", 4, 6, {"'my notes.txt'"}},
      {"cat 'my n|", 4, 9, {"'my notes.txt'"}},
      {"cat \"my n|", 4, 9, {"'my notes.txt'"}},
      {"cat my\\ n|", 4, 9, {"'my notes.txt'"}},
      {"cat it|", 4, 6, {"'it'\\''s.txt'"}},
      {"cd doc|", 3, 6, {"'docs dir'/"}},
      {"cat 'docs dir'/|", 4, 15, {"'docs dir/inner.txt'"}},
      {"cat ~/pl|", 4, 8, {"~/plain"}},
      {"cat ~/doc|", 4, 9, {"~/'docs dir'/"}},
      {"cd ~|", 3, 4, {"~/"}},
      {"cat zz|", 4, 6, {}},
      {"cat .h|", 4, 6, {".hidden"}},
      {"cat ~/docs\\ dir/|", 4, 16, {"~/'docs dir/inner.txt'"}},
      {"cat ./'docs dir'/|", 4, 17, {"'./docs dir/inner.txt'"}},
      {"cat my| tail", 4, 6, {"'my notes.txt'"}},
      {"café my|", 5, 7, {"'my notes.txt'"}},
      {"echo > pl|", 7, 9, {"plain"}},
      {"echo hi >pl|", 9, 11, {"plain"}},
      // Command position: built-ins and programs on PATH, not other files there.
      {"ec|", 0, 2, {"echo"}},
      {"ex|", 0, 2, {"exec", "exit", "export"}},  // the built-ins, from their one table
      {"balgin-t|", 0, 8, {"balgin-tool", "balgin-tool2"}},
      {"balgin-d|", 0, 8, {}},
      {"ls | balgin-tool2|", 5, 17, {"balgin-tool2"}},
      {"echo hi; ec|", 9, 11, {"echo"}},
      {"true && ec|", 8, 10, {"echo"}},
      {"A=1 balgin-tool2|", 4, 16, {"balgin-tool2"}},
      {"echo ec|", 5, 7, {}},
      // A command given by its path: directories and programs only.
      {"./r|", 0, 3, {"./run.sh"}},
      {"./pl|", 0, 4, {}},
  };
  for (const auto& c : cases) {
    const Completion got = at(c.line);
    EXPECT_EQ(got.start, c.start) << c.line;
    EXPECT_EQ(got.end, c.end) << c.line;
    EXPECT_EQ(got.candidates, c.candidates) << c.line;
    EXPECT_EQ(got.names.size(), got.candidates.size()) << c.line;
  }
}

// Names that would write escape sequences into the terminal (a title, colours, the alternate
// screen) are offered in the $'...' form only, their controls escaped; the listing keeps the
// name as it is for the page to show escaped.
TEST_F(CompleteTest, ControlCharactersAreNeverWrittenRaw) {
  const fs::path home = context_.cwd;
  const Strings names = {"zz\x1b]2;PWNTITLE\x07" "a", "zz\x1b[41mRED", "zz\x1b[?1000h\x1b[?1049hb",
                         "zz\xc2\x9b" "31m", "zz\ttab", "zz'it\n"};
  for (const auto& name : names) file(home / name, 0644);
  const Completion got = at("cat zz|");
  // In the order of the names as they are listed, which is not the quoted forms' order.
  Strings quoted = got.candidates;
  std::ranges::sort(quoted);
  EXPECT_EQ(quoted,
            (Strings{"$'zz\\'it\\n'", "$'zz\\ttab'", "$'zz\\u009b31m'", "$'zz\\x1b[41mRED'",
                     "$'zz\\x1b[?1000h\\x1b[?1049hb'", "$'zz\\x1b]2;PWNTITLE\\x07a'"}))
      << ::testing::PrintToString(got.candidates);
  for (const auto& candidate : got.candidates) {
    for (unsigned char c : candidate) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << candidate;
    EXPECT_EQ(candidate.find("\xc2\x9b"), std::string::npos) << candidate;
  }
  EXPECT_EQ(got.names.size(), got.candidates.size());
}

TEST_F(CompleteTest, ListingsShowBareNames) {
  const Completion got = at("cat d|");
  EXPECT_EQ(got.names, Strings{"docs dir/"});
  const Completion many = at("cat many-|");
  // ASSERT, since front() and back() below need a list that is not empty.
  ASSERT_EQ(many.candidates.size(), 40u);
  EXPECT_EQ(many.candidates.front(), "many-100");
  EXPECT_EQ(many.names.back(), "many-139");
}

TEST_F(CompleteTest, ListsAreSortedByTheNamesShownNotTheirQuoting) {
  const Completion got = at("cat |");
  Strings names(got.names.begin(), got.names.end());
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.starts_with("many-"); }),
              names.end());
  EXPECT_EQ(names, (Strings{"docs dir/", "it's.txt", "my notes.txt", "plain", "run.sh"}));
  EXPECT_TRUE(std::is_sorted(got.names.begin(), got.names.end()));
  // Hidden files show only when asked for; candidates stay paired with their names.
  EXPECT_EQ(got.candidates[0], "'docs dir'/");
}

TEST_F(CompleteTest, WithoutPathOrHomeOnlyWhatIsThere) {
  context_.path.reset();
  EXPECT_EQ(at("balgin-t|").candidates, Strings{});
  EXPECT_EQ(at("ec|").candidates, Strings{"echo"});
  context_.home.reset();
  // With no HOME the ~ is an ordinary name, and the directory has no entry called that.
  EXPECT_EQ(at("cat ~/pl|").candidates, Strings{});
  context_.cwd = (root_ / "missing").string();
  EXPECT_EQ(at("cat p|").candidates, Strings{});
}

// No file name holds a NUL, and a path cut at one would list another folder.
TEST_F(CompleteTest, AWordHoldingANulOffersNothing) {
  using namespace std::string_literals;
  for (const std::string line : {"cat \0/"s, "cat 'docs dir\0'/"s, "cat \0p"s, "./\0/r"s}) {
    const Completion got = complete(line, line.size(), context_);
    EXPECT_EQ(got.candidates, Strings{}) << line;
    EXPECT_EQ(got.end, line.size()) << line;
  }
}

TEST_F(CompleteTest, ACursorPastTheEndIsTheEnd) {
  // 99 is held to the six code points of the line.
  const Completion got = complete("cat my", 99, context_);
  EXPECT_EQ(got.end, 6u);
  EXPECT_EQ(got.candidates, Strings{"'my notes.txt'"});
}

}  // namespace
}  // namespace balgin_shell
