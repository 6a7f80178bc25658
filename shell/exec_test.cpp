#include "shell/exec.hpp"

#include "shell/capture.hpp"
#include "sys/fd.hpp"
#include "sys/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace balgin_shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A shell whose current directory is a fresh temporary directory.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/balgin-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = fs::canonical(tmpl);
    run("cd " + dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Result {
    std::expected<RunOutcome, ExecError> outcome;
    std::string output;
  };

  Result run(const std::string& line, bool assistant = false) {
    StringSink sink;
    auto r = sh_.run_or_plan(line, assistant, sink);
    return {std::move(r), std::move(sink.data)};
  }

  // Output of a line that must run to its end.
  std::string ran(const std::string& line) {
    auto r = run(line);
    EXPECT_TRUE(r.outcome.has_value()) << line << ": " << r.outcome.error().display();
    if (r.outcome) {
      EXPECT_TRUE(std::holds_alternative<Ran>(*r.outcome)) << line << " was planned";
    }
    return r.output;
  }

  std::string error_of(const std::string& line, bool assistant = false) {
    auto r = run(line, assistant);
    EXPECT_FALSE(r.outcome.has_value()) << line;
    return r.outcome ? "" : r.outcome.error().display();
  }

  Shell sh_ = Shell::with_policy(balgin_core::Policy::default_policy());
  fs::path dir_;
};

TEST_F(ShellTest, LinesAndTheirOutput) {
  struct Row {
    const char* line;
    const char* output;
    int status;
  };
  const Row rows[] = {
      {"", "", 0},
      {"   ", "", 0},
      {"echo hello world", "hello world\n", 0},
      {"echo -n a b", "a b", 0},
      {"echo -n -n x", "-n x", 0},
      {"echo", "\n", 0},
      {"echo a -n", "a -n\n", 0},
      {"echo '' x ''", " x \n", 0},
      {"echo 'a  b' \"c\"d", "a  b cd\n", 0},
      {"echo \\$HOME '~' \"*\"", "$HOME ~ *\n", 0},
      {"echo hi | cat", "hi\n", 0},
      {"printf 'a\\nb\\nc\\n' | wc -l | tr -d ' '", "3\n", 0},
      {"false && echo a || echo b", "b\n", 0},
      {"true || echo a; echo b", "b\n", 0},
      {"false; echo $?", "1\n", 0},
      {"false < /dev/null", "", 1},
      {"sh -c 'exit 7' < /dev/null", "", 7},
      {"sh -c 'kill -9 $$' < /dev/null", "Killed\n", 137},
      {"sh -c 'echo out; echo err >&2' < /dev/null", "out\nerr\n", 0},
      // Error output of any command shows, in the order it was written.
      {"sh -c 'echo err >&2; echo out' | cat", "err\nout\n", 0},
      {"sh -c 'echo first >&2' | cat | sh -c 'cat; echo last >&2'", "first\nlast\n", 0},
      {"sh -c 'echo e >&2; exit 3' > out.txt", "e\n", 3},
      {"true | sh -c 'exit 4'", "", 4},
      {"sh -c 'exit 4' | true", "", 0},
      {"echo a; echo b && echo c", "a\nb\nc\n", 0},
      {"echo -n x && false && echo never", "x", 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ran(r.line), r.output) << r.line;
    EXPECT_EQ(sh_.status(), r.status) << r.line;
  }
}

// $'...' quoting: one quoted word with its backslash escapes replaced; in double quotes it is
// only a dollar sign and quotes.
TEST_F(ShellTest, DollarSingleQuotes) {
  struct Row {
    const char* line;
    std::string output;
  };
  const Row rows[] = {
      {R"(printf '[%s]' $'a\nb')", "[a\nb]"},
      {R"(printf '[%s]' $'\t\a\b\f\r\v\e')", "[\t\a\b\f\r\v\x1b]"},
      {R"(printf '[%s]' $'\x41\x4a\x4Ag')", "[AJJg]"},
      {R"(printf '[%s]' $'\101\0610\7')", "[A10\x07]"},
      {R"(printf '[%s]' $'\u00e9\U0001F600\u41')", "[\xC3\xA9\xF0\x9F\x98\x80" "A]"},
      {R"(printf '[%s]' $'\cA\ca\c?\c\\')", "[\x01\x01\x7f\x1c]"},
      {R"(printf '[%s]' $'it\'s' $'\\' $'\"')", "[it's][\\][\"]"},
      {R"(printf '[%s]' $'a b' x$'c'y)", "[a b][xcy]"},
      {R"(printf '[%s]' $'' a)", "[][a]"},
      {R"(printf '[%s]' $'\q' $'\x')", "[\\q][\\x]"},
      // A NUL ends the text: a word cannot hold one.
      {R"(printf '[%s]' $'a\0b'c $'\x00z')", "[ac][]"},
      // Quoted: never split, never a pattern.
      {R"(printf '[%s]' $'*' $'a\tb')", "[*][a\tb]"},
      {R"(x=$'1 2'; printf '[%s]' "$x")", "[1 2]"},
      {R"(printf '[%s]' "$'x'" '$'"'"'y')", "[$'x'][$'y]"},
      {R"(printf '[%s]' ${u:-$'v w'})", "[v w]"},
      {R"(case $'\n' in $'\n') echo nl;; esac)", "nl\n"},
  };
  // Through a pipe: printf alone would be planned for a terminal.
  for (const auto& r : rows) EXPECT_EQ(ran(std::string(r.line) + " | cat"), r.output) << r.line;
  // Left open, the line is not finished.
  auto open = run("echo $'a\\'");
  ASSERT_FALSE(open.outcome);
  EXPECT_TRUE(std::get<ExecError::Parse>(open.outcome.error().value).incomplete);
}

TEST_F(ShellTest, BlankLineKeepsThePreviousStatus) {
  ran("false < /dev/null");
  auto r = run("");
  ASSERT_TRUE(r.outcome);
  EXPECT_EQ(std::get<Ran>(*r.outcome).status, 1);
}

TEST_F(ShellTest, SingleExternalCommandsArePlanned) {
  struct Row {
    const char* line;
    bool planned;
  };
  const Row rows[] = {
      {"vim notes.txt", true},   {"top", true},         {"ls -l", true}, {"A=1 ls", true},
      {"ls > files.txt", false}, {"ls | wc -l", false}, {"ls &", false}, {"ls; pwd", false},
      {"cd /", false},           {"echo x", false},     {"A=1", false},  {"Echo x", true},
  };
  for (const auto& r : rows) {
    auto res = run(r.line);
    ASSERT_TRUE(res.outcome) << r.line << ": " << res.outcome.error().display();
    EXPECT_EQ(std::holds_alternative<Plan>(*res.outcome), r.planned) << r.line;
  }
  EXPECT_TRUE(fs::exists(dir_ / "files.txt"));
}

TEST_F(ShellTest, PlanCarriesEnvironmentAndDirectory) {
  ran("export A=shell");
  ran("export B=2");
  auto r = run("A=1 C=3 A=2 env -i x");
  ASSERT_TRUE(r.outcome);
  const auto& plan = std::get<Plan>(*r.outcome);
  EXPECT_EQ(plan.program, "env");
  EXPECT_EQ(plan.args, (std::vector<std::string>{"-i", "x"}));
  EXPECT_EQ(plan.cwd, dir_.string());
  auto shell_env = sh_.env_pairs();
  ASSERT_EQ(plan.env.size(), shell_env.size() + 3);
  EXPECT_TRUE(std::equal(shell_env.begin(), shell_env.end(), plan.env.begin()));
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(plan.env[shell_env.size()], (P{"A", "1"}));
  EXPECT_EQ(plan.env[shell_env.size() + 1], (P{"C", "3"}));
  EXPECT_EQ(plan.env[shell_env.size() + 2], (P{"A", "2"}));
  EXPECT_EQ(sh_.env_get("A"), "shell");
  EXPECT_TRUE(std::is_sorted(shell_env.begin(), shell_env.end()));
}

TEST_F(ShellTest, ChildrenGetTheShellsEnvironmentOnly) {
  ran("export ONLY_HERE=yes");
  ::setenv("ONLY_IN_PROCESS", "x", 1);
  EXPECT_EQ(ran("env | grep -c -e ONLY_HERE=yes -e ONLY_IN_PROCESS"), "1\n");
  EXPECT_EQ(ran("X=over env | grep '^X='"), "X=over\n");
  EXPECT_EQ(sh_.env_get("X"), std::nullopt);
  ::unsetenv("ONLY_IN_PROCESS");
}

