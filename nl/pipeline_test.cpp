/*
 * Feeds everyday English requests through the whole of resolve(), not just the pipeline table, so
 * refusal words, fixed rules and the later rules all have a say in the result. One constexpr table
 * of requests and expected command text drives each test, and a row added there is checked by them
 * all. The tests compare the exact command, split it into stages to match them against the
 * explanation, count the claims on a request, and check refusal words. They share no mutable
 * state, so their order does not matter.
 */
#include "nl/pipeline.hpp"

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

// A row with an empty command must be turned down by every rule resolve() tries, not only by the
// pipeline table. Commands are compared as exact text, so spacing and quoting count.
constexpr Row pipelines[] = {
    // Counting, in one folder or below it, as the request says.
    {"count the files in this folder", "ls | wc -l"},
    {"how many files are in this directory", "ls | wc -l"},
    {"count files in src", "ls src | wc -l"},
    {"count files recursively", "find . -type f | wc -l"},
    {"count all files under src", "find src -type f | wc -l"},
    {"how many files are there in the current directory and its subdirectories",
     "find . -type f | wc -l"},
    {"count the directories", "find . -mindepth 1 -type d | wc -l"},
    {"how many python files are there", "find . -name '*.py' | wc -l"},
    {"count the log files in /var/log", "find /var/log -name '*.log' | wc -l"},
    {"find all .c files and count them", "find . -name '*.c' | wc -l"},
    {"how many processes are running", "ps -e --no-headers | wc -l"},
    {"how many users are logged in", "who | wc -l"},
    {"count the number of files in each directory", ""},
    // The N largest, newest, smallest, oldest.
    {"the 10 largest files", "ls -S | head -n 10"},
    {"show the 5 biggest files in src", "ls -S src | head -n 5"},
    {"what is the largest file", "ls -S | head -n 1"},
    {"the 20 largest files recursively", "du -ah . | sort -rh | head -n 20"},
    {"largest folders in /var", "du -h -d 1 /var | sort -rh | head -n 10"},
    {"the 3 most recently modified files", "ls -t | head -n 3"},
    {"top 5 newest files in Downloads", "ls -t Downloads | head -n 5"},
    {"the 5 oldest files", "ls -tr | head -n 5"},
    {"the 4 smallest files", "ls -Sr | head -n 4"},
    {"Show the disk usage of each subdirectory sorted by size", "du -h -d 1 . | sort -rh"},
    {"the size of each folder in /var, largest first", "du -h -d 1 /var | sort -rh"},
    {"show me the newest files", "ls -lt"},
    {"show the largest files first", "ls -lS"},
    // Unique, repeated and counted lines and words.
    {"unique lines in names.txt", "sort names.txt | uniq"},
    {"sort names.txt and dedupe", "sort names.txt | uniq"},
    {"count unique lines in names.txt", "sort names.txt | uniq | wc -l"},
    {"duplicate lines in names.txt", "sort names.txt | uniq -d"},
    {"how many times each line occurs in access.log", "sort access.log | uniq -c | sort -rn"},
    {"how many times each word occurs in notes.txt",
     "grep -oE '[[:alnum:]]+' notes.txt | sort | uniq -c"},
    {"word frequency in essay.md", "grep -oE '[[:alnum:]]+' essay.md | sort | uniq -c"},
    {"unique lines", ""},
    {"sort names.txt and remove duplicates", ""},  // a refusal word, even where it deletes nothing
    // A search within a listing.
    {"is nginx running", "ps aux | grep -i nginx"},
    {"find processes named python", "ps aux | grep -i python"},
    {"installed packages matching ssl", "dpkg -l | grep -i ssl"},
    {"environment variables containing PATH", "env | grep -i PATH"},
    {"is it running", ""},
};

TEST(NlPipeline, Table) {
  for (const auto& row : pipelines) {
    auto got = resolve(row.request);
    // No answer compares as empty text, so one check covers both kinds of row.
    EXPECT_EQ(got ? got->command : "", row.command) << row.request;
    // EXPECT_EQ does not stop the test on a mismatch, so the optional is tested before it is
    // dereferenced.
    if (got) EXPECT_TRUE(parses_back(*got)) << row.request;
  }
}

// `program` and `args` are the first command; the explanation names every stage by its program.
TEST(NlPipeline, FirstCommandAndEveryStageExplained) {
  for (const auto& row : pipelines) {
    auto got = resolve(row.request);
    // Skips unanswered rows and single commands such as "ls -lt", which have no later stage.
    if (!got || got->command.find(" | ") == std::string::npos) continue;
    // The added blank makes the whole first word match: "ls" would not pass for "lsof".
    EXPECT_TRUE(got->command.starts_with(got->program + " ")) << row.request;
    std::string_view line = got->command;
    std::size_t stages = 0;
    // "sort names.txt | uniq | wc -l" gives sort, uniq and wc, leaving stages at 3. The split is
    // purely textual, so a row whose quoted argument held " | " would be counted wrongly.
    while (true) {
      ++stages;
      // In a last stage without arguments, such as "uniq", find returns npos and substr takes the
      // rest.
      auto program = line.substr(0, line.find(' '));
      EXPECT_NE(got->explanation.find(std::string(program)), std::string::npos)
          << row.request << ": " << got->explanation;
      auto bar = line.find(" | ");
      if (bar == std::string_view::npos) break;
      line.remove_prefix(bar + 3);
    }
    EXPECT_TRUE(parses_back(*got, stages)) << row.request;
  }
}

// No request is claimed by two rows of the table, so the order of the rows decides nothing.
TEST(NlPipeline, NoRequestClaimedByTwoRows) {
  // Zero claims pass too, as rows that expect no answer need none.
  for (const auto& row : pipelines) EXPECT_LE(pipeline_claims(row.request), 1u) << row.request;
}

TEST(NlPipeline, NoRequestWithARefusalWordIsAnswered) {
  for (const auto& row : pipelines)
    if (!row.command.empty()) EXPECT_TRUE(refused_with_any_refusal_word(row.request));
}

}  // namespace
}  // namespace balgin_nl
