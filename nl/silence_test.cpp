/*
 * Pins the exact text silence() gives for a table of requests, then reuses the same table to hold
 * that text to what resolve() does. The first test compares whole lines; the second feeds what
 * follows "try: " back into resolve(), so a changed rule that stops answering a suggestion fails
 * here. The last test stands apart from the table and passes in a raw escape sequence.
 */
#include "nl/silence.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "nl/resolve.hpp"

namespace balgin_nl {
namespace {

struct Row {
  std::string_view request;
  std::string_view line;
};

// Rows also pin the order of checks in silence(): "sort names.txt and remove duplicates" holds a
// topic word and a file name, yet the refusal wins. The long row has 4 + 29 * 2 = 62 words, over
// the limit of 60, so its "find" is not reached. A new row must be a request resolve() leaves
// unanswered.
constexpr Row rows[] = {
    {"delete all the .tmp files",
     "balgin: I don't propose commands that delete; try: list the .tmp files"},
    {"rm notes.txt", "balgin: I don't propose commands that delete; try: list the .tmp files"},
    {"sort names.txt and remove duplicates",
     "balgin: I don't propose commands that delete; try: list the .tmp files"},
    {"overwrite notes.txt",
     "balgin: I don't propose commands that overwrite files; try: show notes.txt"},
    {"kill firefox", "balgin: I don't propose commands that stop processes; try: is firefox running"},
    {"reboot now", "balgin: I don't propose commands that shut down or restart; try: uptime"},
    {"sudo apt upgrade", "balgin: I don't propose commands that run as root; try: show my user id"},
    {"chmod +x run.sh",
     "balgin: I don't change modes or owners; try: find files with permissions 644"},
    {"the date in ISO format",
     "balgin: I leave requests that say \"format\" alone; try: the date in iso 8601"},
    {"find files I edited on a tuesday",
     "balgin: I read a search for files, not all of it; try: find .log files in /var"},
    {"rank my photos by beauty",
     "balgin: couldn't map that to a command yet; try: find python files in src"},
    {"the most popular thing", "balgin: I couldn't tell what to count or rank; try: the 10 largest files"},
    {"is the cpu hot", "balgin: I couldn't map that to a process command; try: is nginx running"},
    {"is the internet down",
     "balgin: I couldn't map that to a network command; try: what is my ip address"},
    {"which branch did I merge last week",
     "balgin: I couldn't map that to a git command; try: show the last 5 commits"},
    {"rename photos by date",
     "balgin: I couldn't map that to a file command; try: copy notes.txt to backup"},
    {"notes.txt", "balgin: I couldn't tell what to do with notes.txt; try: show notes.txt"},
    {"make me a sandwich", "balgin: couldn't map that to a command yet; try: find python files in src"},
    {"   ", "balgin: type a request in plain words; try: find python files in src"},
    {"find files named x and y and z and w and q and r and s and t and u and v and a and b and c "
     "and d and e and f and g and h and i and j and k and l and m and n and o and p and x and y "
     "and z and w",
     "balgin: that is longer than a request I can read; try: find python files in src"},
};

TEST(NlSilence, SaysWhatWasUnderstoodAndWhatWorks) {
  for (const auto& row : rows) EXPECT_EQ(silence(row.request), row.line) << row.request;
}

// Every line is one line, and every request it suggests after "try:" is itself answered.
TEST(NlSilence, SuggestionsAreAnswered) {
  for (const auto& row : rows) {
    auto line = silence(row.request);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The tightest case is a repeated file name: 52 fixed characters plus twice the 14 allowed
    // make exactly 80.
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_FALSE(resolve(row.request)) << row.request;
    auto tried = line.substr(line.find("try: ") + 5);
    // A view into `tried`, which has to stay a named string while the loop runs.
    std::string_view rest = tried;
    while (!rest.empty()) {
      // Suggestions separated by ", " are tried one by one; without a comma the whole rest is one
      // request.
      auto comma = rest.find(", ");
      std::string suggestion(rest.substr(0, comma));
      EXPECT_TRUE(resolve(suggestion)) << suggestion;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 2);
    }
  }
}

// A name from the request is only repeated when it is plain text: no control characters reach
// the terminal through the line.
TEST(NlSilence, NoControlCharactersRepeated) {
  // This name is 13 bytes, within the limit of 14, so length alone does not keep it out; the
  // escape byte 0x1b fails the `c > 0x20` test.
  auto line = silence("\x1b[31mevil.txt");
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace balgin_nl