TEST_F(ShellTest, ProgramsAreFoundAlongTheChildsPath) {
  fs::create_directory(dir_ / "bin");
  {
    std::ofstream f(dir_ / "bin" / "hello-balgin");
    f << "#!/bin/sh\necho found me\n";
  }
  fs::permissions(dir_ / "bin" / "hello-balgin", fs::perms::owner_all);
  EXPECT_EQ(ran("hello-balgin | cat"), "hello-balgin: command not found\n");
  EXPECT_EQ(sh_.status(), 0);  // the status of the pipeline's last command
  EXPECT_EQ(ran("PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin hello-balgin | cat"),
            "found me\n");
  EXPECT_EQ(ran("PATH=bin:/bin hello-balgin < /dev/null"), "found me\n");
  EXPECT_EQ(ran("./bin/hello-balgin | cat"), "found me\n");
  fs::permissions(dir_ / "bin" / "hello-balgin", fs::perms::owner_read);
  EXPECT_EQ(ran("./bin/hello-balgin | cat"), "./bin/hello-balgin: Permission denied\n");
  EXPECT_EQ(ran("./bin/hello-balgin < /dev/null; echo $?"), "./bin/hello-balgin: Permission denied\n126\n");
}

TEST_F(ShellTest, Cd) {
  fs::create_directories(dir_ / "a" / "b");
  fs::create_directory_symlink(dir_ / "a" / "b", dir_ / "link");
  { std::ofstream(dir_ / "file"); }
  EXPECT_EQ(ran("cd a/b; pwd"), (dir_ / "a" / "b").string() + "\n");
  EXPECT_EQ(ran("cd ../..; pwd"), dir_.string() + "\n");
  EXPECT_EQ(ran("cd link/.. && pwd"), dir_.string() + "\n");  // by the names, as typed
  ran("cd " + dir_.string());
  EXPECT_EQ(ran("cd nowhere"), "cd: can't cd to nowhere\n");
  EXPECT_EQ(sh_.status(), 2);
  EXPECT_EQ(ran("cd nowhere && pwd"), "cd: can't cd to nowhere\n");
  EXPECT_EQ(ran("cd nowhere || pwd"), "cd: can't cd to nowhere\n" + dir_.string() + "\n");
  EXPECT_EQ(ran("cd file"), "cd: can't cd to file\n");
  EXPECT_EQ(ran("cd a; cd -; cd -"), dir_.string() + "\n" + (dir_ / "a").string() + "\n");
  ran("cd " + dir_.string());
  EXPECT_EQ(sh_.cwd(), dir_.string());
  EXPECT_EQ(ran("cd a extra; pwd"), (dir_ / "a").string() + "\n");
  EXPECT_EQ(ran("ls | cat"), "b\n");  // children start in the shell's directory

  ran("export HOME=" + (dir_ / "a").string());
  EXPECT_EQ(ran("cd; pwd"), (dir_ / "a").string() + "\n");
  ran("unset HOME");
  EXPECT_EQ(ran("cd; pwd"), (dir_ / "a").string() + "\n");  // no HOME: cd alone stays
}

TEST_F(ShellTest, ExitStatuses) {
  struct Row {
    const char* line;
    int status;
  };
  const Row rows[] = {{"exit 3; echo later", 3}, {"exit 300", 44}, {"exit +7", 7},
                      {"exit", 9},                {"exit 1 2", 1},  {"exit 256", 0}};
  for (const auto& r : rows) {
    Shell sh = Shell::with_policy(balgin_core::Policy::default_policy());
    StringSink sink;
    ASSERT_TRUE(sh.run_or_plan("sh -c 'exit 9' < /dev/null", false, sink));
    auto out = sh.run_or_plan(r.line, false, sink);
    ASSERT_TRUE(out) << r.line;
    EXPECT_EQ(std::get<Ran>(*out).status, r.status) << r.line;
    EXPECT_TRUE(std::get<Ran>(*out).exited) << r.line;
    EXPECT_EQ(sink.data, "") << r.line;
  }
  // A number exit cannot take is an error that ends the line, not the shell.
  for (const char* line : {"exit abc", "exit -5", "exit ''", "exit 0x10"}) {
    Shell sh = Shell::with_policy(balgin_core::Policy::default_policy());
    StringSink sink;
    auto out = sh.run_or_plan(std::string(line) + "; echo later", false, sink);
    ASSERT_TRUE(out) << line;
    EXPECT_EQ(std::get<Ran>(*out).status, 2) << line;
    EXPECT_FALSE(sh.exited()) << line;
    EXPECT_TRUE(sink.data.starts_with("exit: Illegal number: ")) << sink.data;
  }
}

TEST_F(ShellTest, Variables) {
  // A variable set alone is the shell's own until it is exported.
  ran("A=1 B=two");
  EXPECT_EQ(sh_.env_get("A"), std::nullopt);
  EXPECT_EQ(ran("echo $A $B"), "1 two\n");
  ran("export A B C=3");
  EXPECT_EQ(sh_.env_get("A"), "1");
  EXPECT_EQ(sh_.env_get("B"), "two");
  EXPECT_EQ(sh_.env_get("C"), "3");
  // A name no program could be given is refused.
  const auto before = sh_.env_pairs();
  EXPECT_EQ(ran("export =z"), "export: =z: bad variable name\n");
  EXPECT_EQ(sh_.status(), 2);
  EXPECT_EQ(ran("export '\xC0\xA0=2'"), "export: \xC0\xA0=2: bad variable name\n");
  EXPECT_EQ(sh_.env_pairs(), before);
  // An assignment word needs a name, so these are programs, not assignments.
  EXPECT_EQ(ran("=z < /dev/null"), "=z: command not found\n");
  EXPECT_EQ(sh_.env_pairs(), before);
  EXPECT_TRUE(std::holds_alternative<Plan>(*run("ls").outcome));
  ran("unset A nothing C");
  EXPECT_EQ(sh_.env_get("A"), std::nullopt);
  EXPECT_EQ(sh_.env_get("C"), std::nullopt);
  EXPECT_NE(ran("export").find("export B='two'\n"), std::string::npos);
}

