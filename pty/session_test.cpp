/*
 * Runs small real programs, mostly shell one-liners, on pseudo-terminals and checks what they
 * print, how they exit and what they leave behind. Most tests call start or run_to_end: the
 * session is spawned, a reader is taken from it, and Output drains that reader on its own thread
 * while the test writes, resizes and waits. Tests of ownership and lifetime drive PtySession
 * directly and then poll /proc until processes and descriptors are gone. Environment variables,
 * signal settings and the standard streams belong to the whole test process, so the tests that
 * change them put them back.
 */
#include "pty/session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/reaper.hpp"

namespace balgin_pty {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Generous: real programs on a loaded machine; a timeout only ever means failure.
constexpr auto kPatience = 60s;

// Collects a program's output on its own thread, as the host's reader thread does.
class Output {
 public:
  // The reader moves into the thread's own function object, and the lambda is mutable because read
  // is not const. It also captures this, so an Output must stay at one address; its mutex makes it
  // immovable, which is why callers hold it in a unique_ptr or build it in place in an optional.
  explicit Output(PtyReader reader)
      : thread_([this, r = std::move(reader)]() mutable { run(r); }) {}
  // Blocks until run has seen the end of output or a read error, so whoever destroys an Output
  // must first make sure the program ends or lets go of its terminal.
  ~Output() { thread_.join(); }

