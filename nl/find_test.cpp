#include <gtest/gtest.h>

#include <string_view>

#include "nl/resolve.hpp"
#include "nl/test_support.hpp"

namespace balgin_nl {
namespace {

struct Row {
  std::string_view request;
  std::string_view command;  // empty: no answer
};

// Requests that combine conditions, each phrase one test of find, in the order find wants them:
// depth, kind, name, other tests, action.
constexpr Row composed[] = {
    // Names, with and without case.
    {"find files named blah, case insensitive, under the current folder", "find . -iname blah"},
    {"Find all files named 'blah' (case insensitive) under current directory",
     "find . -iname blah"},
    {"find all jpg files case insensitive", "find . -iname '*.jpg'"},
    {"find symbolic links named link1", "find . -type l -name link1"},
    {"find all directories named .git", "find . -type d -name .git"},
    {"find files whose names end with .bak", "find . -name '*.bak'"},
    {"Search the current directory tree for regular files whose names end in \".log\"",
     "find . -type f -name '*.log'"},
    {"Find files in /tmp whose names contain \"foo\"", "find /tmp -name '*foo*'"},
    {"find files with foo in their name", "find . -name '*foo*'"},
    {"find files with spaces in their names", "find . -name '* *'"},
    {"Find all files in /etc with the .conf extension", "find /etc -name '*.conf'"},
    {"find files matching '*.tar.gz' in /backup", "find /backup -name '*.tar.gz'"},
    {"Find all *.txt files/directories under current directory", "find . -name '*.txt'"},
    {"find hidden directories", "find . -type d -name '.*'"},
    // Several starting folders.
    {"find all *.jar under /usr, /home and /tmp", "find /usr /home /tmp -name '*.jar'"},
    {"find log files in /var/log and /tmp", "find /var/log /tmp -name '*.log'"},
    // Owners and permissions.
    {"find everything owned by user eric", "find . -user eric"},
    {"find all files under /home that belong to user eric", "find /home -type f -user eric"},
    {"find files owned by group staff", "find . -type f -group staff"},
    {"Find all files under /path that are not owned by root", "find /path -type f -not -user root"},
    {"find files with permissions 664", "find . -type f -perm 664"},
    {"Find files with 664 permission in the current directory tree", "find . -type f -perm 664"},
    {"find files with at least permissions 644", "find . -type f -perm -644"},
    {"find world writable files in /tmp", "find /tmp -type f -perm -o+w"},
    {"find setuid files in /usr", "find /usr -type f -perm -4000"},
    {"Find all executable files under /usr/bin", "find /usr/bin -type f -executable"},
    {"find files owned by me", ""},
    // Times.
    {"find files modified between 6 and 9 minutes ago", "find . -type f -mmin +6 -mmin -9"},
    {"find files modified between 2 and 5 days ago", "find . -type f -mtime +2 -mtime -5"},
    {"Find all directories under /path/to/dir that were modified more than 5 days ago",
     "find /path/to/dir -type d -mtime +5"},
    {"find regular files not starting with a dot, older than 500 days",
     "find . -type f -not -name '.*' -mtime +500"},
    {"find files accessed in the last 2 hours", "find . -type f -amin -120"},
    {"find files whose status changed more than 3 days ago", "find . -type f -ctime +3"},
    {"find all files not modified in the last 30 days", "find . -type f -not -mtime -30"},
    {"find files modified 3 days ago", "find . -type f -mtime 3"},
    {"find files modified today in /var/log", "find /var/log -type f -mtime -1"},
    {"find c files newer than main.c", "find . -name '*.c' -newer main.c"},
    {"Find all *.log files older than 7 days", "find . -name '*.log' -mtime +7"},
    {"find files modified yesterday", ""},
    {"find recently modified files", ""},
    // Sizes.
    {"find files between 1 and 10 MB", "find . -type f -size +1M -size -10M"},
    {"find files that are exactly 1 MB", "find . -type f -size 1M"},
    {"find files larger than 1GB in the root directory", "find / -type f -size +1G"},
    {"find empty directories under /tmp", "find /tmp -type d -empty"},
    {"find non-empty files", "find . -type f -not -empty"},
    // Depth.
    {"find file1 at most two levels down", "find . -maxdepth 2 -name file1"},
    {"find all files in the current directory only", "find . -maxdepth 1 -type f"},
    {"find directories at most 3 levels deep", "find . -maxdepth 3 -type d"},
    {"find python files without descending into subdirectories",
     "find . -maxdepth 1 -name '*.py'"},
    {"find files at least 2 levels down", "find . -mindepth 2 -type f"},
    {"find directories exactly 2 levels down", "find . -mindepth 2 -maxdepth 2 -type d"},
    // Leaving out.
    {"find files not named *.log", "find . -not -name '*.log'"},
    {"find all python files excluding the node_modules folder",
     "find . -name '*.py' -not -path '*/node_modules/*'"},
    {"find all files except .git", "find . -type f -not -path '*/.git/*'"},
    {"find all files excluding log files", "find . -type f -not -name '*.log'"},
    // Actions.
    {"find all .txt files and print them separated by NUL characters",
     "find . -name '*.txt' -print0"},
    {"find files bigger than 10 MB in /var and show a long listing",
     "find /var -type f -size +10M -ls"},
    {"find .txt files and run wc -l on each", "find . -name '*.txt' -exec wc -l '{}' +"},
    {"find python files and execute file on them", "find . -name '*.py' -exec file '{}' +"},
    // Kinds.
    {"find broken symlinks in /usr/lib", "find /usr/lib -xtype l"},
    {"find all links in /usr/bin", "find /usr/bin -type l"},
    {"find sockets in /run", "find /run -type s"},
    {"list directories only", "find . -type d"},
    {"find files in the parent directory", "find .. -type f"},
    {"find files and links", ""},
    // Not find's, or not understood: silence.
    {"find the largest file", "ls -S | head -n 1"},
    {"find my phone", ""},
    {"find out who is logged in", ""},
    {"find files named foo and bar", ""},
    {"find files in my home directory", ""},
    {"find duplicate files", ""},
    {"find files case insensitive", ""},
    {"show files with details", "ls -l"},
    {"find files in ~/Documents", ""},
    {"find files with permissions 999", ""},
    {"find files owned by -rf", ""},
    {"find files named -delete", ""},
    {"find files and run -exec on each", ""},
};

TEST(NlFind, ComposedRequests) {
  for (const auto& row : composed) {
    auto got = resolve(row.request);
    EXPECT_EQ(got ? got->command : "", row.command) << row.request;
    if (got) EXPECT_TRUE(parses_back(*got)) << row.request;
  }
}

// Every phrase read is named in the explanation with what it became.
TEST(NlFind, ExplanationNamesEveryPhrase) {
  auto got = resolve("find all *.jar under /usr, /home and /tmp modified in the last 2 days");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->command, "find /usr /home /tmp -name '*.jar' -mtime -2");
  EXPECT_EQ(got->explanation,
            "find files: *.jar \u2192 -name '*.jar', under /usr /home and /tmp \u2192 /usr /home "
            "/tmp, in the last 2 days \u2192 -mtime -2");
}

TEST(NlFind, NoRequestWithARefusalWordIsAnswered) {
  for (const auto& row : composed)
    if (!row.command.empty()) EXPECT_TRUE(refused_with_any_refusal_word(row.request));
}

}  // namespace
}  // namespace balgin_nl
