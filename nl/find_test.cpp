/*
 * Sends plain English requests through resolve and compares the command that comes back, character
 * for character, with the one written beside it in a table. The pairs sit in two constant tables
 * that the tests only read, so no test leaves anything behind for another and they can run in
 * whatever order. The composed table is walked twice, once for its commands and once to see that
 * its answered requests can still be refused. Besides the tables, one request is followed as far
 * as its explanation.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "nl/resolve.hpp"
#include "nl/test_support.hpp"

namespace balgin_nl {
namespace {

// One expectation, in the form both tables use. The two members are views and own nothing: the
// rows give them string literals, which last as long as the program, so a row can sit in a
// constexpr array. Text built at run time would need an owner that outlives the row.
struct Row {
  // Handed on as written, with its capitals, quotes and commas, because coping with those is part
  // of what is tested: 'blah' in single quotes and a bare blah both have to end as -iname blah. It
  // also labels a failed check, so it is what leads back to the row.
  std::string_view request;
  // Spacing, order and quoting all count. A pattern such as '*.jpg' carries quotes because the
  // shell might otherwise expand the star before find sees it, while link1 stands bare; '(' and
  // '{}' are quoted too. The command need not be one of find: "find the largest file" expects ls
  // -S | head -n 1.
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
    {"find files that are exactly 1 MB", "find . -type f -size 1048576c"},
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
    {"Find all .txt files and count the lines in them", "find . -name '*.txt' -exec wc -l '{}' +"},
    {"Find all .txt files and display their contents", "find . -name '*.txt' -exec cat '{}' +"},
    {"find all log files in /var/log and search them for error",
     "find /var/log -name '*.log' -exec grep -l error '{}' +"},
    {"find all .md files and grep for -x in them",
     "find . -name '*.md' -exec grep -l -e -x '{}' +"},
    {"find files bigger than 1M and show their sizes",
     "find . -type f -size +1M -exec du -h '{}' +"},
    {"find .c files and show the number of lines", ""},
    {"find files without the .bak extension", "find . -not -name '*.bak'"},
    {"find everything except directories", "find . -not -type d"},
    {"find files that don't belong to user bob", "find . -type f -not -user bob"},
    {"find files newer than 3 days but older than 1 day", "find . -type f -mtime -3 -mtime +1"},
    {"find files in /tmp or /var/tmp", "find /tmp /var/tmp -type f"},
    {"find files not larger than 1 MB", "find . -type f -not -size +1M"},
    // Kinds.
    {"find broken symlinks in /usr/lib", "find /usr/lib -xtype l"},
    {"find all links in /usr/bin", "find /usr/bin -type l"},
    {"find sockets in /run", "find /run -type s"},
    {"list directories only", "find . -type d"},
    {"find files in the parent directory", "find .. -type f"},
    {"find files and links", ""},
    {"Find all non-hidden files in the current directory", "find . -type f -not -name '.*'"},
    {"Find all directories except hidden ones", "find . -type d -not -name '.*'"},
    {"find files with no extension", "find . -type f -not -name '*.*'"},
    {"find all files that have a dot in their name", "find . -name '*.*'"},
    {"Find the files that were modified more recently than notes.txt",
     "find . -type f -newer notes.txt"},
    {"Find all files in the current directory that have the word 'foo' in their name",
     "find . -name '*foo*'"},
    {"Find all files in the current directory whose size is exactly 1024 bytes",
     "find . -type f -size 1024c"},
    {"List all files under /tmp", "find /tmp -type f"},
    {"Print all files in the current directory tree", "find . -type f"},
    // Patterns of the whole path, inodes, either of two names.
    {"Find all files matching the regex '.*\\.txt'", "find . -regex '.*\\.txt'"},
    {"find files with src in their path", "find . -path '*src*'"},
    {"find files named foo case insensitive with bar in their path",
     "find . -iname foo -ipath '*bar*'"},
    {"Search for all files with the same inode number 12345", "find . -type f -inum 12345"},
    {"find all files named a.txt or b.txt", "find . '(' -name a.txt -o -name b.txt ')'"},
    {"find all .cpp and .h files in the project directory",
     "find project '(' -name '*.cpp' -o -name '*.h' ')'"},
    {"find files named a.txt but not b.txt", "find . -type f -name a.txt -not -name b.txt"},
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

// The order within a command matters to find, which evaluates from left to right: an action set
// before a test would also run on files that test rejects, so -print0, -ls and -exec come last.
// Depth limits hold for the whole walk, and GNU find warns when they follow a test, so they come
// first. Two names joined by -o stand in parentheses because the implied "and" binds tighter:
// without them, a test added after '*.h' would apply to that name alone.
TEST(NlFind, ComposedRequests) {
  // The whole table runs as one test, with EXPECT checks and not ASSERT, so a row that fails does
  // not hide the rows after it. Each row is resolved by itself, and a new one can go under
  // whichever heading fits.
  for (const auto& row : composed) {
    // The call goes to resolve and not to find_files, so a row also checks which command is chosen
    // for the request. That matters for "show files with details", which has to come out as ls -l,
    // and for "find my phone", which has to get no answer at all.
    auto got = resolve(row.request);
    // No answer is turned into empty text, so one comparison serves both sorts of row:
    // "permissions 999" passes by getting nothing, and 9 is no octal digit, so it names no mode.
    // Figures have to come out right as well. "exactly 1 MB" becomes 1024 * 1024 = 1048576c,
    // because find rounds sizes up to whole units and -size 1M would accept a file of one byte
    // too.
    EXPECT_EQ(got ? got->command : "", row.command) << row.request;
    // A failed EXPECT_EQ does not leave the loop, so got can be empty here and must be tested
    // before it is dereferenced. The condition looks at got and not at the row, so an answer that
    // differs from the table, or one given where silence was expected, goes through parses_back as
    // well.
    if (got) EXPECT_TRUE(parses_back(*got)) << row.request;
  }
}

// Every phrase read is named in the explanation with what it became.
TEST(NlFind, ExplanationNamesEveryPhrase) {
  // Three kinds of phrase meet in one request: a name pattern, a list of folders and a time limit.
  // The list has three members, split once by a comma and once by "and", so both separators are
  // read within a single phrase.
  auto got = resolve("find all *.jar under /usr, /home and /tmp modified in the last 2 days");
  // This has to be ASSERT: the two checks below read through got, so the test must end here if
  // there is no answer.
  ASSERT_TRUE(got);
  // The folders move ahead of the pattern, although the request names the pattern first, since
  // find takes its starting points before its tests. "in the last 2 days" becomes -mtime -2, where
  // the minus means less than.
  EXPECT_EQ(got->command, "find /usr /home /tmp -name '*.jar' -mtime -2");
  // The phrases follow the request's order, not the command's, so *.jar comes before the folders
  // here. Left of each arrow stand the words as they were read, without the comma after /usr;
  // right of it stands the piece of command they gave, with shell quotes where it needs them.
  // "all" and "modified" are not listed. The text is compared whole, so a change to a separator or
  // a space fails this check.
  EXPECT_EQ(got->explanation,
            "find files: *.jar \u2192 -name '*.jar', under /usr /home and /tmp \u2192 /usr /home "
            "/tmp, in the last 2 days \u2192 -mtime -2");
}

// Reuses the composed requests, so a row added there for the sake of its command is covered here
// as well, with nothing more to write.
TEST(NlFind, NoRequestWithARefusalWordIsAnswered) {
  // Rows that expect no command are passed over: they are refused as they stand, so a refusal
  // would prove nothing about the added word. The filter asks only whether a command is expected,
  // so the two ls rows take part along with those of find.
  for (const auto& row : composed)
    if (!row.command.empty()) EXPECT_TRUE(refused_with_any_refusal_word(row.request));
}

// Requests written the way people write them, checked once by hand and kept as they are.
constexpr Row as_written[] = {
    {"Find all *.rb files under the current directory", "find . -name '*.rb'"},
    {"Find all files under /etc that were modified in the last 60 minutes", "find /etc -type f -mmin -60"},
    {"Recursively find all files in /opt/app named config.json", "find /opt/app -name config.json"},
    {"Find all regular files whose names end with .tmp in /var/tmp", "find /var/tmp -type f -name '*.tmp'"},
    {"List all directories in /srv recursively", "find /srv -type d"},
    {"Search for all .xml files in the current directory tree", "find . -name '*.xml'"},
    {"Find all files in the current directory tree that are bigger than 10 megabytes", "find . -type f -size +10M"},
    {"find all files that were last accessed more than 100 days ago", "find . -type f -atime +100"},
    {"Find all directories named \".svn\" in the current directory tree", "find . -type d -name .svn"},
    {"Find any file named \"id_rsa\" under /home", "find /home -name id_rsa"},
    {"Find all the .gz files under /var/backups older than 30 days", "find /var/backups -name '*.gz' -mtime +30"},
    {"find all .cpp and .h files in the project directory", "find project '(' -name '*.cpp' -o -name '*.h' ')'"},
    {"Find all symbolic links under /etc that point nowhere", "find /etc -xtype l"},
    {"Find all files under /data that are not owned by the user admin", "find /data -type f -not -user admin"},
    {"Show all .yaml files in the config directory", "find config -name '*.yaml'"},
    {"Find all files with a .orig extension", "find . -name '*.orig'"},
    {"Find all directories under /var/www with permissions 777", "find /var/www -type d -perm 777"},
    {"find all files in /usr/share at depth 2", "find /usr/share -mindepth 2 -maxdepth 2 -type f"},
    {"Find files in the current directory whose names start with a dot", "find . -name '.*'"},
    {"Find all files that end with ~ in the current directory tree", "find . -name '*~'"},
    {"Find all sockets in /var/run", "find /var/run -type s"},
    {"Find all files modified after notes.txt", "find . -type f -newer notes.txt"},
    {"Find all files in /tmp not accessed in the last 7 days", "find /tmp -type f -not -atime -7"},
    {"Find all .class files and print them null-separated", "find . -name '*.class' -print0"},
    {"Find all log files that are larger than 100 MB", "find . -name '*.log' -size +100M"},
    {"Search /var for files larger than 1G", "find /var -type f -size +1G"},
    {"find all files owned by root with the setuid bit", "find . -type f -user root -perm -4000"},
    {"Find all text files in the current directory", "find . -name '*.txt'"},
    {"Find all files whose name contains \"report\" in the documents folder", "find documents -name '*report*'"},
    {"Find all files in the current directory whose names begin with \"test\"", "find . -name 'test*'"},
    {"Find all .java files under the src directory", "find src -name '*.java'"},
    {"Search for directories named \"build\" anywhere under /home/user/projects", "find /home/user/projects -type d -name build"},
    {"Find files modified less than 5 minutes ago in the current directory tree", "find . -type f -mmin -5"},
    {"List all regular files under /var/www that were modified more than 30 days ago", "find /var/www -type f -mtime +30"},
    {"Find all symlinks in the current directory", "find . -type l"},
    {"Find all files larger than 2 gigabytes on the whole system", "find / -type f -size +2G"},
    {"Find empty directories in the current directory and below", "find . -type d -empty"},
    {"Find all .log files under /var/log that are older than 14 days", "find /var/log -name '*.log' -mtime +14"},
    {"find all files with the .bak extension in /data", "find /data -name '*.bak'"},
    {"Locate all *.conf files under /etc that are owned by root", "find /etc -name '*.conf' -user root"},
    {"Find all the files whose permission is 644 in the current directory tree", "find . -type f -perm 644"},
    {"Find files with the setgid bit set under /usr", "find /usr -type f -perm -2000"},
    {"Find all files in /tmp that belong to the user nobody", "find /tmp -type f -user nobody"},
    {"List all .sh files in the current directory only", "find . -maxdepth 1 -name '*.sh'"},
    {"Find all directories under the current directory that are at most 2 levels deep", "find . -maxdepth 2 -type d"},
    {"Find all .png and .jpg files in the images folder", "find images '(' -name '*.png' -o -name '*.jpg' ')'"},
    {"find all files except those ending in .o", "find . -not -name '*.o'"},
    {"Find the files in /opt that were accessed within the last day", "find /opt -type f -atime -1"},
    {"Find files in the current directory tree which have not been modified for 90 days", "find . -type f -not -mtime -90"},
    {"Find all .txt files and print their names separated by null", "find . -name '*.txt' -print0"},
    {"Find all files named Makefile in the current directory tree", "find . -name Makefile"},
    {"Find all files under /srv whose names contain \"backup\" ignoring case", "find /srv -iname '*backup*'"},
    {"find all the directories named node_modules", "find . -type d -name node_modules"},
    {"Find all files newer than config.yaml", "find . -type f -newer config.yaml"},
    {"Find all files in /var/log with a size of more than 1 megabyte", "find /var/log -type f -size +1M"},
    {"Find all zero-length files in the current directory tree", "find . -type f -empty"},
    {"Find all files in the current directory that are writable by everyone", "find . -type f -perm -o+w"},
    {"Find regular files in /home/user that are executable", "find /home/user -type f -executable"},
    {"find all broken symbolic links under /usr", "find /usr -xtype l"},
    {"Search for all the .py files modified in the last 2 hours", "find . -name '*.py' -mmin -120"},
    {"Find all html files under the public directory", "find public -name '*.html'"},
    {"Find all directories in /var that are empty", "find /var -type d -empty"},
    {"Find all files owned by the group www-data", "find . -type f -group www-data"},
    {"find all files in /etc modified between 1 and 3 days ago", "find /etc -type f -mtime +1 -mtime -3"},
    {"Find files named \"*.tmp\" in /tmp and run ls -l on each of them", "find /tmp -name '*.tmp' -exec ls -l '{}' +"},
    {"find all subdirectories of /usr/local", "find /usr/local -type d"},
    {"Find all the pdf files in Documents", "find Documents -name '*.pdf'"},
    {"Find all files under the current directory that don't have the .txt extension", "find . -not -name '*.txt'"},
    {"Find all hidden directories in the current directory tree", "find . -type d -name '.*'"},
    {"Find all files in the current folder that were changed today", "find . -type f -mtime -1"},
    {"find files bigger than 500k in the downloads folder", "find downloads -type f -size +500k"},
    {"find all files in /var/lib at most 3 levels down", "find /var/lib -maxdepth 3 -type f"},
    {"Find all files in /mnt/data that are smaller than 1k", "find /mnt/data -type f -size -1k"},
    {"List all files with the .md extension in docs recursively", "find docs -name '*.md'"},
    {"Find all files named \"index.html\" in /var/www and its subdirectories", "find /var/www -name index.html"},
    {"Find all json files in the current directory excluding the node_modules directory", "find . -name '*.json' -not -path '*/node_modules/*'"},
    {"Find all files on the system that are owned by user bob", "find / -type f -user bob"},
    {"find all files modified in the last week", "find . -type f -mtime -7"},
    {"find directories named test", "find . -type d -name test"},
    {"find all c++ source files", "find . -name '*.cpp'"},
};

// The same meaning comes in several wordings here, which is what a change to the phrase rules can
// easily upset. "null-separated" and "separated by null" both end in -print0, "on the system" and
// "on the whole system" both start at /, and "at depth 2" needs both limits, -mindepth 2 -maxdepth
// 2.
TEST(NlFind, WrittenAsPeopleWriteThem) {
  // Every row of this table expects a find command, so a phrase that stops being understood shows
  // up as a failure and cannot pass as an expected silence. Requests that should get no answer
  // belong in composed.
  for (const auto& row : as_written) {
    // Words for a kind of file have to become patterns on the way: "text files" gives '*.txt' and
    // "c++ source files" gives '*.cpp'. Folder names keep the case they were typed in, so "the
    // documents folder" starts at documents and "in Documents" at Documents.
    auto got = resolve(row.request);
    // Times are converted to the unit of the test used: "the last 2 hours" is 2 * 60 = 120, so
    // -mmin -120, and "the last week" is -mtime -7. "not been modified for 90 days" is -not -mtime
    // -90 and differs from -mtime +90: find drops the fraction of a day, so a file aged 90 days
    // and 5 hours counts as 90, which the first accepts and the second does not.
    EXPECT_EQ(got ? got->command : "", row.command) << row.request;
    // A row with a wrong command still gets here, so it can report two failures; the request is
    // added to both messages to show that they belong together.
    if (got) EXPECT_TRUE(parses_back(*got)) << row.request;
  }
}

}  // namespace
}  // namespace balgin_nl