  // Searches everything collected so far, so text that arrived before the call counts too. The
  // predicate also stops on ended_, which makes a program that exits without printing needle fail
  // at once instead of after the full 60 seconds; the second search then tells the two outcomes
  // apart.
  bool wait_for(std::string_view needle) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      return text_.find(needle) != std::string::npos || ended_;
    }) && text_.find(needle) != std::string::npos;
  }

  // True once the output has ended, after which text() is complete and no longer changes. A read
  // error counts as an end here as well.
  bool wait_end() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return ended_; });
  }

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void run(PtyReader& reader) {
    char buf[4096];
    while (true) {
      // Reads before taking the lock. This call can block for as long as the program is silent,
      // and holding the mutex meanwhile would stop wait_for and text from looking at what is
      // already there.
      auto n = reader.read(std::span(buf));
      std::lock_guard lock(mutex_);
      // A failed read and a read of 0 bytes both finish the collection; waiters are woken so that
      // they need not sit out their timeout.
      if (!n || *n == 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      text_.append(buf, *n);
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  // Declared last on purpose: members are initialised in declaration order, and the thread starts
  // using the mutex, the condition variable, the text and the flag as soon as it exists.
  std::thread thread_;
};

// A session with its output collector. A test that fails half-way must not hang on the join,
// so a program that was never waited for is killed with its whole process group.
struct Running {
  PtySession session;
  std::unique_ptr<Output> out;
  bool waited = false;

  // Marks the program as waited for even when the wait fails, so the destructor will not signal a
  // process number that may already belong to something else. The fallback of all one bits,
  // 4294967295, cannot be mistaken for an exit code or for 128 plus a signal number.
  std::uint32_t wait() {
    auto code = session.wait();
    waited = true;
    EXPECT_TRUE(code.has_value()) << code.error().message;
    return code.value_or(~0u);
  }

  ~Running() {
    // The program leads its own session and therefore its own process group, so the negated pid
    // reaches it and the helpers still in that group. These could otherwise hold the terminal
    // open.
    if (!waited) kill(-session.pid(), SIGKILL);
    // Joins the reader thread, which must come after the kill: a program that is still running and
    // silent would keep the join waiting.
    out.reset();
  }
};

// Reports a failure itself and returns null, since the fatal assertions of GoogleTest work only in
// functions returning void. Callers have to check the pointer before using it.
std::unique_ptr<Running> start(std::string_view program, std::vector<std::string> args,
                               Pairs env = {}, std::uint16_t rows = 24, std::uint16_t cols = 80,
                               const fs::path& cwd = {}) {
  auto session = PtySession::spawn_program(program, args, cwd, env, rows, cols);
  if (!session) {
    ADD_FAILURE() << "spawn " << program << ": " << session.error().message;
    return nullptr;
  }
  auto reader = session->reader();
  if (!reader) {
    ADD_FAILURE() << "reader: " << reader.error().message;
    return nullptr;
  }
  auto running = std::unique_ptr<Running>(new Running{std::move(*session), nullptr});
  running->out = std::make_unique<Output>(std::move(*reader));
  return running;
}

// Runs a program to its end and returns everything it wrote, line ends as the terminal sent them.
std::string run_to_end(std::string_view program, std::vector<std::string> args, Pairs env = {},
                       std::uint16_t rows = 24, std::uint16_t cols = 80, const fs::path& cwd = {}) {
  auto r = start(program, std::move(args), std::move(env), rows, cols, cwd);
  if (!r) return "<spawn failed>";
  // Waits for the end of output before waiting for the program, so the text returned below is
  // whole and not just what had arrived when the program exited.
  EXPECT_TRUE(r->out->wait_end());
  r->wait();
  return r->out->text();
}

std::string sh_output(const std::string& script, Pairs env = {}, const fs::path& cwd = {}) {
  return run_to_end("/bin/sh", {"-c", script}, std::move(env), 24, 80, cwd);
}

// The iterator's own descriptor on the directory is counted too. It adds one to every result, so
// two counts can still be compared with each other.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "balgin-pty-XXXXXX").string();
    // mkdtemp fills in the pattern in place. The path is made canonical because the tests compare
    // it with what pwd -P prints, and that has its symbolic links resolved.
    path_ = fs::canonical(mkdtemp(pattern.data()));
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  fs::path write(const std::string& name, const std::string& content, fs::perms perms) const {
    fs::path file = path_ / name;
    // The temporary stream is closed at the end of this statement, before the permissions change
    // and before a test runs the file; Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream(file) << content;
    fs::permissions(file, perms);
    return file;
  }

 private:
  fs::path path_;
};

// A zombie keeps its entry in /proc, so this turns false only after the process has been reaped,
// not as soon as it has exited.
bool process_exists(pid_t pid) {
  return fs::exists("/proc/" + std::to_string(pid));
}

bool gone_within_patience(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Dropped sessions go to the shared reaper, which closes the descriptor it watched a program by
// just after reaping it; one it still held for an earlier program when `count` was taken may be
// gone by now, so fewer is fine: what matters is that nothing is left over.
bool descriptors_back_to(std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (open_descriptors() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The shared reaper keeps a descriptor of its own from its first child on; it is started before
// any test counts descriptors.
class StartTheReaper : public ::testing::Environment {
 public:
  void SetUp() override {
    pid_t ended = fork();
    // _exit skips the exit handlers and the flushing of output buffers that the child copied from
    // the test process, which would otherwise be written twice.
    if (ended == 0) _exit(0);
    balgin_sys::reap_later(ended);
  }
};
// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the object and calls its SetUp ahead of the first test.
[[maybe_unused]] ::testing::Environment* const start_the_reaper =
    ::testing::AddGlobalTestEnvironment(new StartTheReaper);

TEST(PtySessionTest, ChildSeesItsEnvironment) {
  ASSERT_EQ(setenv("BALGIN_FROM_HOST", "host-value", 1), 0);
  struct Case {
    std::string name;
    Pairs env;
    std::string expected;
  } cases[] = {
      {"TERM", {}, "xterm-256color"},
      {"TERM", {{"TERM", "vt100"}}, "vt100"},
      {"BALGIN_FROM_HOST", {}, "host-value"},
      {"BALGIN_FROM_HOST", {{"BALGIN_FROM_HOST", "pair-value"}}, "pair-value"},
      {"BALGIN_PAIR", {{"BALGIN_PAIR", "first"}, {"BALGIN_PAIR", "second"}}, "second"},
      {"BALGIN_PAIR",
       {{"BALGIN_PAIR", "with spaces = and \xc3\xa9"}},
       "with spaces = and \xc3\xa9"},
      {"PATH", {{"PATH", "/usr/bin:/bin"}}, "/usr/bin:/bin"},
      {"HOME", {{"HOME", "/balgin/home"}}, "/balgin/home"},
  };
  for (const auto& c : cases) {
    // For TERM the script is printf '<%s>' "$TERM", which prints <xterm-256color>. The angle
    // brackets make the comparison cover the whole value, and the double quotes keep a value with
    // spaces in one piece.
    std::string out = sh_output("printf '<%s>' \"$" + c.name + "\"", c.env);
    EXPECT_NE(out.find("<" + c.expected + ">"), std::string::npos) << c.name << " gave " << out;
  }
  unsetenv("BALGIN_FROM_HOST");
}

TEST(PtySessionTest, ShellComesFromTheHostElseFromTheUserDatabase) {
  std::optional<std::string> saved;
  // Copied into a string because the pointer from getenv need not stay valid once setenv or
  // unsetenv has changed the variable.
  if (const char* s = getenv("SHELL")) saved = s;
  struct Case {
    std::optional<std::string> host;  // nothing: the host has no SHELL at all
    Pairs env;
    std::string expected;  // empty: any absolute path, the user's login shell
  } cases[] = {
      {std::nullopt, {}, ""},
      // A SHELL the host has is passed on as it is, even an empty one.
      {"", {}, "<>"},
      {"/balgin/host-shell", {}, "</balgin/host-shell>"},
      {std::nullopt, {{"SHELL", "/balgin/pair-shell"}}, "</balgin/pair-shell>"},
      {"", {{"SHELL", "/balgin/pair-shell"}}, "</balgin/pair-shell>"},
  };
  for (const auto& c : cases) {
    if (c.host)
      ASSERT_EQ(setenv("SHELL", c.host->c_str(), 1), 0);
    else
      ASSERT_EQ(unsetenv("SHELL"), 0);
    std::string out = sh_output("printf '<%s>' \"$SHELL\"", c.env);
    std::string host = c.host ? "\"" + *c.host + "\"" : "unset";
    if (c.expected.empty()) {
      // The login shell differs between machines, so only its form is checked: the value is not
      // empty, and it begins with a slash right after the opening bracket.
      EXPECT_EQ(out.find("<>"), std::string::npos) << host << " gave " << out;
      EXPECT_NE(out.find("</"), std::string::npos) << host << " gave " << out;
    } else {
      EXPECT_NE(out.find(c.expected), std::string::npos) << host << " gave " << out;
    }
  }
  if (saved)
    setenv("SHELL", saved->c_str(), 1);
  else
    unsetenv("SHELL");
}

TEST(PtySessionTest, ChildRunsInTheGivenDirectory) {
  TempDir dir;
  // The terminal turns the newline pwd writes into \r\n; including it in the search proves that
  // the path ends there and is not just the start of a longer one.
  EXPECT_NE(
      run_to_end("/bin/pwd", {"-P"}, {}, 24, 80, dir.path()).find(dir.path().string() + "\r\n"),
      std::string::npos);
  // Without a directory the program shares the host's.
  EXPECT_NE(run_to_end("/bin/pwd", {"-P"}).find(fs::canonical(fs::current_path()).string()),
            std::string::npos);
}

TEST(PtySessionTest, NamesAreLookedUpAlongTheProgramsPath) {
  TempDir first, second;
  // A file with no execute bit at all cannot be run even by root, so the result does not depend on
  // which user runs the tests.
  first.write("balgin-probe", "#!/bin/sh\necho not-runnable\n", fs::perms::owner_read);
  second.write("balgin-probe", "#!/bin/sh\necho probe-ran \"$@\"\n", fs::perms::owner_all);
  std::string path = first.path().string() + ":" + second.path().string() + ":/usr/bin:/bin";

  // A match that may not be run is passed over for a later one that may.
  EXPECT_NE(run_to_end("balgin-probe", {"x"}, {{"PATH", path}}).find("probe-ran x"),
            std::string::npos);

  // The host's own PATH plays no part.
  auto missing =
      PtySession::spawn_program("balgin-probe", {}, {}, Pairs{{"PATH", "/usr/bin:/bin"}}, 24, 80);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "balgin-probe: command not found");

  // An empty entry stands for the working directory.
  EXPECT_NE(run_to_end("balgin-probe", {}, {{"PATH", "/usr/bin::/bin"}}, 24, 80, second.path())
                .find("probe-ran"),
            std::string::npos);
}

TEST(PtySessionTest, TerminalHasTheRequestedSizeRaisedToOne) {
  struct Case {
    std::uint16_t rows, cols;
    std::string expected;
  } cases[] = {
      {24, 80, "24 80\r\n"},
      {0, 0, "1 1\r\n"},
      {0, 132, "1 132\r\n"},
      {50, 0, "50 1\r\n"},
      {65535, 65535, "65535 65535\r\n"},
  };
  for (const auto& c : cases) {
    // Compares the whole output, so nothing but the answer of stty may appear. For 0 by 132 just
    // the rows are raised, giving "1 132".
    EXPECT_EQ(run_to_end("stty", {"size"}, {}, c.rows, c.cols), c.expected)
        << c.rows << "x" << c.cols;
  }
}

TEST(PtySessionTest, ResizeReachesTheProgramUnchanged) {
  // Each read holds the script until a newline arrives. Resizing first and writing the newline
  // second therefore guarantees that the next stty sees the new size.
  auto r = start("/bin/sh", {"-c", "stty size; read a; stty size; read b; stty size"});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->out->wait_for("24 80\r\n"));

  ASSERT_TRUE(r->session.resize(40, 132).has_value());
  ASSERT_TRUE(r->session.write_input("\n").has_value());
  ASSERT_TRUE(r->out->wait_for("40 132\r\n")) << r->out->text();

  // Here the caller's values pass through as they are, even 0.
  ASSERT_TRUE(r->session.resize(0, 7).has_value());
  ASSERT_TRUE(r->session.write_input("\n").has_value());
  ASSERT_TRUE(r->out->wait_for("0 7\r\n")) << r->out->text();
  EXPECT_EQ(r->wait(), 0u);
}

TEST(PtySessionTest, InputReachesTheProgramAndIsEchoed) {
  auto r = start("cat", {});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->session.write_input("hello\n").has_value());
  // The terminal's echo, then cat's copy.
  ASSERT_TRUE(r->out->wait_for("hello\r\nhello\r\n")) << r->out->text();

  // Erasing takes back a whole UTF-8 character, not one byte of it.
  ASSERT_TRUE(r->session.write_input("h\xc3\xa9\xc3\xa9\x7f\n").has_value());
  ASSERT_TRUE(r->out->wait_for("\b \b\r\nh\xc3\xa9\r\n")) << r->out->text();

  // Ctrl-D at the start of a line gives cat a read of 0 bytes, which it takes as the end of its
  // input, so it exits with 0.
  ASSERT_TRUE(r->session.write_input("\x04").has_value());
  ASSERT_TRUE(r->out->wait_end());
  EXPECT_EQ(r->wait(), 0u);
}

TEST(PtySessionTest, LargeInputArrivesWhole) {
  // More than the terminal's input queue holds, so the write has to wait for the program.
  auto r = start("/bin/sh", {"-c", "stty raw -echo; echo ready; head -c 200000 | wc -c"});
  ASSERT_TRUE(r);
  // The data may be sent only after stty has taken effect. Before that the terminal would still
  // collect input into lines of limited length and echo it into the output.
  ASSERT_TRUE(r->out->wait_for("ready"));
  std::string data(200000, 'x');
  ASSERT_TRUE(r->session.write_input(data).has_value());
  ASSERT_TRUE(r->out->wait_end());
  EXPECT_NE(r->out->text().find("200000"), std::string::npos) << r->out->text();
  EXPECT_EQ(r->wait(), 0u);
}

TEST(PtySessionTest, BlockingReadsAndWritesSurviveANonBlockingHandle) {
  auto r = start("/bin/sh", {"-c", "stty raw -echo; echo ready; head -c 200000 | wc -c"});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->out->wait_for("ready"));
  // One open file behind every handle: this makes the reader's and the writer's non-blocking too.
  auto other = r->session.duplicate();
  ASSERT_TRUE(other) << other.error().message;
  // F_SETFL replaces the whole set of flags, so the current ones are read first and O_NONBLOCK is
  // added to them.
  ASSERT_EQ(fcntl(other->get(), F_SETFL, fcntl(other->get(), F_GETFL) | O_NONBLOCK), 0);
  ASSERT_TRUE(r->session.write_input(std::string(200000, 'x')).has_value());
  ASSERT_TRUE(r->out->wait_end());
  EXPECT_NE(r->out->text().find("200000"), std::string::npos) << r->out->text();
  EXPECT_EQ(r->wait(), 0u);
}

