/*
 * Runs the history code against real files in temporary directories and checks what a later
 * load(), a stat or the folder listing shows. add() reads the file again on each call, so a test
 * can write to it directly between two adds and expect those lines to be taken into account. The
 * limits are tested at their exact edge, with sizes computed from the constants in the header.
 * Refusals are checked twice: add() must report an error, and what was at the path must still be
 * there.
 */
#include "desktop/history.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/test_support.hpp"

namespace balgin_desktop {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Follows links, and masks off the file type bits so the result compares directly with 0600u. If
// stat fails, the expectation is recorded and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(History, WhatIsWorthKeeping) {
  struct Case {
    std::string line;
    const char* previous;
    bool kept;
  };
  const Case cases[] = {
      {"ls -l", "", true},
      {"ls -l", "ls", true},
      {"ls -l", "ls -l", false},  // a repeat of the line before
      {" export TOKEN=x", "", false},
      {"\tsecret", "", false},
      {"", "", false},
      {"echo a\nb", "", false},  // would read back as two lines
      {"echo a\r", "", false},
      {"echo héllo ✓", "", true},
      {"ls ", "ls", true},
      {std::string(kMaxHistoryLine, 'x'), "", true},
      {std::string(kMaxHistoryLine + 1, 'x'), "", false},
  };
  // The message is cut to 40 characters because two of the lines are 64 KiB or more.
  for (const auto& c : cases)
    EXPECT_EQ(worth_keeping(c.line, c.previous), c.kept) << c.line.substr(0, 40);
}

TEST(History, AddsKeepsTheNewestAndStaysPrivate) {
  TempDir tmp;
  const fs::path path = tmp.path() / "state" / "balgin" / "history";
  HistoryFile file(path, 3);
  EXPECT_EQ(file.load(), Lines{});
  // A line that is skipped still counts as success, so the second "two" and " hidden" pass the
  // assertion without being stored. "four" then makes four kept lines against a limit of 3, and
  // "one" goes.
  for (const char* line : {"one", "two", "two", " hidden", "three", "four"})
    ASSERT_TRUE(file.add(line)) << line;
  EXPECT_EQ(file.load(), (Lines{"two", "three", "four"}));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  // Written through a rename: nothing else is left beside the file.
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(path.parent_path())) beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{path});
  // Another window's line, written meanwhile, is kept too.
  {
    std::ofstream other(path, std::ios::app);
    other << "from elsewhere\n";
  }
  // The file now holds two, three, four and "from elsewhere"; with "five" that is five lines, so
  // the first two are cut.
  ASSERT_TRUE(file.add("five"));
  EXPECT_EQ(file.load(), (Lines{"four", "from elsewhere", "five"}));
}

TEST(History, AFileMadeOpenBeforeIsMadePrivateWhenWritten) {
  TempDir tmp;
  const fs::path path = tmp.path() / "history";
  {
    std::ofstream out(path);
    // The empty second line is dropped on reading, so only "old" comes back.
    out << "old\n\n";
  }
  ::chmod(path.c_str(), 0644);
  HistoryFile file(path);
  EXPECT_EQ(file.load(), Lines{"old"});
  ASSERT_TRUE(file.add("new"));
  EXPECT_EQ(file.load(), (Lines{"old", "new"}));
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(History, AnUnwritablePlaceIsAnErrorAndLosesNothing) {
  TempDir tmp;
  const fs::path blocker = tmp.path() / "file";
  // A regular file stands where a folder is needed, so making "balgin" below it fails before any
  // history is read or written.
  std::ofstream(blocker) << "x";
  HistoryFile file(blocker / "balgin" / "history");
  auto added = file.add("ls");
  ASSERT_FALSE(added);
  EXPECT_FALSE(added.error().empty());
  EXPECT_EQ(file.load(), Lines{});
}

TEST(History, WhatIsThereButCannotBeReadIsNeitherReadNorReplaced) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "fifo";
  // Nothing ever opens the other end, so an open that waited for a writer would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HistoryFile pipe(fifo);
  EXPECT_EQ(pipe.load(), Lines{});  // without waiting for a writer
  EXPECT_FALSE(pipe.add("ls"));
  const fs::path big = tmp.path() / "big";
  {
    std::ofstream out(big);
    out << std::string(kMaxHistoryFile + 1, 'x');
  }
  EXPECT_FALSE(HistoryFile(big).add("ls"));
  EXPECT_EQ(fs::file_size(big), kMaxHistoryFile + 1);
}

