#include "nl/resolve.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "nl/json.hpp"
#include "nl/test_support.hpp"

namespace balgin_nl {

void PrintTo(const Resolution& r, std::ostream* os) {
  *os << "{program: " << r.program << ", args: [";
  for (const auto& a : r.args) *os << "<" << a << ">";
  *os << "], command: <" << r.command << ">, explanation: " << r.explanation << "}";
}

namespace {

struct Row {
  std::string_view request;
  std::optional<Resolution> expected;
};

Resolution r(std::string program, std::vector<std::string> args, std::string command,
             std::string explanation) {
  return {std::move(program), std::move(args), std::move(command), std::move(explanation)};
}

const Resolution pwd = r("pwd", {}, "pwd", "print the current directory");
const Resolution whoami = r("whoami", {}, "whoami", "show the current user");
const Resolution date = r("date", {}, "date", "show the date and time");
const Resolution clear = r("clear", {}, "clear", "clear the screen");
const Resolution df = r("df", {"-h"}, "df -h", "show disk usage");
const Resolution ps = r("ps", {"aux"}, "ps aux", "list running processes");
const Resolution git = r("git", {"status"}, "git status", "show git working-tree status");
const Resolution cd_home = r("cd", {}, "cd", "go to the home directory");
const Resolution ls = r("ls", {}, "ls", "list directory contents");
const Resolution ls_la = r("ls", {"-la"}, "ls -la", "list directory contents");

Resolution mkdir(std::string name, std::string command) {
  return r("mkdir", {std::move(name)}, std::move(command), "make a directory");
}
Resolution cd(std::string target, std::string command) {
  return r("cd", {std::move(target)}, std::move(command), "change directory");
}
Resolution cat(std::string name, std::string command) {
  return r("cat", {std::move(name)}, std::move(command), "show a file's contents");
}
Resolution ls_in(std::vector<std::string> args, std::string command) {
  return r("ls", std::move(args), std::move(command), "list directory contents");
}

constexpr std::nullopt_t none = std::nullopt;

// Every row with a result is also parsed back by the shell in the round-trip test below.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Blank input.
      {"", none},
      {" \t ", none},
      {"\u3000\u00A0", none},
      // Where am I.
      {"where am I?", pwd},
      {"print working directory", pwd},
      {"  PWD  ", pwd},
      {"Pwd", pwd},
      {"\u2003pwd\n", pwd},
      {"pwd please", none},
      {"ＰＷＤ", none},  // full-width letters are not the word
      // Who am I.
      {"current user", whoami},
      {"Who am I", whoami},
      {"WHOAMI", whoami},
      // Date and time.
      {"What is the time?", date},
      {"current time", date},
      {"today's date", date},
      {"Date", date},
      // Clear.
      {"clear the screen", clear},
      {"CLS", clear},
      {"clear", clear},
      // Fixed commands with arguments.
      {"how much disk space is left", df},
      {"what's running", ps},
      {"what changed?", git},
      {"git status", git},
      // Make a directory.
      {"make a folder called Projects", mkdir("Projects", "mkdir Projects")},
      {"new dir foo", mkdir("foo", "mkdir foo")},
      {"Create a directory named \"My Projects\"", mkdir("My Projects", "mkdir 'My Projects'")},
      // Several words with a path among them are not one name; quoted, the text is the name.
      {"make a folder called x;/bin/rm -rf ~", none},
      {"make a folder called \"x;/bin/rm -rf ~\"",
       mkdir("x;/bin/rm -rf ~", "mkdir 'x;/bin/rm -rf ~'")},
      {"create a new folder", none},
      {"make a directory", none},
      // No name to make, so the request is read as a change of directory.
      {"open the new folder.", cd("new", "cd new")},
      // Change directory.
      {"go home", cd_home},
      {"go to $HOME", cd_home},
      {"go to home directory", cd_home},
      {"cd ~", cd_home},
      {"go to the docs folder.", cd("docs", "cd docs")},
      {"go to 'My Docs'", cd("My Docs", "cd 'My Docs'")},
      {"cd Old Photos", cd("Old Photos", "cd 'Old Photos'")},
      {"cd My Docs", cd("Docs", "cd Docs")},
      {"cd \"..\"", cd("..", "cd ..")},
      {"cd ..", none},
      {"go to bob's folder", cd("bob's", "cd 'bob'\\''s'")},
      {"go to `id` && id", cd("`id` && id", "cd '`id` && id'")},
      {"switch to src|wc > out", cd("src|wc > out", "cd 'src|wc > out'")},
      {"go to confirm", cd("confirm", "cd confirm")},  // " rm " only as a whole word
      {"open the folder src", cd("src", "cd src")},
      // Going up names no place called "up one".
      {"go up one directory", r("cd", {".."}, "cd ..", "go to the parent directory")},
      {"go up", r("cd", {".."}, "cd ..", "go to the parent directory")},
      {"go to the parent folder", r("cd", {".."}, "cd ..", "go to the parent directory")},
      // Show a file.
      {"show me the file notes.txt", cat("notes.txt", "cat notes.txt")},
      {"cat README.md", cat("README.md", "cat README.md")},
      {"read the file \"a b.txt\"", cat("a b.txt", "cat 'a b.txt'")},
      {"print the file $PATH", cat("$PATH", "cat '$PATH'")},
      // "open the" is also a change-directory marker; naming a file after it shows the file.
      {"open the file notes.txt", cat("notes.txt", "cat notes.txt")},
      {"Open The File\tnotes.txt", cat("notes.txt", "cat notes.txt")},
      {"open the file\u3000notes.txt", cat("notes.txt", "cat notes.txt")},
      {"open the files folder", cd("files", "cd files")},
      // List.
      {"show hidden files", ls_la},
      {"list everything in ~", ls_la},
      {"ls", ls},
      {"LS", ls},
      {"list files in src", ls_in({"src"}, "ls src")},
      {"list all files in Old Photos", ls_in({"-la", "Old Photos"}, "ls -la 'Old Photos'")},
      {"what is in my documents folder", ls_in({"documents"}, "ls documents")},
      {"show files in İstanbul", ls_in({"İstanbul"}, "ls 'İstanbul'")},
      {"GO TO Ⱥ Docs", cd("Ⱥ Docs", "cd 'Ⱥ Docs'")},
      {"please \u212Aat cat ⱯȺ.TXT", none},  // "kat" is left over
      {"İİ ⱯⱯ GO TO Ⱥ Docs", none},          // so are the words before the marker
      {"GO TO İstanbul", cd("İstanbul", "cd 'İstanbul'")},
      // Rule order: the earlier rule wins.
      {"list files in the current directory", pwd},
      {"list processes", ps},
      // Right or silent: a rule whose phrase matches still stays silent while a word of the
      // request is none of its own, and a later rule may account for the whole request.
      {"show changes in the current folder", git},
      {"what's the time in the git status", none},
      {"Add group write permission to all files in the current directory", none},
      {"Add cron lists from file1 and file2 to the list of cron jobs", none},
      {"where am I going wrong", none},
      // The fixed rule for free space leaves "playlist" unread; a later rule reads all of it.
      {"how much disk space does my playlist use",
       r("du", {"-sh", "playlist"}, "du -sh playlist",
         "show how much space a path takes: my playlist \u2192 playlist")},
      {"list my playlists", none},
      {"go to src and list files", none},
      {"abcd efg", none},
      {"go to \"src and docs\"", cd("src and docs", "cd 'src and docs'")},
      {"go to \"src\" and list files", none},
      {"cat notes.txt please", cat("notes.txt", "cat notes.txt")},
      {"list files in src sorted by size",
       r("ls", {"-lS", "src"}, "ls -lS src",
         "list directory contents: by size \u2192 -S, in src \u2192 src")},
      {"list the contents of notes.txt", none},
      {"list files in v1.2", ls_in({"v1.2"}, "ls v1.2")},
      {"could you please show me the current directory?", pwd},
      {"what is my current working directory", pwd},
      {"show all running processes", ps},
      {"are there any changes in the repo?", git},
      {"clear the terminal window", clear},
      // Refusals, also inside longer words and after lower-casing.
      {"rm notes.txt", none},
      {"rm", none},
      {"please rm", none},
      {"delete the docs folder", none},
      {"Remove notes.txt", none},
      {"ERASE everything", none},
      {"destroy it", none},
      {"format the disk", none},
      {"wipe the screen", none},
      {"shutdown", none},
      {"reboot now", none},
      {"overwrite notes.txt", none},
      {"sudo ls", none},
      {"chmod the file", none},
      {"chown src", none},
      {"show file information", none},
      {"list my skills", none},
      {"list files in eraser", none},
      {"go to \u212Aill", none},  // the Kelvin sign lower-cases to k
      {"make a folder called $(reboot)", none},
      // A program sees its words only up to a NUL, so no word may hold one.
      {std::string_view("list files in q\0p", 17), none},
      {std::string_view("go to src\0x", 11), none},
      // Nothing maps.
      {"hello there", none},
      {"cd", none},
  };
  return table;
}