TEST(PtySessionTest, SpawnInEnvGivesExactlyTheGivenEnvironment) {
  std::optional<std::string> saved;
  if (const char* s = getenv("SHELL")) saved = s;
  ASSERT_EQ(setenv("BALGIN_FROM_HOST", "host-value", 1), 0);
  struct Case {
    std::optional<std::string> host_shell;
    Pairs env;
    std::string expected;  // host variable | pair | TERM | SHELL ("?" any absolute path)
  } cases[] = {
      {"/bin/host-shell", {{"BALGIN_PAIR", "p"}}, "<|p|xterm-256color|unset>"},
      {"/bin/host-shell", {{"TERM", "vt100"}, {"SHELL", "/bin/mine"}}, "<||vt100|/bin/mine>"},
      {"/bin/host-shell",
       {{"BALGIN_PAIR", "a"}, {"BALGIN_PAIR", "b"}},
       "<|b|xterm-256color|unset>"},
      {std::nullopt, {}, "<||xterm-256color|?>"},
  };
  // ${SHELL-unset} without a colon prints "unset" only when the variable does not exist; an empty
  // SHELL would show as nothing between the last bar and the bracket.
  const std::string script =
      "printf '<%s|%s|%s|%s>' \"$BALGIN_FROM_HOST\" \"$BALGIN_PAIR\" \"$TERM\" "
      "\"${SHELL-unset}\"";
  for (const auto& c : cases) {
    if (c.host_shell)
      ASSERT_EQ(setenv("SHELL", c.host_shell->c_str(), 1), 0);
    else
      ASSERT_EQ(unsetenv("SHELL"), 0);
    auto session = PtySession::spawn_in_env("/bin/sh", std::vector<std::string>{"-c", script}, {},
                                            c.env, 24, 80);
    ASSERT_TRUE(session) << session.error().message;
    auto reader = session->reader();
    ASSERT_TRUE(reader);
    Running r{std::move(*session), std::make_unique<Output>(std::move(*reader))};
    ASSERT_TRUE(r.out->wait_end());
    r.wait();
    const std::string out = r.out->text();
    // The question mark is no literal output: the search stops at the slash that begins the path.
    if (c.expected.ends_with("|?>")) {
      EXPECT_NE(out.find("<||xterm-256color|/"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
  }
  unsetenv("BALGIN_FROM_HOST");
  if (saved)
    setenv("SHELL", saved->c_str(), 1);
  else
    unsetenv("SHELL");
}

TEST(PtySessionTest, FailedStartNamesTheProblemAndLeavesNoDescriptor) {
  TempDir dir;
  fs::path plain = dir.write("plain.txt", "just text\n", fs::perms::owner_read);
  fs::create_directory(dir.path() / "subdir");
  std::string program_dir = (dir.path() / "subdir").string();
  struct Case {
    std::string program;
    std::vector<std::string> args;
    fs::path cwd;
    Pairs env;
    std::string expected;
  } cases[] = {
      {"balgin-no-such-program", {}, {}, {}, "balgin-no-such-program: command not found"},
      {"/nonexistent/balgin-prog",
       {},
       {},
       {},
       "/nonexistent/balgin-prog: no such file or directory"},
      {plain.string(), {}, {}, {}, plain.string() + ": permission denied"},
      {"./plain.txt", {}, dir.path(), {}, "./plain.txt: permission denied"},
      {program_dir, {}, {}, {}, program_dir + ": is a directory"},
      {"subdir", {}, {}, {{"PATH", dir.path().string()}}, "subdir: is a directory"},
      {"sh",
       {},
       "/nonexistent-dir",
       {},
       "sh: cannot change directory to /nonexistent-dir: no such file or directory"},
      {"sh",
       {},
       plain,
       {},
       "sh: cannot change directory to " + plain.string() + ": not a directory"},
      {"", {}, {}, {}, "no program to run"},
      {std::string("s\0h", 3), {}, {}, {}, "program name contains a NUL byte"},
      {"sh", {std::string("a\0b", 3)}, {}, {}, "sh: argument contains a NUL byte"},
      {"sh", {}, std::string("/tmp\0x", 6), {}, "working directory contains a NUL byte"},
      {"sh", {}, {}, {{"A=B", "x"}}, "invalid environment variable name: A=B"},
      {"sh", {}, {}, {{"", "x"}}, "invalid environment variable name: "},
      {"sh", {}, {}, {{"A", std::string("x\0y", 3)}}, "environment variable A contains a NUL byte"},
  };
  for (const auto& c : cases) {
    // Counted anew for each case, so a descriptor left behind is reported against the input that
    // caused it.
    std::size_t before = open_descriptors();
    auto session = PtySession::spawn_program(c.program, c.args, c.cwd, c.env, 24, 80);
    ASSERT_FALSE(session.has_value()) << c.expected;
    EXPECT_EQ(session.error().message, c.expected);
    EXPECT_TRUE(descriptors_back_to(before)) << c.expected;
  }
}

TEST(PtySessionTest, WaitReturnsTheExitCode) {
  struct Case {
    std::string script;
    std::uint32_t expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto session = PtySession::spawn_program("/bin/sh", std::vector<std::string>{"-c", c.script},
                                             {}, {}, 24, 80);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto code = session->wait();
    ASSERT_TRUE(code.has_value()) << code.error().message;
    EXPECT_EQ(*code, c.expected) << c.script;
    // The first wait has already collected the process, so the system has no status left to give;
    // the answer has to come from the session.
    auto again = session->wait();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, c.expected) << c.script;
  }
}

TEST(PtySessionTest, ReaderTakenBeforeTheExitSeesAllOutputThenTheEnd) {
  auto session = PtySession::spawn_program("/bin/sh", std::vector<std::string>{"-c", "echo bye"},
                                           {}, {}, 24, 80);
  ASSERT_TRUE(session.has_value()) << session.error().message;
  auto reader = session->reader();
  ASSERT_TRUE(reader.has_value());
  // Waiting before reading works because the five bytes of output fit in the terminal's buffer. A
  // program with much more to say would block on a full buffer and never exit.
  ASSERT_EQ(session->wait(), 0u);

  std::string text;
  char buf[64];
  while (true) {
    auto n = reader->read(std::span(buf));
    ASSERT_TRUE(n.has_value()) << n.error().message;
    if (*n == 0) break;
    text.append(buf, *n);
  }
  EXPECT_EQ(text, "bye\r\n");
  // The end stays the end.
  EXPECT_EQ(reader->read(std::span(buf)).value_or(99), 0u);
}

TEST(PtySessionTest, ReaderOutlivesTheSession) {
  std::size_t before = open_descriptors();
  std::optional<Output> out;
  pid_t pid;
  {
    auto session = PtySession::spawn_program(
        "/bin/sh", std::vector<std::string>{"-c", "read x; echo got-$x"}, {}, {}, 24, 80);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    pid = session->pid();
    auto reader = session->reader();
    ASSERT_TRUE(reader.has_value());
    out.emplace(std::move(*reader));
    ASSERT_TRUE(session->write_input("1\n").has_value());
  }
  EXPECT_TRUE(out->wait_for("got-1\r\n")) << out->text();
  EXPECT_TRUE(out->wait_end());
  // Joins the thread and so closes the reader's descriptor, which would otherwise still be
  // included in the count below.
  out.reset();
  EXPECT_TRUE(gone_within_patience(pid));
  EXPECT_TRUE(descriptors_back_to(before));
}

TEST(PtySessionTest, DroppedSessionIsReapedWhenItsProgramEnds) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"true", {}},
      // Still running when dropped: closing the terminal hangs it up.
      {"cat", {}},
      {"sleep", {"1000"}},
  };
  for (const auto& c : cases) {
    std::size_t before = open_descriptors();
    pid_t pid;
    {
      auto session = PtySession::spawn_program(c.program, c.args, {}, {}, 24, 80);
      ASSERT_TRUE(session.has_value()) << session.error().message;
      pid = session->pid();
    }
    EXPECT_TRUE(gone_within_patience(pid)) << c.program << " left as a zombie or still running";
    EXPECT_TRUE(descriptors_back_to(before)) << c.program;
  }
}