// Two windows adding at once: every line answered as kept is in the file.
TEST(History, AddsFromSeveralWindowsAtOnceAreAllKept) {
  TempDir dir;
  const auto path = dir.path() / "state" / "history";
  std::vector<std::thread> windows;
  for (int w = 0; w < 2; ++w) {
    // w is copied because the loop changes it while the threads run. Each add opens the folder
    // anew, and flock locks belong to the open file, so two threads exclude each other just as two
    // processes do.
    windows.emplace_back([&, w] {
      HistoryFile mine(path);  // each window has its own
      for (int i = 0; i < 300; ++i) {
        // Every line is different, so none is refused as a repeat, and 600 in total stays well
        // below kHistoryLimit.
        auto added = mine.add("echo " + std::to_string(w) + "-" + std::to_string(i));
        EXPECT_TRUE(added) << added.error();
      }
    });
  }
  for (auto& t : windows) t.join();
  const auto lines = HistoryFile(path).load();
  EXPECT_EQ(lines.size(), 600u);
  EXPECT_EQ(mode_of(path), 0600u);
}

// Long lines up to the line limit never make a file larger than load() reads: the oldest go.
TEST(History, TheFileStaysWithinWhatLoadReads) {
  TempDir dir;
  const auto path = dir.path() / "history";
  const std::size_t per_line = kMaxHistoryLine;
  {
    std::ofstream out(path);
    // Each line takes exactly 65536 bytes with its newline, and the file limit is 1024 times that.
    // Stopping half a line short leaves 1023 lines, room for just one more.
    for (std::size_t i = 0; (i + 1) * per_line <= kMaxHistoryFile - per_line / 2; ++i)
      out << std::string(per_line - 1 - 8, 'a') << std::to_string(10000000 + i) << '\n';
  }
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  HistoryFile history(path);
  const std::string newest = std::string(per_line - 1, 'z');
  // This line fills the file to exactly kMaxHistoryFile; the next one passes it, so the oldest
  // line is dropped. The line count stays far below kHistoryLimit, so only the byte limit cuts
  // here.
  ASSERT_TRUE(history.add(std::string(per_line - 1, 'y')));
  ASSERT_TRUE(history.add(newest));
  EXPECT_LE(fs::file_size(path), kMaxHistoryFile);
  const auto lines = history.load();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), newest);
  EXPECT_TRUE(history.add("ls"));
  EXPECT_EQ(history.load().back(), "ls");
}

// A history kept elsewhere through a link stays a link and gets the line.
TEST(History, ALinkedFileIsWrittenThroughTheLink) {
  TempDir dir;
  const auto target = dir.path() / "dotfiles" / "balgin_history";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "pwd\n";
  const auto path = dir.path() / "state" / "history";
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
  HistoryFile history(path);
  ASSERT_TRUE(history.add("ls"));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(HistoryFile(target).load(), (Lines{"pwd", "ls"}));
  EXPECT_EQ(history.load(), (Lines{"pwd", "ls"}));
  // A link to nothing is reported and left as it is.
  fs::remove(target);
  EXPECT_FALSE(history.add("date"));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_FALSE(fs::exists(target));
}

TEST(History, ModesHaveTheirOwnFiles) {
  EXPECT_EQ(history_mode("shell"), HistoryMode::Shell);
  EXPECT_EQ(history_mode("assistant"), HistoryMode::Assistant);
  EXPECT_EQ(history_mode("Shell"), std::nullopt);
  EXPECT_EQ(history_path("/d", HistoryMode::Shell), fs::path("/d/history"));
  EXPECT_EQ(history_path("/d", HistoryMode::Assistant), fs::path("/d/assistant_history"));
}

TEST(History, DirectoryComesFromXdgStateElseHome) {
  ScopedEnv xdg("XDG_STATE_HOME");
  ScopedEnv home("HOME");
  xdg.set("/x/state");
  EXPECT_EQ(history_dir(), fs::path("/x/state/balgin"));
  // Without a leading slash the value is ignored as if unset, and the home directory decides.
  xdg.set("relative");
  home.set("/h/ana");
  EXPECT_EQ(history_dir(), fs::path("/h/ana/.local/state/balgin"));
  xdg.unset();
  EXPECT_EQ(history_dir(), fs::path("/h/ana/.local/state/balgin"));
}

}  // namespace
}  // namespace balgin_desktop