TEST(NlResolve, Table) {
  for (const auto& row : rows()) {
    EXPECT_EQ(resolve(row.request), row.expected) << row.request;
  }
}

TEST(NlResolve, CommandParsesBackIntoProgramAndArgs) {
  for (const auto& row : rows()) {
    if (row.expected) {
      EXPECT_TRUE(parses_back(*row.expected)) << row.request;
    }
    if (auto res = resolve(row.request)) {
      EXPECT_TRUE(parses_back(*res)) << row.request;
    }
  }
}

// Objects built from every short run of shell syntax, after each kind of marker.
TEST(NlResolve, NoObjectTurnsIntoShellSyntax) {
  const std::string_view markers[] = {"go to ", "cat ", "make a folder called ",
                                      "list all files in "};
  const std::string_view pieces[] = {";", "|",  "&",  ">", "<", "'",      "\"", "\\",
                                     " ", "ab", "$x", "`", "#", "\u00A0", "İ",  "\n"};
  const std::size_t n = std::size(pieces);
  for (auto marker : markers) {
    for (std::size_t combo = 0; combo < n * n * n; ++combo) {
      std::string request(marker);
      for (std::size_t k = 0, c = combo; k < 3; ++k, c /= n) request += pieces[c % n];
      if (auto res = resolve(request)) {
        ASSERT_TRUE(parses_back(*res)) << request;
      }
    }
  }
}