TEST(PtySessionTest, ProgramLeadsItsOwnSessionOnItsOwnTerminal) {
  auto cat = start("cat", {});
  ASSERT_TRUE(cat);
  EXPECT_EQ(getsid(cat->session.pid()), cat->session.pid());
  EXPECT_NE(getsid(cat->session.pid()), getsid(0));

  // A second program reaches its terminal through /dev/tty and holds nothing of the first's.
  std::string out = sh_output("echo via-tty > /dev/tty; ls -l /proc/$$/fd/");
  EXPECT_NE(out.find("via-tty"), std::string::npos) << out;
  EXPECT_EQ(out.find("ptmx"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;

  ASSERT_TRUE(cat->session.write_input("\x04").has_value());
  EXPECT_EQ(cat->wait(), 0u);
}

TEST(PtySessionTest, ProgramStartsWithDefaultSignals) {
  struct sigaction ignore {
  }, old_int{};
  // Ignored signals and the signal mask both survive fork and exec, so the program would start
  // with SIGINT ignored and SIGTERM blocked unless spawning resets them.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  std::string out = run_to_end("grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});

  // Both settings are restored before the checks, since a fatal assertion leaves the test at once.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // Signals 32 and 33 belong to the C library, which refuses to change them and sets them up
  // itself in every program it starts; a host whose own parent ignored them passes that on.
  auto at = out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << out;
  // The label and its tab take 8 characters, followed by 16 hexadecimal digits. Signal n is bit n
  // - 1: an ignored SIGINT, signal 2, would show as 2.
  unsigned long long ignored = std::stoull(out.substr(at + 8, 16), nullptr, 16);
  const unsigned long long libc_reserved = (1ULL << 31) | (1ULL << 32);
  EXPECT_EQ(ignored & ~libc_reserved, 0u) << out;
}

TEST(PtySessionTest, StartsWhenTheHostHasNoStandardStreams) {
  // A program launched from a desktop may find descriptors 0 to 2 closed; the terminal and the
  // failure pipe then get those numbers and must survive the child's setup of its own streams.
  int saved[3];
  // Asks for copies numbered 10 or higher, clear of the three numbers about to be closed, and
  // marks them close-on-exec so that the started programs do not inherit them.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) close(fd);

  // Results are only collected while the streams are closed and checked after they are back,
  // because a failure message needs a working standard output.
  std::string good_error, bad_error, text;
  std::optional<std::uint32_t> code;
  bool clear_of_stdio = true;
  {
    auto good = PtySession::spawn_program(
        "/bin/sh", std::vector<std::string>{"-c", "read x; echo fine-$x"}, {}, {}, 24, 80);
    auto bad = PtySession::spawn_program("balgin-no-such-program", {}, {}, {}, 24, 80);
    if (bad) bad->wait();
    bad_error = bad ? "started" : bad.error().message;
    if (good) {
      auto reader = good->reader();
      (void)good->write_input("1\n");
      // fcntl fails on a number that is not open, so the flag stays true only if the session and
      // its reader keep their descriptors off 0, 1 and 2.
      for (int fd = 0; fd < 3; ++fd) clear_of_stdio = clear_of_stdio && fcntl(fd, F_GETFD) < 0;
      char buf[64];
      while (reader) {
        auto n = reader->read(std::span(buf));
        if (!n || *n == 0) break;
        text.append(buf, *n);
      }
      code = good->wait().value_or(99);
    } else {
      good_error = good.error().message;
    }
  }

  for (int fd = 0; fd < 3; ++fd) {
    // Runs after the sessions' scope has ended. The copy dup2 makes does not carry the
    // close-on-exec mark, so programs started by later tests can inherit the streams again.
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  EXPECT_EQ(good_error, "");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text, "1\r\nfine-1\r\n");
  EXPECT_TRUE(clear_of_stdio);
  EXPECT_EQ(bad_error, "balgin-no-such-program: command not found");
}

}  // namespace
}  // namespace balgin_pty