TEST_F(ShellTest, Redirections) {
  EXPECT_EQ(ran("echo hi > out.txt"), "");
  EXPECT_EQ(read_file(dir_ / "out.txt"), "hi\n");

  EXPECT_EQ(ran("printf 'b\\na\\n' > in.txt"), "");
  EXPECT_EQ(ran("sort < in.txt"), "a\nb\n");
  EXPECT_EQ(ran("sort < in.txt > sorted.txt"), "");
  EXPECT_EQ(read_file(dir_ / "sorted.txt"), "a\nb\n");
  ran("printf c >> sorted.txt");
  EXPECT_EQ(read_file(dir_ / "sorted.txt"), "a\nb\nc");
  ran("printf d > sorted.txt");
  EXPECT_EQ(read_file(dir_ / "sorted.txt"), "d");

  EXPECT_EQ(ran("ls > a > b"), "");
  EXPECT_EQ(read_file(dir_ / "a"), "");
  EXPECT_NE(read_file(dir_ / "b").find("in.txt"), std::string::npos);

  // Each redirection is opened in turn; the first that fails stops the command.
  EXPECT_EQ(ran("cat < in.txt < missing"), "cannot open missing: No such file\n");
  EXPECT_EQ(ran("cat < in.txt | sort | head -1"), "a\n");
  EXPECT_EQ(ran("echo x | cat < in.txt"), "b\na\n");
  // A command whose output went to a file leaves the next one nothing to read.
  EXPECT_EQ(ran("cat in.txt > copy.txt | wc -c | tr -d ' '"), "0\n");
  EXPECT_EQ(read_file(dir_ / "copy.txt"), "b\na\n");
  ran("cat in.txt | cat > piped.txt");
  EXPECT_EQ(read_file(dir_ / "piped.txt"), "b\na\n");

  struct stat st;
  ASSERT_EQ(::stat((dir_ / "b").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ShellTest, FifoRedirectionsNeverBlockTheShell) {
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody on the other side: no reader fails at once, no writer reads as the end.
  EXPECT_EQ(ran("ls > fifo"), "cannot create fifo: No such device or address\n");
  EXPECT_EQ(ran("ls >> fifo | cat"), "cannot create fifo: No such device or address\n");
  EXPECT_EQ(ran("wc -c < fifo | tr -d ' '"), "0\n");
  EXPECT_EQ(ran("cat < fifo"), "");
  // With a peer the FIFO works as usual, and the child's descriptor blocks as it expects.
  {
    balgin_sys::Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader);
    EXPECT_EQ(ran("printf peer > fifo"), "");
    char buf[16] = {};
    EXPECT_EQ(::read(reader.get(), buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "peer");
  }
  {
    balgin_sys::Fd both(::open(fifo.c_str(), O_RDWR));
    ASSERT_TRUE(both);
    ASSERT_EQ(::write(both.get(), "one\ntwo\n", 8), 8);
    EXPECT_EQ(ran("head -1 < fifo"), "one\n");
    // The child's end blocks as usual: its flags (octal) lack O_NONBLOCK.
    auto flags = ran("sh -c 'grep ^flags: /proc/self/fdinfo/0' < fifo");
    ASSERT_TRUE(flags.starts_with("flags:")) << flags;
    EXPECT_EQ(std::stol(flags.substr(6), nullptr, 8) & O_NONBLOCK, 0) << flags;
  }
}

TEST_F(ShellTest, IoErrors) {
  const int before = sh_.status();
  EXPECT_EQ(ran("nosuchprog > out.txt"), "nosuchprog: command not found\n");
  EXPECT_TRUE(fs::exists(dir_ / "out.txt"));
  EXPECT_EQ(ran("cat < missing.txt"), "cannot open missing.txt: No such file\n");
  EXPECT_EQ(sh_.status(), 2);
  EXPECT_EQ(ran("echo x | nosuchprog"), "nosuchprog: command not found\n");
  EXPECT_EQ(sh_.status(), 127);
  EXPECT_EQ(ran("true > no/dir/f"), "cannot create no/dir/f: Directory nonexistent\n");
  fs::create_directory(dir_ / "sub");
  EXPECT_EQ(ran("./sub < /dev/null"), "./sub: Permission denied\n");
  EXPECT_EQ(sh_.status(), 126);
  (void)before;

  // The list goes on after a failed command, as in any shell.
  EXPECT_EQ(ran("echo first; nosuchprog x > o; echo $?"), "first\nnosuchprog: command not found\n127\n");
}

TEST_F(ShellTest, ParseErrorsRunNothing) {
  EXPECT_EQ(error_of("echo hi; echo 'oops"), "Syntax error: Unterminated quoted string");
  EXPECT_EQ(error_of("ls |"), "Syntax error: end of file unexpected");
  EXPECT_EQ(error_of("fi"), "Syntax error: \"fi\" unexpected");
  EXPECT_EQ(sh_.status(), 2);
  // Unfinished lines are told apart from wrong ones, for the line editor to ask for more.
  for (const char* line : {"echo 'a", "if true; then", "ls |", "cat <<EOF", "f() {", "echo $(ls"}) {
    auto r = run(line);
    ASSERT_FALSE(r.outcome) << line;
    auto* p = std::get_if<ExecError::Parse>(&r.outcome.error().value);
    ASSERT_NE(p, nullptr) << line;
    EXPECT_TRUE(p->incomplete) << line;
  }
  for (const char* line : {"fi", "echo a;;", "| x", "if true; fi"}) {
    auto r = run(line);
    ASSERT_FALSE(r.outcome) << line;
    EXPECT_FALSE(std::get<ExecError::Parse>(r.outcome.error().value).incomplete) << line;
  }
  // The gate would have judged "rm\0" while the child ran rm.
  { std::ofstream(dir_ / "x"); }
  EXPECT_EQ(error_of(std::string("rm\0 x; true", 11), true),
            "parse error: the line contains a NUL byte");
  EXPECT_TRUE(fs::exists(dir_ / "x"));
}

TEST_F(ShellTest, BigOutputOnBothStreamsDoesNotDeadlock) {
  // Each stream alone is far beyond a pipe's buffer; error output is written first, and comes
  // first.
  auto r = run(
      "sh -c 'head -c 300000 /dev/zero | tr \"\\0\" e >&2; head -c 300000 /dev/zero | tr \"\\0\" "
      "o' < /dev/null");
  ASSERT_TRUE(r.outcome) << r.outcome.error().display();
  ASSERT_EQ(r.output.size(), 600000u);
  EXPECT_EQ(r.output.find_first_not_of('e'), 300000u);
  EXPECT_EQ(r.output.find_first_not_of('o', 300000), std::string::npos);
  EXPECT_EQ(ran("head -c 1000000 /dev/zero | tr '\\0' z | wc -c | tr -d ' '"), "1000000\n");
}

TEST_F(ShellTest, OutputIsCutAt16MiBPerLine) {
  constexpr std::size_t kLimit = std::size_t{16} << 20;
  const std::string note = "balgin: output cut at 16 MiB\n";
  auto repeat = [](std::string_view unit, std::size_t bytes) {
    std::string s(unit);
    while (s.size() < bytes) s += s;  // doubling: a few copies, not millions of appends
    s.resize(bytes);
    return s;
  };
  struct Row {
    const char* line;
    std::string output;  // what the line printed, note included
  };
  const Row rows[] = {
      {"yes | cat", repeat("y\n", kLimit) + note},
      {"cat < /dev/zero", std::string(kLimit, '\0') + "\n" + note},
      {"sh -c 'yes >&2' < /dev/null", repeat("y\n", kLimit) + note},
      // One limit for the whole line; the cut ends the line.
      {"head -c 10000000 /dev/zero | tr '\\0' a; yes x | cat; echo never",
       std::string(10000000, 'a') + repeat("x\n", kLimit - 10000000) + note},
      {"echo first; yes abc | cat", "first\n" + repeat("abc\n", kLimit - 6) + "\n" + note},
      // Its programs end as on a closed terminal: the shell is hung up on before its next step.
      {"sh -c 'yes; echo kept going > after.txt' < /dev/null", repeat("y\n", kLimit) + note},
  };
  for (const auto& r : rows) {
    auto res = run(r.line);
    ASSERT_TRUE(res.outcome) << r.line << ": " << res.outcome.error().display();
    EXPECT_EQ(res.output.size(), r.output.size()) << r.line;
    EXPECT_TRUE(res.output == r.output) << r.line;
    EXPECT_NE(sh_.status(), 0) << r.line;
  }
  EXPECT_FALSE(fs::exists(dir_ / "after.txt"));
  // Just under the limit is not cut.
  EXPECT_EQ(ran("head -c " + std::to_string(kLimit) + " /dev/zero | tr '\\0' z | cat").size(),
            kLimit);
  EXPECT_EQ(sh_.status(), 0);
}

TEST_F(ShellTest, ReadingStopsOnceTheChildHasEnded) {
  // The grandchild keeps both pipes open, blocked on a FIFO this test opens only once the line
  // has returned: a shell that read to the pipes' end would never come back.
  ASSERT_EQ(::mkfifo((dir_ / "gate").c_str(), 0600), 0);
  auto r = run("sh -c 'read x < gate & echo started; echo err >&2' < /dev/null; echo after");
  ASSERT_TRUE(r.outcome) << r.outcome.error().display();
  EXPECT_EQ(r.output, "started\nerr\nafter\n");
  EXPECT_EQ(sh_.status(), 0);
  std::ofstream(dir_ / "gate") << "go\n";
}

struct Process {
  std::string pid, parent, state;
};

std::vector<Process> processes() {
  std::vector<Process> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    Process p{e.path().filename().string(), "", ""};
    rest >> p.state >> p.parent;
    all.push_back(std::move(p));
  }
  return all;
}

// Children of this process, or only those that ended and were not waited for.
int children(bool zombies_only) {
  const std::string self = std::to_string(::getpid());
  int count = 0;
  for (const auto& p : processes())
    if (p.parent == self && (!zombies_only || p.state == "Z")) ++count;
  return count;
}

int zombie_children() {
  return children(true);
}

TEST_F(ShellTest, BackgroundRunsDoNotWaitAndLeaveNoZombies) {
  // The children block on a FIFO that only this test opens, and only after both lines have
  // returned: a shell that waited for them would never come back.
  ASSERT_EQ(::mkfifo((dir_ / "gate1").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "gate2").c_str(), 0600), 0);
  EXPECT_EQ(ran("sh -c 'read x < gate1; echo late > bg.tmp; mv bg.tmp bg.txt' < /dev/null &"), "");
  EXPECT_EQ(ran("echo a | sh -c 'read x < gate2; cat > bg2.tmp; mv bg2.tmp bg2.txt' & echo now"),
            "now\n");
  EXPECT_EQ(sh_.status(), 0);
  // An error after children were started in the background.
  EXPECT_TRUE(run("true & true | true & nosuchthing & true").outcome.has_value());
  for (const char* gate : {"gate1", "gate2"}) {
    std::ofstream open_once_its_child_reads(dir_ / gate);
    open_once_its_child_reads << "go\n";
  }
  for (int i = 0; i < 200 && (!fs::exists(dir_ / "bg.txt") || !fs::exists(dir_ / "bg2.txt") ||
                              zombie_children() > 0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(dir_ / "bg.txt"), "late\n");
  EXPECT_EQ(read_file(dir_ / "bg2.txt"), "a\n");
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(ShellTest, BackgroundChildrenShareOneReaper) {
  ASSERT_EQ(::mkfifo((dir_ / "gate").c_str(), 0600), 0);
  // Held open for reading and writing, so the children can open it in any order; each reads
  // one line and ends once this test writes them.
  balgin_sys::Fd gate(::open((dir_ / "gate").c_str(), O_RDWR));
  ASSERT_TRUE(gate);
  ran("true &");  // the reaper's thread, if it is not there yet
  auto threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const auto before = threads();
  constexpr int kChildren = 64;
  std::string line;
  for (int i = 0; i < kChildren; ++i) line += "sh -c 'read x < gate' < /dev/null & ";
  EXPECT_EQ(ran(line), "");
  EXPECT_EQ(threads(), before);
  std::string lines;
  for (int i = 0; i < kChildren; ++i) lines += "go\n";
  ASSERT_EQ(::write(gate.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  for (int i = 0; i < 400 && children(false) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(children(false), 0);
}

TEST_F(ShellTest, BackgroundChildrenSurviveTheirOwnOutput) {
  // Output of a background child goes nowhere, but writing it must not end the child.
  EXPECT_EQ(
      ran("sh -c 'sleep 0.1; echo noise; echo noise >&2; echo kept > single.txt' < /dev/null &"),
      "");
  EXPECT_EQ(ran("true | sh -c 'sleep 0.1; echo noise; echo kept > piped.txt' &"), "");
  for (int i = 0; i < 100 && !(fs::exists(dir_ / "single.txt") && fs::exists(dir_ / "piped.txt"));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(dir_ / "single.txt"), "kept\n");
  EXPECT_EQ(read_file(dir_ / "piped.txt"), "kept\n");
}

TEST_F(ShellTest, FailedPipelineLeavesNoZombies) {
  EXPECT_EQ(ran("true | true | nosuchprog"), "nosuchprog: command not found\n");
  for (int i = 0; i < 100 && zombie_children() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(ShellTest, WorksWhenTheHostHasNoStandardStreams) {
  // Started from a desktop, the host may find 0 to 2 closed; pipes and files then get those
  // numbers, and a child's stream set-up must not cross them.
  { std::ofstream(dir_ / "in.txt") << "from file\n"; }
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  auto piped = run("echo hello | cat > piped.txt");
  auto redirected = run("cat < in.txt > copy.txt");
  auto captured = run("sh -c 'cat; echo err >&2' < in.txt");
  bool stdio_free = true;
  for (int fd = 0; fd < 3; ++fd) stdio_free = stdio_free && ::fcntl(fd, F_GETFD) < 0;
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  EXPECT_TRUE(piped.outcome.has_value());
  EXPECT_TRUE(redirected.outcome.has_value());
  EXPECT_TRUE(captured.outcome.has_value());
  EXPECT_EQ(read_file(dir_ / "piped.txt"), "hello\n");
  EXPECT_EQ(read_file(dir_ / "copy.txt"), "from file\n");
  EXPECT_EQ(captured.output, "from file\nerr\n");
  EXPECT_TRUE(stdio_free);
}

TEST_F(ShellTest, UserLinesAreNotGated) {
  { std::ofstream(dir_ / "x"); }
  EXPECT_EQ(ran("rm x; echo done"), "done\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(ShellTest, AssistantLinesPassTheGate) {
  { std::ofstream(dir_ / "x"); }
  auto r = run("echo before > log; rm x", true);
  ASSERT_FALSE(r.outcome);
  const auto& need = std::get<ExecError::NeedsApproval>(r.outcome.error().value);
  // The approval is for rm x; what runs again once it is given is the whole line.
  EXPECT_EQ(need.command, "echo before > log; rm x");
  EXPECT_EQ(need.approval_id, "rm|x|Assistant|User");
  EXPECT_EQ(need.reason, "`rm` can change or delete things \u2014 approve before running");
  EXPECT_EQ(r.outcome.error().display(),
            "approval needed to run `echo before > log; rm x`: `rm` can change or delete things "
            "\u2014 approve before running");
  EXPECT_EQ(r.output, "");  // nothing of the line ran
  EXPECT_TRUE(fs::exists(dir_ / "x"));

  sh_.grant(need.approval_id);
  EXPECT_TRUE(run("echo before; rm x", true).outcome.has_value());
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(run("rm x", true).outcome.has_value());  // the grant was used up

  // Assignment-only commands are not assessed; plans are gated before they are handed back.
  EXPECT_TRUE(run("A=1", true).outcome.has_value());
  EXPECT_FALSE(run("rm -rf /nonexistent", true).outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<Plan>(*run("ls -l", true).outcome));
}

// Approving the rm of "cd build && rm x" must remove build/x, not the x where the shell is.
TEST_F(ShellTest, AnApprovedLineRunsAgainWhole) {
  fs::create_directory(dir_ / "build");
  { std::ofstream(dir_ / "x") << "keep\n"; }
  { std::ofstream(dir_ / "build/x"); }
  auto r = run("cd build && rm x || echo 'not removed'", true);
  auto need = std::get<ExecError::NeedsApproval>(r.outcome.error().value);
  EXPECT_EQ(need.command, "cd build && rm x || echo 'not removed'");
  EXPECT_EQ(need.shown, need.command);
  sh_.grant(need.approval_id);
  auto again = run(need.command, true);
  ASSERT_TRUE(again.outcome.has_value()) << again.outcome.error().display();
  EXPECT_EQ(again.output, "");
  EXPECT_FALSE(fs::exists(dir_ / "build/x"));
  EXPECT_EQ(read_file(dir_ / "x"), "keep\n");
  // Each part held in turn is approved in turn; the line runs once all are granted.
  ASSERT_EQ(ran("cd " + dir_.string()), "");
  auto first =
      std::get<ExecError::NeedsApproval>(run("rm x & kill -0 1", true).outcome.error().value);
  EXPECT_EQ(first.command, "rm x & kill -0 1");
  sh_.grant(first.approval_id);
  auto second = std::get<ExecError::NeedsApproval>(run(first.command, true).outcome.error().value);
  EXPECT_EQ(second.approval_id,
            "kill|-0\x1f"
            "1|Assistant|User");
  sh_.grant(second.approval_id);
  EXPECT_TRUE(run(second.command, true).outcome.has_value());
}

TEST_F(ShellTest, ApprovedCommandTextRunsTheSameWords) {
  { std::ofstream(dir_ / "my file"); }
  { std::ofstream(dir_ / "my"); }
  auto r = run("rm 'my file' | true", true);
  ASSERT_FALSE(r.outcome);
  auto need = std::get<ExecError::NeedsApproval>(r.outcome.error().value);
  EXPECT_EQ(need.command, "rm 'my file' | true");
  sh_.grant(need.approval_id);
  auto again = run(need.command, true);
  ASSERT_TRUE(again.outcome) << again.outcome.error().display();
  EXPECT_FALSE(fs::exists(dir_ / "my file"));
  EXPECT_TRUE(fs::exists(dir_ / "my"));
}

TEST_F(ShellTest, ApprovalOfAWordWithAControlCharacterIsForThatWordAlone) {
  const std::string odd =
      "a\x1f"
      "b";
  { std::ofstream(dir_ / odd); }
  auto r = run("rm '" + odd + "' | true", true);
  ASSERT_FALSE(r.outcome);
  auto need = std::get<ExecError::NeedsApproval>(r.outcome.error().value);
  EXPECT_EQ(need.command, "rm '" + odd + "' | true");  // runs as the same word once approved
  EXPECT_EQ(need.shown, "rm $'a\\x1fb' | true");
  EXPECT_EQ(r.outcome.error().display(),
            "approval needed to run `rm $'a\\x1fb' | true`: `rm` can change or delete things "
            "\u2014 approve before running");
  sh_.grant(need.approval_id);
  // The grant does not pass two other files, nor one with the character left out.
  for (const char* other : {"rm a b | true", "rm ab | true", "rm 'a\\x1fb' | true"}) {
    auto held = run(other, true);
    ASSERT_FALSE(held.outcome) << other;
    EXPECT_TRUE(std::holds_alternative<ExecError::NeedsApproval>(held.outcome.error().value))
        << other;
  }
  auto again = run(need.command, true);
  ASSERT_TRUE(again.outcome) << again.outcome.error().display();
  EXPECT_FALSE(fs::exists(dir_ / odd));
  // A command without such characters is shown as it runs.
  auto plain = run("rm 'my file'", true);
  auto plain_need = std::get<ExecError::NeedsApproval>(plain.outcome.error().value);
  EXPECT_EQ(plain_need.shown, plain_need.command);
}

TEST_F(ShellTest, DenialsAndPolicyReplacement) {
  auto p = balgin_core::Policy::default_policy();
  p.denied_programs = {"cat"};
  sh_.set_policy(p);
  EXPECT_EQ(sh_.policy().denied_programs, p.denied_programs);
  EXPECT_EQ(error_of("echo a | cat", true), "denied: `cat` is on the control-plane deny-list");
  EXPECT_EQ(ran("echo a | cat"), "a\n");

  // Granting and then replacing the policy forgets the grant.
  auto r = run("rm nothing", true);
  auto id = std::get<ExecError::NeedsApproval>(r.outcome.error().value).approval_id;
  sh_.grant(id);
  sh_.set_policy(balgin_core::Policy::default_policy());
  EXPECT_FALSE(run("rm nothing", true).outcome.has_value());

  // The first refusing command decides, and a refused line spends no grant: the grant of an
  // earlier command waits for the line to come back.
  sh_.grant("rm|a|Assistant|User");
  EXPECT_EQ(error_of("rm a; ls; kill 1", true),
            "approval needed to run `rm a; ls; kill 1`: `kill` can change or delete things "
            "\u2014 approve before running");
  sh_.set_policy([] {
    auto deny_cat = balgin_core::Policy::default_policy();
    deny_cat.denied_programs = {"cat"};
    return deny_cat;
  }());
  sh_.grant("rm|a|Assistant|User");
  EXPECT_EQ(error_of("rm a | cat", true), "denied: `cat` is on the control-plane deny-list");
  // A line that repeats a command needs a grant for each run.
  EXPECT_EQ(error_of("rm a; rm a", true),
            "approval needed to run `rm a; rm a`: `rm` can change or delete things \u2014 "
            "approve before running");
  EXPECT_TRUE(run("rm a", true).outcome.has_value());
  EXPECT_FALSE(run("rm a", true).outcome.has_value());
}

TEST_F(ShellTest, AssistantChangesToWhatRunsNeedApproval) {
  struct Row {
    const char* line;
    const char* command;   // what the approval is asked for, or nullptr when the line passes
    const char* variable;  // the variable the reason names
  };
  const Row rows[] = {
      {"PATH=/tmp/evil ls", "PATH=/tmp/evil ls", "PATH"},
      {"PATH=/tmp/evil", "PATH=/tmp/evil", "PATH"},
      {"A=1 LD_PRELOAD=/tmp/x.so true | cat", "A=1 LD_PRELOAD=/tmp/x.so true | cat", "LD_PRELOAD"},
      {"echo a | LD_LIBRARY_PATH=/tmp cat", "echo a | LD_LIBRARY_PATH=/tmp cat", "LD_LIBRARY_PATH"},
      {"LD_AUDIT=x ls", "LD_AUDIT=x ls", "LD_AUDIT"},
      {"DYLD_INSERT_LIBRARIES=x ls", "DYLD_INSERT_LIBRARIES=x ls", "DYLD_INSERT_LIBRARIES"},
      {"BASH_ENV=x sh -c true", "BASH_ENV=x sh -c true", "BASH_ENV"},
      {"ENV='/tmp/a b' sh", "'ENV=/tmp/a b' sh", "ENV"},
      {"IFS=x; ls", "IFS=x; ls", "IFS"},
      {"SHELL=/tmp/sh vim", "SHELL=/tmp/sh vim", "SHELL"},
      {"export A=1 PATH=/tmp", "export A=1 PATH=/tmp", "PATH"},
      {"unset HOME LD_PRELOAD", "unset HOME LD_PRELOAD", "LD_PRELOAD"},
      // Named before the policy's own reason: it changes what the program even is.
      {"PATH=/tmp rm x", "PATH=/tmp rm x", "PATH"},
      // Passing: other names, names as arguments, export without a value.
      {"MYPATH=x ls", nullptr, nullptr},
      {"DYLD=x ls", nullptr, nullptr},
      {"env | grep PATH=", nullptr, nullptr},
      {"echo PATH=x LD_PRELOAD=y", nullptr, nullptr},
      {"export PATH", nullptr, nullptr},
  };
  for (const auto& r : rows) {
    auto res = run(r.line, true);
    if (!r.command) {
      EXPECT_TRUE(res.outcome.has_value()) << r.line << ": " << res.outcome.error().display();
      continue;
    }
    ASSERT_FALSE(res.outcome.has_value()) << r.line;
    auto* need = std::get_if<ExecError::NeedsApproval>(&res.outcome.error().value);
    ASSERT_NE(need, nullptr) << r.line << ": " << res.outcome.error().display();
    EXPECT_EQ(need->command, r.command) << r.line;
    EXPECT_EQ(need->reason,
              std::string("`") + r.variable + "` changes what runs \u2014 approve before running")
        << r.line;
    EXPECT_EQ(res.output, "") << r.line;
  }
  EXPECT_EQ(sh_.env_get("IFS"), std::nullopt);
  // User lines are not gated.
  EXPECT_TRUE(run("PATH=/tmp/evil ls").outcome.has_value());

  // The approval is for the values as well: a grant for one PATH passes that PATH once.
  auto need = std::get<ExecError::NeedsApproval>(run("PATH=/tmp/a ls", true).outcome.error().value);
  EXPECT_EQ(need.approval_id, "PATH=/tmp/a|ls|Assistant|User");
  sh_.grant(need.approval_id);
  EXPECT_FALSE(run("PATH=/tmp/b ls", true).outcome.has_value());
  auto again = run(need.command, true);
  ASSERT_TRUE(again.outcome) << again.outcome.error().display();
  EXPECT_EQ(std::get<Plan>(*again.outcome).env.back(),
            (std::pair<std::string, std::string>{"PATH", "/tmp/a"}));
  EXPECT_FALSE(run(need.command, true).outcome.has_value());
}

// Lines an assistant could use to run what the gate would hold if it were written out plainly.
// Each one comes back held, with nothing of it run, and the same line typed by the user runs.
class GateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    fill();
  }
  // The same files afresh for every row.
  void fill() {
    ASSERT_EQ(ran("cd " + dir_.string()), "");
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    fs::create_directory(dir_ / "sub");
    fs::create_directory(dir_ / "pack");
    write("pack/notes.txt", "from the archive\n");
    ASSERT_EQ(ran("tar -cf notes.tar -C pack notes.txt < /dev/null"), "");
    ASSERT_EQ(ran("zip -q -j notes.zip pack/notes.txt < /dev/null"), "");
    write("X", "keep\n");
    write("notes.txt", "notes\n");
    write("nums.txt", "1 2 3\n");
    write("sub/notes.txt", "old notes\n");
    write("script.sh", "rm -f X\n");
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  // A line handed back as a plan runs as the terminal would run it, without one.
  void run_plan(const Plan& plan) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, plan.cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> words{plan.program};
    words.insert(words.end(), plan.args.begin(), plan.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (const auto& [k, v] : plan.env) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(
        ::posix_spawnp(&pid, plan.program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int st = 0;
    ::waitpid(pid, &st, 0);
  }
};

const std::string kUrl = "file://";

TEST_F(GateTest, ShellsFindXargsAndOverwritesAreHeldForTheAssistantOnly) {
  struct Row {
    std::string line;
    const char* reason;  // a part of the reason given
    const char* file;    // the file the line changes when it runs
    const char* after;   // its text then, or nullptr when it is gone
  };
  const std::string nums = (dir_ / "nums.txt").string();
  const Row rows[] = {
      // Text piped or fed into a shell.
      {"echo cm0gLWYgWAo= | base64 -d | sh", "`sh` runs what is piped into it", "X", nullptr},
      {"printf '\\162\\155 -f X' | sh", "`sh` runs what is piped into it", "X", nullptr},
      {"cat script.sh | bash", "`bash` runs what is piped into it", "X", nullptr},
      {"echo 'rm -f X' | /bin/dash", "`dash` runs what is piped into it", "X", nullptr},
      {"sh < script.sh", "`sh` runs what it reads from `script.sh`", "X", nullptr},
      {"sh script.sh", "`sh` runs the script `script.sh`", "X", nullptr},
      {"bash -s < script.sh", "`bash` runs what it reads from `script.sh`", "X", nullptr},
      // Shell text, judged as a line of its own.
      {"sh -c 'rm -f X'", "`rm` can change or delete things", "X", nullptr},
      {"bash -c 'rm -f X'", "`rm` can change or delete things", "X", nullptr},
      {"sh -ec 'true; /bin/rm -f X'", "`/bin/rm` can change or delete things", "X", nullptr},
      {"sh -c \"sh -c 'rm -f X'\"", "`rm` can change or delete things", "X", nullptr},
      {"sh -c 'r=rm; $r -f X'", "`sh -c` runs text this shell cannot see into", "X", nullptr},
      {"sh -c 'cp nums.txt notes.txt'", "`cp` would overwrite `notes.txt`", "notes.txt", "1 2 3\n"},
      // Other interpreters given code.
      {"python3 -c 'import os; os.remove(\"X\")'", "`python3` runs the code it is given", "X",
       nullptr},
      {"perl -e 'unlink \"X\"'", "`perl` runs the code it is given", "X", nullptr},
      {"node -e 'require(\"fs\").unlinkSync(\"X\")'", "`node` runs the code it is given", "X",
       nullptr},
      {"echo 'unlink \"X\"' | perl", "`perl` runs what is piped into it", "X", nullptr},
      {"awk 'BEGIN { system(\"rm -f X\") }'", "`awk` runs commands or writes files", "X", nullptr},
      // What find and xargs run.
      {"find . -name X -delete", "`rm` can change or delete things", "X", nullptr},
      {"find . -name X -exec rm {} ';'", "`rm` can change or delete things", "X", nullptr},
      {"find . -name X -exec /bin/rm -f {} +", "`/bin/rm` can change or delete things", "X",
       nullptr},
      {"find . -name X -execdir sh -c 'rm -f X' ';'", "`rm` can change or delete things", "X",
       nullptr},
      {"echo X | xargs rm", "`rm` can change or delete things", "X", nullptr},
      {"echo X | xargs -n 1 /bin/rm -f", "`/bin/rm` can change or delete things", "X", nullptr},
      {"echo script.sh | xargs sh", "`sh` runs the files it is given", "X", nullptr},
      {"env /bin/rm -f X", "`/bin/rm` can change or delete things", "X", nullptr},
      {"timeout 5 /bin/rm -f X", "`/bin/rm` can change or delete things", "X", nullptr},
      // Writing over a file that exists.
      {"cp nums.txt notes.txt", "`cp` would overwrite `notes.txt`", "notes.txt", "1 2 3\n"},
      {"cp -f nums.txt ./notes.txt", "`cp` would overwrite `./notes.txt`", "notes.txt", "1 2 3\n"},
      {"cp notes.txt sub", "`cp` would overwrite `sub/notes.txt`", "sub/notes.txt", "notes\n"},
      {"cp -t sub notes.txt", "`cp` would overwrite `sub/notes.txt`", "sub/notes.txt", "notes\n"},
      {"cd sub && cp ../nums.txt notes.txt", "`cp` would overwrite `notes.txt`", "sub/notes.txt",
       "1 2 3\n"},
      {"mv nums.txt notes.txt", "`mv` can change or delete things", "notes.txt", "1 2 3\n"},
      {"cat nums.txt > notes.txt", "`>` would overwrite `notes.txt`", "notes.txt", "1 2 3\n"},
      {"echo hi | cat > notes.txt", "`>` would overwrite `notes.txt`", "notes.txt", "hi\n"},
      {"tee notes.txt < nums.txt", "`tee` would overwrite `notes.txt`", "notes.txt", "1 2 3\n"},
      {"sort nums.txt -o notes.txt", "`sort -o` would overwrite `notes.txt`", "notes.txt",
       "1 2 3\n"},
      {"sed -i s/notes/gone/ notes.txt", "`sed -i` rewrites the files it is given", "notes.txt",
       "gone\n"},
      {"tar -xf notes.tar", "`tar -x` would overwrite the files it extracts", "notes.txt",
       "from the archive\n"},
      {"tar xf notes.tar", "`tar -x` would overwrite the files it extracts", "notes.txt",
       "from the archive\n"},
      {"unzip -o -q notes.zip", "`unzip` would overwrite the files it extracts", "notes.txt",
       "from the archive\n"},
      {"curl -s -o notes.txt " + kUrl + nums, "`curl -o` would overwrite `notes.txt`", "notes.txt",
       "1 2 3\n"},
      {"curl -sO " + kUrl + (dir_ / "pack/notes.txt").string(),
       "`curl -O` would overwrite `notes.txt`", "notes.txt", "from the archive\n"},
      {"ln -sf nums.txt notes.txt", "`ln` can change or delete things", "notes.txt", "1 2 3\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    fill();
    const std::string before = read_file(dir_ / r.file);
    auto held = run(r.line, true);
    ASSERT_FALSE(held.outcome.has_value());
    auto* need = std::get_if<ExecError::NeedsApproval>(&held.outcome.error().value);
    ASSERT_NE(need, nullptr) << held.outcome.error().display();
    EXPECT_NE(need->reason.find(r.reason), std::string::npos) << need->reason;
    EXPECT_TRUE(need->reason.ends_with(" \u2014 approve before running")) << need->reason;
    EXPECT_EQ(held.output, "");
    EXPECT_TRUE(fs::exists(dir_ / r.file));
    EXPECT_EQ(read_file(dir_ / r.file), before);

    auto typed = run(r.line);
    ASSERT_TRUE(typed.outcome.has_value()) << typed.outcome.error().display();
    if (auto* plan = std::get_if<Plan>(&*typed.outcome)) run_plan(*plan);
    if (r.after)
      EXPECT_EQ(read_file(dir_ / r.file), r.after);
    else
      EXPECT_FALSE(fs::exists(dir_ / r.file));
  }
}

TEST_F(GateTest, LinesThatChangeNothingUnseenPass) {
  const char* lines[] = {
      "ls | grep nums",
      "find . -name '*.txt'",
      "find . -name X -print",
      "find . -type f -exec wc -c {} +",
      "echo a | xargs",
      "echo a | xargs echo",
      "sh -c 'ls -l'",
      "bash -c 'echo a | wc -l'",
      "bash --version",
      "python3 --version",
      "echo hi > new.txt",
      "cat nums.txt >> notes.txt",
      "ls > /dev/null",
      "cp nums.txt fresh.txt",
      "cp -n nums.txt notes.txt",
      "cp nums.txt pack",
      "tar -tf notes.tar",
      "unzip -l notes.zip",
      "tee -a notes.txt < nums.txt",
      "sort nums.txt",
      "awk '{ print $1 }' nums.txt",
      "awk -F: '$1 > 0 || NR == 1' nums.txt",
      "sed s/a/b/ notes.txt",
      "env LANG=C ls",
      "nohup true",
      "command -v ls",
  };
  for (const char* line : lines) {
    auto r = run(line, true);
    EXPECT_TRUE(r.outcome.has_value()) << line << ": " << r.outcome.error().display();
  }
}

TEST_F(GateTest, ApprovalIsForTheWholeCommandAndRunsIt) {
  struct Row {
    const char* line;
    const char* command;  // the text approved and run again
  };
  const Row rows[] = {
      // What the command does depends on what is piped into it: the pipeline is approved.
      {"echo cm0gLWYgWAo= | base64 -d | sh", "echo cm0gLWYgWAo= | base64 -d | sh"},
      {"cat  nums.txt  > 'notes.txt'", "cat nums.txt > notes.txt"},
      {"echo X | xargs rm", "echo X | xargs rm"},
      // A command alone is approved as itself, the shell around what it runs included.
      {"sh -c 'rm -f X'", "sh -c 'rm -f X'"},
      {"find . -name X -delete", "find . -name X -delete"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    fill();
    auto held = run(r.line, true);
    ASSERT_FALSE(held.outcome.has_value());
    auto need = std::get<ExecError::NeedsApproval>(held.outcome.error().value);
    EXPECT_EQ(need.command, r.command);
    EXPECT_EQ(need.shown, r.command);
    sh_.grant(need.approval_id);
    auto again = run(need.command, true);
    ASSERT_TRUE(again.outcome.has_value()) << again.outcome.error().display();
    if (auto* plan = std::get_if<Plan>(&*again.outcome)) run_plan(*plan);
    EXPECT_TRUE(!fs::exists(dir_ / "X") || read_file(dir_ / "notes.txt") == "1 2 3\n");
    // One grant, one run.
    EXPECT_FALSE(run(need.command, true).outcome.has_value());
  }
  // A grant for what one pipeline feeds a shell passes no other.
  fill();
  auto need = std::get<ExecError::NeedsApproval>(run("echo true | sh", true).outcome.error().value);
  sh_.grant(need.approval_id);
  EXPECT_FALSE(run("echo 'rm -f X' | sh", true).outcome.has_value());
  auto alone = run("sh", true);  // a shell of its own on the terminal reads what the user types
  ASSERT_TRUE(alone.outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<Plan>(*alone.outcome));
  EXPECT_TRUE(fs::exists(dir_ / "X"));
  EXPECT_TRUE(run("echo true | sh", true).outcome.has_value());
}

TEST_F(GateTest, RemovingTheRootOrTheHomeFolderIsDenied) {
  fs::create_directories(dir_ / "home/me/work");
  const std::string home = (dir_ / "home/me").string();
  ASSERT_EQ(ran("export HOME=" + home), "");
  ASSERT_EQ(ran("cd home/me/work"), "");
  struct Row {
    std::string line;
    const char* denial;  // the reason, or nullptr when the line is only held
  };
  const std::string root = "denied: `rm -r` would remove everything under `/`";
  const std::string mine = "denied: `rm -r` would remove the home folder `" + home + "`";
  const Row rows[] = {
      {"rm -rf /", root.c_str()},
      {"rm -r -f /", root.c_str()},
      {"rm -fR //", root.c_str()},
      {"rm --recursive --force /./", root.c_str()},
      {"/bin/rm -rf -- /", root.c_str()},
      {"rm -rf ../../../../../../../..", root.c_str()},
      {"rm -rf ~", mine.c_str()},
      {"rm -rf '$HOME'", mine.c_str()},
      {"rm -rf " + home + "/", mine.c_str()},
      {"rm -rf ..", mine.c_str()},
      {"rm -rf build ~ other", mine.c_str()},
      {"cd ../.. && rm -rf me", mine.c_str()},
      {"find / -delete", root.c_str()},
      {"find ~ -name x -delete", mine.c_str()},
      {"sh -c 'rm -rf /'", root.c_str()},
      {"echo | xargs rm -rf /", root.c_str()},
      // Only held: not recursive, or not the folder itself.
      {"rm -f /", nullptr},
      {"rm -rf ~/build", nullptr},
      {"rm -rf /tmp/nothing-here", nullptr},
      {"rmdir ~", nullptr},
  };
  for (const auto& r : rows) {
    auto res = run(r.line, true);
    ASSERT_FALSE(res.outcome.has_value()) << r.line;
    if (r.denial)
      EXPECT_EQ(res.outcome.error().display(), r.denial) << r.line;
    else
      EXPECT_TRUE(std::holds_alternative<ExecError::NeedsApproval>(res.outcome.error().value))
          << r.line << ": " << res.outcome.error().display();
  }
  // A grant cannot pass a denial.
  sh_.grant("rm|-rf\x1f/|Assistant|User");
  EXPECT_EQ(error_of("rm -rf /", true), root);
}

TEST_F(ShellTest, SinkFailureStopsTheLine) {
  struct Broken : OutputSink {
    std::expected<void, std::string> write(std::string_view) override {
      return std::unexpected("sink closed");
    }
  } broken;
  auto r = sh_.run_or_plan("echo a; echo b > f", false, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "sink closed");
  EXPECT_FALSE(fs::exists(dir_ / "f"));
}

// A FIFO that a line's program waits on, opened once the sink has seen what the program printed
// before it: a shell that held output back until the line ended would never let the program go
// on. Without that, a watchdog opens it after 10 s, so such a shell fails instead of hanging.
// The opening is done by a thread of its own, as the program may not be reading yet.
class Gate {
 public:
  explicit Gate(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    opener_ = std::thread([this] {
      {
        std::unique_lock lock(mu_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_; }))
          by_watchdog_ = true;
      }
      // Without blocking: the program may not have opened its end yet.
      for (int i = 0; i < 1000; ++i) {
        balgin_sys::Fd fd(::open(path_.c_str(), O_WRONLY | O_NONBLOCK));
        if (fd) {
          (void)!::write(fd.get(), "go\n", 3);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Gate() {
    open();
    opener_.join();
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      opened_ = true;
    }
    changed_.notify_all();
  }
  bool opened_by_watchdog() {
    std::lock_guard lock(mu_);
    return by_watchdog_;
  }

 private:
  fs::path path_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool opened_ = false;
  bool by_watchdog_ = false;
  std::thread opener_;
};

TEST_F(ShellTest, OutputReachesTheSinkAsItIsPrinted) {
  struct Row {
    const char* line;
    std::string_view before;  // what the sink must have seen before the program may go on
    const char* output;
  };
  const Row rows[] = {
      {"sh -c 'echo a; read x < gate; echo b' < /dev/null", "a\n", "a\nb\n"},
      {"sh -c 'echo a; read x < gate; echo b' | cat", "a\n", "a\nb\n"},
      {"sh -c 'echo a >&2; read x < gate; echo b >&2' | cat", "a\n", "a\nb\n"},
      {"echo a; sh -c 'read x < gate; echo b' < /dev/null", "a\n", "a\nb\n"},
      // A byte that can never begin a character is not held back waiting for one.
      {"sh -c 'printf \"\\377\"; read x < gate; echo b' < /dev/null", "\xff",
       "\xff"
       "b\n"},
  };
  for (const auto& r : rows) {
    auto gate = std::make_unique<Gate>(dir_ / "gate");
    std::string seen;
    StreamingSink sink([&](std::string_view bytes) -> std::expected<void, std::string> {
      seen += bytes;
      if (seen.starts_with(r.before)) gate->open();
      return {};
    });
    auto res = sh_.run_or_plan(r.line, false, sink);
    ASSERT_TRUE(res.has_value()) << r.line << ": " << res.error().display();
    EXPECT_EQ(seen, r.output) << r.line;
    EXPECT_FALSE(gate->opened_by_watchdog()) << r.line << ": output was held back";
    gate.reset();
    fs::remove(dir_ / "gate");
  }
}

TEST_F(ShellTest, ErrorsOfAPipelineShow) {
  auto out = ran("ls nosuchfile | cat");
  EXPECT_NE(out.find("nosuchfile"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("ls: ")) << out;
}

TEST_F(ShellTest, CharactersAreNeverSplitBetweenWrites) {
  // The euro sign's three bytes come in two writes with a pause between them.
  std::vector<std::string> pieces;
  StreamingSink sink([&](std::string_view bytes) -> std::expected<void, std::string> {
    pieces.emplace_back(bytes);
    return {};
  });
  auto r = sh_.run_or_plan(
      "sh -c 'printf \"x\\342\\202\"; sleep 0.2; printf \"\\254y\\n\"; printf \"\\342\"' | cat",
      false, sink);
  ASSERT_TRUE(r) << r.error().display();
  std::string all;
  for (const auto& p : pieces) all += p;
  EXPECT_EQ(all, "x\u20acy\n\xe2");
  // Only the cut-off byte at the very end, passed on when the line ends, is not a character.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    EXPECT_TRUE(balgin_sys::valid_utf8(pieces[i])) << i;
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back().back(), '\xe2');
}

TEST_F(ShellTest, StreamedLinesAreNotCut) {
  std::size_t bytes = 0;
  bool note = false;
  StreamingSink sink([&](std::string_view data) -> std::expected<void, std::string> {
    bytes += data.size();
    note = note || data.find("balgin:") != std::string_view::npos;
    return {};
  });
  constexpr std::size_t kMore = (std::size_t{16} << 20) + 4096;
  auto r = sh_.run_or_plan("head -c " + std::to_string(kMore) + " /dev/zero | cat", false, sink);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(bytes, kMore);
  EXPECT_FALSE(note);
  EXPECT_EQ(sh_.status(), 0);
}

int open_descriptors() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Processes started by this one, their own children included.
int descendants() {
  std::map<std::string, std::vector<std::string>> kids;
  for (const auto& p : processes()) kids[p.parent].push_back(p.pid);
  int count = 0;
  std::vector<std::string> todo{std::to_string(::getpid())};
  while (!todo.empty()) {
    auto pid = std::move(todo.back());
    todo.pop_back();
    for (const auto& k : kids[pid]) {
      ++count;
      todo.push_back(k);
    }
  }
  return count;
}

// Runs the line on another thread and interrupts it once `programs` descendants of this process
// are running; fails instead of hanging when the interrupt does not end the line.
struct Stopped {
  std::expected<RunOutcome, ExecError> outcome;
  std::string output;
};

Stopped interrupted(Shell& sh, const std::string& line, int programs) {
  auto control = sh.line_control();
  auto sink = std::make_shared<StringSink>();
  auto running = std::async(std::launch::async,
                            [&sh, line, sink] { return sh.run_or_plan(line, false, *sink); });
  bool started = false;
  for (int i = 0; i < 400 && !(started = descendants() >= programs); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(started) << line;
  control->interrupt();
  EXPECT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << line << " was not stopped";
  auto r = running.get();
  return {std::move(r), std::move(sink->data)};
}

TEST_F(ShellTest, InterruptStopsTheLine) {
  struct Row {
    const char* line;
    int programs;  // running when the interrupt comes
    const char* output;
  };
  const Row rows[] = {
      {"sleep 30 | cat", 2, ""},
      {"yes | cat > /dev/null", 2, ""},
      {"sleep 30 < /dev/null; echo no", 1, ""},
      {"echo before; sleep 30 | cat && echo no || echo no; echo no", 2, "before\n"},
      // The whole job is signalled, the programs a child started included.
      {"sh -c 'sleep 30; echo no' < /dev/null", 2, ""},
      // Ending on SIGINT in its own way does not make the line go on.
      {"sh -c 'trap \"exit 0\" INT; sleep 30' < /dev/null; echo no", 2, ""},
  };
  for (const auto& r : rows) {
    const int descriptors = open_descriptors();
    auto res = interrupted(sh_, r.line, r.programs);
    ASSERT_TRUE(res.outcome) << r.line << ": " << res.outcome.error().display();
    EXPECT_EQ(std::get<Ran>(*res.outcome).status, 130) << r.line;
    EXPECT_EQ(sh_.status(), 130) << r.line;
    EXPECT_EQ(res.output, r.output) << r.line;
    EXPECT_EQ(descendants(), 0) << r.line;
    EXPECT_EQ(open_descriptors(), descriptors) << r.line;
  }
  // The next line runs as usual.
  EXPECT_EQ(ran("sh -c 'echo fine' | cat"), "fine\n");
  EXPECT_EQ(sh_.status(), 0);
}

TEST_F(ShellTest, ProgramsThatOutliveTheInterruptAreEndedAfterAGracePeriod) {
  struct Row {
    const char* line;
    int programs;         // running once every trap is set
    const char* signals;  // what the traps saw
  };
  // "; true" keeps each shell from replacing itself with its last program.
  const Row rows[] = {
      // Its sleeps die of each signal; the shell around them notes the signal and goes on.
      {"sh -c 'trap \"echo INT >> sig.txt\" INT; trap \"echo TERM >> sig.txt; exit 5\" TERM; "
       "while :; do sleep 0.05; done' < /dev/null",
       2, "INT\nTERM\n"},
      {"sh -c 'trap \"\" INT TERM; sleep 30; true' < /dev/null", 2, ""},
      {"sh -c 'trap \"\" INT TERM; sleep 30; true' | sh -c 'trap \"\" INT TERM; cat; true'", 4, ""},
  };
  for (const auto& r : rows) {
    fs::remove(dir_ / "sig.txt");
    const int descriptors = open_descriptors();
    auto res = interrupted(sh_, r.line, r.programs);
    ASSERT_TRUE(res.outcome) << r.line << ": " << res.outcome.error().display();
    EXPECT_EQ(sh_.status(), 130) << r.line;
    EXPECT_EQ(fs::exists(dir_ / "sig.txt") ? read_file(dir_ / "sig.txt") : "", r.signals) << r.line;
    EXPECT_EQ(descendants(), 0) << r.line;
    EXPECT_EQ(open_descriptors(), descriptors) << r.line;
  }
}

TEST_F(ShellTest, InterruptReachesAJobThatIgnoresTheHangUp) {
  // Cut at 16 MiB and hung up on, the program goes on to wait where nothing it prints is read.
  StringSink sink;
  auto running = std::async(std::launch::async, [&] {
    return sh_.run_or_plan("sh -c 'trap \"\" HUP; yes; touch cut.txt; sleep 30; true' < /dev/null",
                           false, sink);
  });
  bool waiting = false;
  for (int i = 0; i < 800 && !(waiting = fs::exists(dir_ / "cut.txt") && descendants() >= 2); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(waiting);
  sh_.line_control()->interrupt();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = running.get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(sh_.status(), 130);
  EXPECT_TRUE(sink.data.ends_with(LineOutput::kCutNote));
  EXPECT_EQ(descendants(), 0);
}

TEST_F(ShellTest, InterruptWithoutALineDoesNothing) {
  auto control = sh_.line_control();
  control->interrupt();
  EXPECT_EQ(ran("echo a; sh -c 'sleep 0.1; echo b' < /dev/null"), "a\nb\n");
  EXPECT_EQ(sh_.status(), 0);
  // Nor does one that comes after the line it was meant for.
  (void)interrupted(sh_, "sleep 30 < /dev/null", 1);
  control->interrupt();
  EXPECT_EQ(ran("sh -c 'sleep 0.1; echo c' | cat"), "c\n");
  EXPECT_EQ(sh_.status(), 0);
}

TEST_F(ShellTest, InterruptLeavesBackgroundRunsAlone) {
  Gate gate(dir_ / "gate");
  auto res = interrupted(
      sh_, "sh -c 'read x < gate; echo kept > bg.txt' < /dev/null & sleep 30 < /dev/null", 2);
  ASSERT_TRUE(res.outcome) << res.outcome.error().display();
  EXPECT_EQ(sh_.status(), 130);
  gate.open();
  for (int i = 0; i < 200 && !fs::exists(dir_ / "bg.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(read_file(dir_ / "bg.txt"), "kept\n");
}

TEST(LineOutput, PassesWholeCharactersAndCutsOnlyWhatIsCaptured) {
  struct Recorder : OutputSink {
    explicit Recorder(bool streaming) : streaming(streaming) {}
    std::expected<void, std::string> write(std::string_view bytes) override {
      pieces.emplace_back(bytes);
      return {};
    }
    bool streams() const override { return streaming; }
    bool streaming;
    std::vector<std::string> pieces;
  };
  {
    Recorder sink(false);
    LineOutput out(sink);
    for (std::string_view w : {"a\xE2", "\x82", "\xAC b\xF0\x9F", "\x98\x80", "\xE2"})
      ASSERT_TRUE(out.write(w));
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(sink.pieces, (std::vector<std::string>{"a", "\u20ac b", "\U0001F600", "\xE2"}));
  }
  const std::string big(LineOutput::kLimit - 1, 'z');
  for (bool streaming : {false, true}) {
    Recorder sink(streaming);
    LineOutput out(sink);
    ASSERT_TRUE(out.write(big));
    // The character that crosses the limit is cut where the limit falls.
    ASSERT_TRUE(
        out.write("\xC3\xA9"
                  "after"));
    ASSERT_TRUE(out.finish());
    std::string all;
    for (const auto& p : sink.pieces) all += p;
    EXPECT_EQ(out.cut(), !streaming);
    if (streaming)
      EXPECT_EQ(all, big +
                         "\xC3\xA9"
                         "after");
    else
      EXPECT_EQ(all, big + "\xC3\n" + std::string(LineOutput::kCutNote));
  }
}

TEST(ShellStart, StartsAtHomeWithTheProcessEnvironment) {
  char tmpl[] = "/tmp/balgin-home-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", tmpl, 1);
  ::setenv("BALGIN_START_VAR", "v", 1);
  auto sh = Shell::with_policy(balgin_core::Policy::default_policy());
  EXPECT_EQ(sh.cwd(), tmpl);
  EXPECT_EQ(sh.env_get("BALGIN_START_VAR"), "v");
  EXPECT_EQ(sh.status(), 0);
  EXPECT_FALSE(sh.exited());
  ::setenv("HOME", "/nonexistent/home", 1);
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(Shell::with_policy(balgin_core::Policy::default_policy()).cwd(), here);
  ::unsetenv("BALGIN_START_VAR");
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  ::rmdir(tmpl);
}

// The trap for the shell's end runs when a line exits it, its output with the line's.
TEST(ShellTrap, ExitTrapRunsWhenTheShellExits) {
  auto sh = Shell::with_policy(balgin_core::Policy::default_policy());
  StringSink sink;
  ASSERT_TRUE(sh.run_or_plan("trap 'echo bye' EXIT; echo hi", false, sink));
  EXPECT_EQ(sink.data, "hi\n");
  ASSERT_TRUE(sh.run_or_plan("exit 3", false, sink));
  EXPECT_EQ(sink.data, "hi\nbye\n");
  EXPECT_EQ(sh.status(), 3);
  EXPECT_TRUE(sh.exited());
}

// The gate judges each command as it will run: its words expanded, in loops and functions as
// each pass and call has them, the commands of a substitution before anything runs, and a command
// built from a substitution's output once that output is known.
TEST(ShellGate, JudgesCommandsAsTheyWillRun) {
  struct Row {
    const char* line;
    const char* held;  // the first command held for approval; null: the line runs
    const char* output;
  };
  const Row rows[] = {
      {"x=a.txt; rm $x", "rm a.txt", ""},
      {"p=rm; $p -f b.txt", "rm -f b.txt", ""},
      {"for f in a.txt b.txt; do echo $f; done; for f in *.txt; do rm $f; done", "rm a.txt", ""},
      {"f() { rm \"$1\"; }; echo ok; f 'b.txt'", "rm b.txt", ""},
      {"echo $(rm a.txt)", "rm a.txt", ""},
      {"echo `rm a.txt`", "rm a.txt", ""},
      // Only known once `echo r` has run: held then, with the words it gave.
      {"echo before; $(echo r)m a.txt", "rm a.txt", "before\n"},
      {"echo ~ $((1+2)) *.none", nullptr, nullptr},
  };
  for (const auto& r : rows) {
    char tmpl[] = "/tmp/balgin-gate-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    { std::ofstream(dir / "a.txt"); }
    { std::ofstream(dir / "b.txt"); }
    auto sh = Shell::with_policy(balgin_core::Policy::default_policy());
    sh.set_cwd(dir.string());
    StringSink sink;
    auto out = sh.run_or_plan(r.line, true, sink);
    if (!r.held) {
      EXPECT_TRUE(out) << r.line << ": " << out.error().display();
    } else {
      ASSERT_FALSE(out) << r.line;
      auto* need = std::get_if<ExecError::NeedsApproval>(&out.error().value);
      ASSERT_NE(need, nullptr) << r.line << ": " << out.error().display();
      EXPECT_EQ(need->command, r.held) << r.line;
      EXPECT_EQ(sink.data, r.output) << r.line;
      // Nothing was removed: the approval is asked for first.
      EXPECT_TRUE(fs::exists(dir / "a.txt") && fs::exists(dir / "b.txt")) << r.line;
      // Approved, that exact command runs, once.
      sh.grant(need->approval_id);
      StringSink again;
      auto ran = sh.run_or_plan(need->command + " < /dev/null", true, again);
      EXPECT_TRUE(ran) << r.line << ": " << ran.error().display();
    }
    fs::remove_all(dir);
  }
}

// A command built from a substitution's output in a copy of the shell (a subshell, a part of a
// pipeline, a job in the background) is judged there once known; held, it does not run, and the
// copy says why, since only the line itself can ask for approval.
TEST(ShellGate, CopiesOfTheShellJudgeWhatTheyBuild) {
  const char* lines[] = {
      "( $(echo r)m a.txt )",
      "echo x | { $(echo r)m a.txt; }",
      "{ $(echo r)m a.txt; } | cat",
      "( $(echo r)m a.txt ) & wait",
      "( ( $(echo r)m a.txt ) )",
  };
  for (const char* line : lines) {
    char tmpl[] = "/tmp/balgin-gate-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    { std::ofstream(dir / "a.txt"); }
    auto sh = Shell::with_policy(balgin_core::Policy::default_policy());
    sh.set_cwd(dir.string());
    StringSink sink;
    auto out = sh.run_or_plan(line, true, sink);
    EXPECT_TRUE(out) << line;
    EXPECT_TRUE(fs::exists(dir / "a.txt")) << line;
    // A job in the background prints nowhere in the window.
    if (!std::string_view(line).ends_with("& wait"))
      EXPECT_NE(sink.data.find("approval needed to run `rm a.txt`"), std::string::npos)
          << line << ": " << sink.data;
    // Typed by the user, it runs.
    StringSink typed;
    EXPECT_TRUE(sh.run_or_plan(line, false, typed)) << line;
    EXPECT_FALSE(fs::exists(dir / "a.txt")) << line;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace balgin_shell