TEST(NlResolve, BuildersRenderEachWordForTheShell) {
  EXPECT_EQ(render("ls", {}), "ls");
  EXPECT_EQ(render("ls", {"-la", "a b", ""}), "ls -la 'a b' ''");
  EXPECT_EQ(res_arg("cd", "a;b", "x"), r("cd", {"a;b"}, "cd 'a;b'", "x"));
  EXPECT_EQ(res("ls", {"-la"}, "x"), r("ls", {"-la"}, "ls -la", "x"));
  EXPECT_EQ(res_prog("git", {"status"}, "git status", "x"),
            r("git", {"status"}, "git status", "x"));
}

TEST(NlResolve, JsonHasFourKeysInOrderOrNull) {
  EXPECT_EQ(to_json(resolve("how much disk space is left")).dump(),
            R"({"program":"df","args":["-h"],"command":"df -h","explanation":"show disk usage"})");
  EXPECT_EQ(
      to_json(resolve("pwd")).dump(),
      R"({"program":"pwd","args":[],"command":"pwd","explanation":"print the current directory"})");
  EXPECT_EQ(to_json(resolve("rm -rf /")).dump(), "null");
  EXPECT_EQ(to_json(std::nullopt), nullptr);
}

// A pasted page is not a request: past the word limit nothing is read, so nothing is held up.
TEST(NlResolve, RequestsPastTheWordLimitGetNothing) {
  std::string request = "find files";
  for (std::size_t i = 0; i < max_request_words; ++i) request += " named x";
  EXPECT_TRUE(too_long(request));
  EXPECT_FALSE(resolve(request));
  EXPECT_FALSE(too_long("find files named x"));
  EXPECT_TRUE(resolve("find files named x"));
}

}  // namespace
}  // namespace balgin_nl
