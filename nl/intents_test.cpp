/*
 * Holds two tables of requests, each with the exact command it must give or none, and runs them
 * through the resolver. The tests call resolve and not resolve_intent, so the tables also cover
 * requests that the rows of nl/intents.cpp do not answer, such as those that become pipelines. The
 * last test calls intent_claims and pipeline_claims directly on the same requests to see that no
 * two rows compete. The tests share only these constant tables, so they can run in any order.
 */
#include "nl/intents.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "nl/pipeline.hpp"
#include "nl/resolve.hpp"
#include "nl/test_support.hpp"

namespace balgin_nl {
namespace {

struct Row {
  std::string_view request;
  // Compared as a whole string, so blanks, quotes, pipes and the order of options all count: "sort
  // numbers.txt numerically" has to give exactly "sort -n numbers.txt".
  std::string_view command;  // empty: no answer
};

// Everyday requests and their neighbours from the commands' manuals.
constexpr Row intents[] = {
    {"show my user id", "id -u"},
    {"what is my uid", "id -u"},
    {"print my numeric user id", "id -u"},
    {"show my groups", "id -Gn"},
    {"which groups am i in", "id -Gn"},
    {"the manual for tar", "man tar"},
    {"open the man page for rsync", "man rsync"},
    {"man ls", "man ls"},
    {"how do i use grep", "man grep"},
    {"tar manual", "man tar"},
    {"what does tar do", "whatis tar"},
    {"commands related to compress", "apropos compress"},
    {"the manual for the", ""},
    {"the manual for -rf", ""},
    {"what is my ip address", "hostname -I"},
    {"show my ip", "hostname -I"},
    {"show network interfaces", "ip addr"},
    {"show my mac address", "ip addr"},
    {"the routing table", "ip route"},
    {"show the default gateway", "ip route"},
    {"show open network ports", "ss -ltnp"},
    {"show active network connections", "ss -tun"},
    {"show the dns servers", "cat /etc/resolv.conf"},
    {"what is my public ip", ""},
    {"sort names.txt", "sort names.txt"},
    {"sort names.txt alphabetically", "sort names.txt"},
    {"reverse sort names.txt", "sort -r names.txt"},
    {"sort names.txt in reverse order", "sort -r names.txt"},
    {"sort numbers.txt numerically", "sort -n numbers.txt"},
    {"sort names", ""},
    {"show notes.txt backwards", "tac notes.txt"},
    {"sha256 checksum of image.iso", "sha256sum image.iso"},
    {"md5 of image.iso", "md5sum image.iso"},
    {"hex dump of a.out", "xxd a.out"},
    {"show notes.txt with line numbers", "cat -n notes.txt"},
    {"details of notes.txt", "stat notes.txt"},
    {"which files contain the text main", "grep -rl main ."},
    {"how long has the machine been running", "uptime"},
    {"uptime", "uptime"},
    {"show system info", "uname -a"},
    {"show system information", ""},  // "information" holds "format"
    {"what shell am i using", "printenv SHELL"},
    {"terminal size", "stty size"},
    {"which tty am i on", "tty"},
    {"show my tty", "tty"},
    {"show the last logins", "last"},
    {"what week number is it", "date +%V"},
    {"what time zone am i in", "date +%Z"},
    {"the date in rfc 2822", "date -R"},
    {"the date in iso 8601", "date -I"},
    {"the date as yyyy-mm-dd", "date -I"},
    {"the date in ISO format", ""},  // "format" is a refusal word
    {"show block devices", "lsblk"},
    {"list disk partitions", "lsblk"},
    {"show mounted filesystems", "findmnt"},
    {"list usb devices", "lsusb"},
    {"list pci devices", "lspci"},
    {"show inode usage", "df -i"},
    {"show swap usage", "swapon --show"},
    {"list running services", "systemctl list-units --type=service --state=running"},
    {"list installed packages", "dpkg -l"},
    {"show memory usage", "free -h"},
    {"kernel version", "uname -r"},
    {"who is logged in", "who"},
    {"show the hostname", "hostname"},
    {"how many cpus do i have", "nproc"},
    {"show cpu info", "lscpu"},
    {"show my user id and group id", "id"},
    {"what's my username", "whoami"},
    {"show the network routes", "ip route"},
    {"help with tar", "man tar"},
    {"sort the file list.txt", "sort list.txt"},
    {"how much swap is used", "swapon --show"},
    {"what dns server am i using", "cat /etc/resolv.conf"},
    {"list the services that are running", "systemctl list-units --type=service --state=running"},
    {"list network interfaces and their addresses", "ip addr"},
    {"show the routes to my cat", ""},
};

// Some requests in the table differ by little and mark where an answer stops. "sort names.txt" has
// one but "sort names" does not, because a {file} hole wants a word that looks like a file, has a
// slash or is quoted. "show the network routes" gives ip route, while "show the routes to my cat"
// gives nothing. A change to a phrase or a word list can shift either side, so both kinds belong
// here.
TEST(NlIntents, Table) {
  // EXPECT does not end the test, so one run reports each request that fails. The request is
  // printed because the whole table shares the same assertions.
  for (const auto& row : intents) {
    auto got = resolve(row.request);
    // A missing answer is turned into "" and so equals the empty command of a row that expects
    // none. A request that should get no answer but is given a command fails here as well.
    EXPECT_EQ(got ? got->command : "", row.command) << row.request;
    // Only an answer can be checked this way, since dereferencing an empty optional is undefined
    // behaviour.
    if (got) EXPECT_TRUE(parses_back(*got)) << row.request;
  }
}

// In "the manual for tar" the phrase "manual for {prog}" fails at word 0, as a leading article is
// not passed over, and matches words 1 to 3 with "tar" in the hole. The explanation is the row's
// description, a colon, the words read, an arrow and the command. "the" is absent from the words
// read because it lay outside the match and was only accepted as a shared word.
TEST(NlIntents, ExplanationSaysWhatWasReadAndTheCommand) {
  auto got = resolve("the manual for tar");
  // ASSERT leaves the test at once, which is needed because the next line reads through `got`.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->explanation, "open the manual: manual for tar \u2192 man tar");
}

TEST(NlIntents, NoRequestWithARefusalWordIsAnswered) {
  // Rows with an empty command are skipped: they get no answer as they stand, so a refusal there
  // would prove nothing. The requests in `as_written` are not put through this test.
  for (const auto& row : intents)
    if (!row.command.empty()) EXPECT_TRUE(refused_with_any_refusal_word(row.request));
}

// Requests written the way people write them, checked once by hand and kept as they are.
constexpr Row as_written[] = {
    {"Find all files with permission 600 under ~/.ssh", ""},
    {"Find all .txt files and replace foo with bar in them", ""},
    {"Find all files in the current directory and compress them with gzip", ""},
    {"Print the total size of all .log files", ""},
    {"Find the most recently modified file in the current directory tree", ""},
    {"Print the second column of data.csv", ""},
    {"Replace all occurrences of foo with bar in file.txt", ""},
    {"Print lines 10 to 20 of file.txt", ""},
    {"Show the disk usage of each subdirectory sorted by size", "du -h -d 1 . | sort -rh"},
    {"Make all .sh files executable", ""},
    {"Print the file names with their sizes in a tree", ""},
    {"Find all files and sort them by modification time", ""},
    {"Show differences between two directories", ""},
    {"Convert all .png files to .jpg", ""},
    {"Print the number of lines in each .c file", ""},
    {"Set the variable FOO to bar", ""},
    {"Print the PID of the current shell", ""},
    {"Show the full path of the current directory with symlinks resolved", ""},
    {"list files in /tmp in long format with human readable sizes", ""},
    {"search recursively for \"password\" in /etc", "grep -rn password /etc"},
    {"find lines containing error in syslog.txt", "grep -n error syslog.txt"},
    {"count lines containing warning in app.log", "grep -c warning app.log"},
    {"count the words in essay.txt", "wc -w essay.txt"},
    {"print the first line of data.csv", "head -n 1 data.csv"},
    {"show the last line of data.csv", "tail -n 1 data.csv"},
    {"show the size of the downloads folder", "du -sh downloads"},
    {"show free disk space in human readable form", "df -h"},
    {"list all processes", "ps aux"},
    {"show the top 5 processes by cpu usage", ""},
    {"show the git status", "git status"},
    {"show unstaged changes", "git diff"},
    {"extract backup.tar.bz2 into /tmp", "tar -xjf backup.tar.bz2 -C /tmp"},
    {"show hidden files in my home directory", ""},
    {"what is my uid", "id -u"},
    {"show me the man page for ssh", "man ssh"},
    {"print the date", "date"},
    {"what is the default gateway", "ip route"},
    {"what is the IP address of this machine", "hostname -I"},
    {"which ports are listening", "ss -ltnp"},
    {"what is the system load", "uptime"},
    {"print the contents of README.md", "cat README.md"},
    {"sort names.txt in reverse order", "sort -r names.txt"},
    {"sort numbers.txt numerically", "sort -n numbers.txt"},
    {"show the duplicate lines in names.txt", "sort names.txt | uniq -d"},
    {"what are the most common words in essay.txt", "grep -oE '[[:alnum:]]+' essay.txt | sort | uniq -c"},
    {"show the 5 most recently modified files", "ls -t | head -n 5"},
    {"count how many files are in the current folder", "ls | wc -l"},
    {"how many directories are in /etc", "find /etc -mindepth 1 -type d | wc -l"},
    {"is python running", "ps aux | grep -i python"},
    {"Search the home directory tree for files named \"notes.md\"", ""},
    {"Find all .c files in src and show them in ls -l format", ""},
    {"Count the number of files in the current directory", "ls | wc -l"},
    {"Count all .js files under src", "find src -name '*.js' | wc -l"},
    {"List the 5 largest files in the current directory", "ls -S | head -n 5"},
    {"Show the 10 biggest files and folders under /var recursively", ""},
    {"Sort the file names.txt and print only unique lines", "sort names.txt | uniq"},
    {"Show the lines that appear more than once in list.txt", "sort list.txt | uniq -d"},
    {"Count how many times each word occurs in essay.txt", "grep -oE '[[:alnum:]]+' essay.txt | sort | uniq -c"},
    {"Check if the process nginx is running", "ps aux | grep -i nginx"},
    {"show the 3 newest files in the downloads directory", "ls -t downloads | head -n 3"},
    {"Print my user ID", "id -u"},
    {"Show today's date in ISO 8601 format", ""},
    {"Open the manual page of rsync", "man rsync"},
    {"Show my IP address", "hostname -I"},
    {"Show the routing table", "ip route"},
    {"Sort the lines of data.txt", "sort data.txt"},
    {"Which files in the current directory contain the word main", "grep -rl main ."},
    {"Show all listening ports", "ss -ltnp"},
    {"How long has the system been up", "uptime"},
    {"What kernel version am I running", "uname -r"},
    {"How much RAM is free", "free -h"},
    {"How much space is left on the disk", "df -h"},
    {"Which user am I logged in as", "whoami"},
    {"What directory am I in", "pwd"},
    {"Show the calendar for this month", "cal"},
    {"What is today's date", "date"},
    {"show the git log", "git log"},
    {"What branch am I on", "git branch --show-current"},
    {"list all files including hidden ones", "ls -la"},
    {"show the first 5 lines of server.log", "head -n 5 server.log"},
    {"show the last 20 lines of error.log", "tail -n 20 error.log"},
    {"follow the log file app.log", "tail -f app.log"},
    {"how many lines are in data.csv", "wc -l data.csv"},
    {"search for \"TODO\" in all python files", "grep -rn '--include=*.py' TODO ."},
    {"extract archive.tar.gz", "tar -xzf archive.tar.gz"},
    {"create a tar.gz archive of the src folder", "tar -czf src.tar.gz src"},
    {"rename old.txt to new.txt", "mv old.txt new.txt"},
    {"make a new directory called projects", "mkdir projects"},
    {"create an empty file called notes.txt", "touch notes.txt"},
    {"how big is the node_modules folder", "du -sh node_modules"},
    {"ping google.com", "ping -c 4 google.com"},
    {"download https://example.com/file.zip", "wget https://example.com/file.zip"},
    {"where is python3 installed", "which python3"},
    {"show the PATH variable", "printenv PATH"},
    {"how many cores does this machine have", "nproc"},
    {"who is logged in", "who"},
    {"show CPU information", ""},
    {"list files sorted by size", "ls -lS"},
    {"list files sorted by modification time", "ls -lt"},
    {"show processes sorted by memory usage", "ps aux --sort=-%mem"},
    {"compare a.txt and b.txt", "diff a.txt b.txt"},
    {"what kind of file is photo.jpg", "file photo.jpg"},
    {"show the last 3 commits", "git log -n 3"},
    {"how do I use the find command", "man find"},
    {"what's my hostname", "hostname"},
    {"list the disks", "lsblk"},
    {"show what is mounted", "findmnt"},
    {"show network interfaces", "ip addr"},
    {"list installed packages", "dpkg -l"},
    {"what architecture is this machine", "uname -m"},
    {"show the unix timestamp", "date +%s"},
    {"what time is it in UTC", "date -u"},
    {"show all environment variables", "printenv"},
    {"show the contents of the src directory", "ls src"},
    {"go to the parent directory", "cd .."},
};

// The wording here is looser, so much depends on the words left over. In "what is the IP address
// of this machine" the phrases "my ip address" and "my ip" find nothing, "ip address" matches
// words 3 and 4, and the rest are shared words, so the answer is hostname -I. In "list the disks"
// the article between the two words of "list disks" is passed over, which gives lsblk.
TEST(NlIntents, WrittenAsPeopleWriteThem) {
  for (const auto& row : as_written) {
    auto got = resolve(row.request);
    // An empty command is as firm an expectation as a full one: if a new phrase or an added shared
    // word starts to answer such a request, the test fails here.
    EXPECT_EQ(got ? got->command : "", row.command) << row.request;
    if (got) EXPECT_TRUE(parses_back(*got)) << row.request;
  }
}

// No request is claimed by two rows, whether of this table or of the pipelines'.
TEST(NlIntents, NoRequestClaimedByTwoRows) {
  // The sum may be 0, because a request need not fit a row in either table. With a sum of 1 from
  // this table, the order of its rows cannot matter for that request, since resolve_intent returns
  // the first row that fits and there is no second. Requests that expect no answer are counted
  // too. The literal is unsigned because intent_claims returns std::size_t.
  for (const auto& row : intents)
    EXPECT_LE(intent_claims(row.request) + pipeline_claims(row.request), 1u) << row.request;
  // Longer requests can easily hold a phrase of one row while meaning another. "Sort the file
  // names.txt and print only unique lines" contains "sort file {file}", yet its command is a
  // pipeline, so the plain sort row has to turn it down over leftover words such as "unique".
  for (const auto& row : as_written)
    EXPECT_LE(intent_claims(row.request) + pipeline_claims(row.request), 1u) << row.request;
}

}  // namespace
}  // namespace balgin_nl
