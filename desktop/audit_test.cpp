/*
 * Exercises the audit trail through its public functions against real files. Most tests take a
 * TempDir of their own, write entries through AuditLog or by hand, and judge the result by reading
 * it back with read_audit or by looking at modes, sizes and neighbouring files. The rest check the
 * pure functions: the JSON line, the policy hash and the terminal table. An ASSERT guards a result
 * before it is dereferenced, since using the value of a failed std::expected is undefined. The
 * default path test changes the process's environment, so it must not run beside threads that read
 * it.
 */
#include "desktop/audit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/test_support.hpp"

namespace balgin_desktop {
namespace {

namespace fs = std::filesystem;

// Masks off the file type bits, so a private regular file compares equal to 0600. A failed stat is
// reported here and yields 0, because the struct starts zeroed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The initialisers follow AuditEntry's field order. With a fixed time, append has nothing to fill
// in and a line's length depends only on the command and the status, which the rotation test
// relies on.
AuditEntry entry(std::string command, std::optional<int> status = std::nullopt) {
  return {"2026-01-02T03:04:05.006Z", "run", "list files", std::move(command), "allow",
          "list directory contents",  "abc", status};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Audit, NewLogAndItsDirectoryArePrivate) {
  TempDir dir;
  auto path = dir.path() / "state" / "balgin" / "audit.jsonl";
  auto log = AuditLog::open(path);
  ASSERT_TRUE(log) << log.error();
  ASSERT_TRUE(log->append(entry("ls")));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
}

TEST(Audit, ExistingLogIsMadePrivateAndKeptAppending) {
  TempDir dir;
  auto path = dir.path() / "audit.jsonl";
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // log is opened.
  std::ofstream(path) << audit_line(entry("pwd")) << '\n';
  // Set explicitly, as the mode the file was created with depends on the umask.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto log = AuditLog::open(path);
  ASSERT_TRUE(log) << log.error();
  ASSERT_TRUE(log->append(entry("ls")));
  EXPECT_EQ(mode_of(path), 0600u);
  auto read = read_audit(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[0].command, "pwd");
  EXPECT_EQ(read->entries[1].command, "ls");
}

TEST(Audit, SymlinkInPlaceOfTheLogIsNotFollowed) {
  TempDir dir;
  auto target = dir.path() / "elsewhere";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, dir.path() / "audit.jsonl");
  EXPECT_FALSE(AuditLog::open(dir.path() / "audit.jsonl"));
  // The target is itself a regular file, so a check of the file type after following the link
  // would have let it through. Unchanged content shows it was neither truncated nor appended to.
  EXPECT_EQ(slurp(target), "keep\n");
}

// A FIFO, a device or a link to one in the log's place: opening and reading fail at once with a
// message instead of blocking on the FIFO or reading the device without end.
TEST(Audit, OnlyARegularFileIsALog) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir.path() / "zero.jsonl";
  fs::create_symlink("/dev/zero", zero);
  const auto dev_null = fs::path("/dev/null");
  for (const auto& path : {fifo, dev_null}) {
    auto log = AuditLog::open(path);
    ASSERT_FALSE(log) << path;
    EXPECT_NE(log.error().find("not a regular file"), std::string::npos) << log.error();
  }
  for (const auto& path : {fifo, zero, dev_null}) {
    auto read = read_audit(path);
    ASSERT_FALSE(read) << path;
    EXPECT_NE(read.error().find("not a regular file"), std::string::npos) << read.error();
  }
  // The same for the rotated file beside the log.
  const auto log = dir.path() / "audit.jsonl";
  std::ofstream(log) << audit_line(entry("ls")) << '\n';
  fs::create_symlink("/dev/zero", dir.path() / "audit.jsonl.1");
  // The current log is readable, so the failure comes from the rotated file: one bad file fails
  // the whole read instead of giving part of the trail.
  EXPECT_FALSE(read_audit(log));
}

TEST(Audit, AFileLargerThanAnyLogIsNotRead) {
  TempDir dir;
  const auto path = dir.path() / "audit.jsonl";
  {
    std::ofstream(path) << audit_line(entry("ls")) << '\n';
  }
  // Extending by truncate reaches one byte past the limit, 67108865, without writing that much
  // data.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(audit_read_limit) + 1), 0);
  auto read = read_audit(path);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("larger than"), std::string::npos) << read.error();
  // Cut back to the first line and its newline, the same file reads again, so its size was the
  // only reason for the refusal.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(audit_line(entry("ls")).size() + 1)), 0);
  ASSERT_TRUE(read_audit(path));
  EXPECT_EQ(read_audit(path)->entries.size(), 1u);
}

TEST(Audit, RotatesBeforeALineWouldPassTheLimitKeepingOneOldFile) {
  TempDir dir;
  auto path = dir.path() / "audit.jsonl";
  // The extra byte is the newline. The names cmd-0 to cmd-6 are equally long, so this size holds
  // for each line below.
  const auto line_size = audit_line(entry("cmd-0")).size() + 1;
  // Room for exactly three lines per file.
  auto log = AuditLog::open(path, line_size * 3);
  ASSERT_TRUE(log);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->append(entry("cmd-" + std::to_string(i))));
  EXPECT_FALSE(fs::exists(dir.path() / "audit.jsonl.1"));
  // A file filled exactly to the limit stays; only a line that would go past it causes a rotation.
  EXPECT_EQ(fs::file_size(path), line_size * 3);

  ASSERT_TRUE(log->append(entry("cmd-3")));
  ASSERT_TRUE(fs::exists(dir.path() / "audit.jsonl.1"));
  EXPECT_EQ(mode_of(dir.path() / "audit.jsonl.1"), 0600u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(fs::file_size(path), line_size);

  // A second rotation replaces the older file: at most two files' worth is kept.
  for (int i = 4; i < 7; ++i) ASSERT_TRUE(log->append(entry("cmd-" + std::to_string(i))));
  // cmd-4 and cmd-5 fill the file that cmd-3 began, then cmd-6 rotates it over the one holding
  // cmd-0 to cmd-2. The rotated file is read first, which keeps the order oldest first.
  auto read = read_audit(path);
  ASSERT_TRUE(read);
  std::vector<std::string> commands;
  for (const auto& e : read->entries) commands.push_back(e.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"cmd-3", "cmd-4", "cmd-5", "cmd-6"}));
}

TEST(Audit, ALineLargerThanTheLimitStillLandsInAFileOfItsOwn) {
  TempDir dir;
  auto path = dir.path() / "audit.jsonl";
  auto log = AuditLog::open(path, 64);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append(entry(std::string(200, 'x'))));
  // The long line already exceeds 64 bytes, so this append moves it to the rotated file, from
  // where it is still read.
  ASSERT_TRUE(log->append(entry("ls")));
  auto read = read_audit(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[1].command, "ls");
}

TEST(Audit, ConcurrentAppendsKeepWholeLines) {
  TempDir dir;
  auto path = dir.path() / "audit.jsonl";
  auto log = AuditLog::open(path, 4096);
  ASSERT_TRUE(log);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run; log is shared, and outlives
    // them thanks to the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(log->append(entry(std::to_string(t))));
    });
  }
  for (auto& th : threads) th.join();
  auto read = read_audit(path);
  ASSERT_TRUE(read);
  // 200 lines of over 150 bytes pass 4096 several times, so older ones are rotated away. The count
  // of entries therefore proves nothing here, but a torn or interleaved line would show as
  // unreadable.
  EXPECT_EQ(read->unreadable, 0u);
}

TEST(Audit, LineRoundTripsAndFillsInTheTime) {
  // A missing status and a status of 0 must stay distinct through the round trip.
  for (auto status : {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{127}}) {
    auto e = entry("cd 'My Docs'", status);
    EXPECT_EQ(parse_audit_line(audit_line(e)), e);
  }
  EXPECT_EQ(audit_line(entry("ls", 2)),
            R"({"time":"2026-01-02T03:04:05.006Z","event":"run","request":"list files",)"
            R"("command":"ls","verdict":"allow","reason":"list directory contents",)"
            R"("policy_hash":"abc","exit_status":2})");
  // Bytes that are not UTF-8 are replaced, never a failed write.
  auto odd = entry("cat \xff");
  // Only parsing is checked, since the replaced byte keeps the result from equaling the original.
  EXPECT_TRUE(parse_audit_line(audit_line(odd)));

  TempDir dir;
  auto log = AuditLog::open(dir.path() / "audit.jsonl");
  ASSERT_TRUE(log);
  auto fresh = entry("ls");
  fresh.time.clear();
  ASSERT_TRUE(log->append(fresh));
  auto read = read_audit(dir.path() / "audit.jsonl");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 1u);
  EXPECT_EQ(read->entries[0].time.size(), std::string_view("2026-01-02T03:04:05.006Z").size());
  EXPECT_TRUE(read->entries[0].time.ends_with('Z'));
}

TEST(Audit, UnreadableLinesAreCountedAndSkipped) {
  // Cut to 32 bits, the last three statuses would read as 1, 2147483647 and -1.
  for (std::string_view bad :
       {"not json", "[1,2]", R"({"time":1})",
        R"({"time":"t","event":"e","request":"r","command":"c",)"
        R"("verdict":"v","reason":"r","policy_hash":"h","exit_status":"0"})",
        // Past what a status can be: read cut to fit it would log another status.
        R"({"time":"t","event":"e","request":"r","command":"c",)"
        R"("verdict":"v","reason":"r","policy_hash":"h","exit_status":4294967297})",
        R"({"time":"t","event":"e","request":"r","command":"c",)"
        R"("verdict":"v","reason":"r","policy_hash":"h","exit_status":-2147483649})",
        R"({"time":"t","event":"e","request":"r","command":"c",)"
        R"("verdict":"v","reason":"r","policy_hash":"h","exit_status":18446744073709551615})"}) {
    EXPECT_FALSE(parse_audit_line(bad)) << bad;
  }
  // Both ends of int are still accepted, so the range check must be inclusive.
  for (int status : {INT_MIN, -1, 0, 255, INT_MAX}) {
    AuditEntry e = entry("ls");
    e.exit_status = status;
    EXPECT_EQ(parse_audit_line(audit_line(e)), e) << status;
  }
  TempDir dir;
  auto path = dir.path() / "audit.jsonl";
  std::ofstream(path) << audit_line(entry("ls")) << "\n{\"torn\n";
  auto read = read_audit(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->entries.size(), 1u);
  EXPECT_EQ(read->unreadable, 1u);
  // A log not yet written is an empty trail, while a directory in its place is an error.
  auto missing = read_audit(dir.path() / "none.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->entries.empty());
  fs::create_directory(dir.path() / "adir");
  EXPECT_FALSE(read_audit(dir.path() / "adir"));
}

TEST(Audit, DefaultPathFollowsXdgStateHome) {
  // Copied into strings, because setenv may invalidate what getenv returned.
  std::optional<std::string> xdg, home;
  if (const char* v = getenv("XDG_STATE_HOME")) xdg = v;
  if (const char* v = getenv("HOME")) home = v;
  setenv("HOME", "/h", 1);
  setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(AuditLog::default_path(), fs::path("/x/state/balgin/audit.jsonl"));
  setenv("XDG_STATE_HOME", "relative", 1);
  EXPECT_EQ(AuditLog::default_path(), fs::path("/h/.local/state/balgin/audit.jsonl"));
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(AuditLog::default_path(), fs::path("/h/.local/state/balgin/audit.jsonl"));
  unsetenv("HOME");
  EXPECT_FALSE(AuditLog::default_path());
  // A variable that was unset at the start needs no restoring: both are unset by now.
  if (xdg) setenv("XDG_STATE_HOME", xdg->c_str(), 1);
  if (home) setenv("HOME", home->c_str(), 1);
}

TEST(Audit, PolicyHashIsSha256) {
  EXPECT_EQ(audit_policy_hash(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(audit_policy_hash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits after the padding bit, so a second block is needed.
  EXPECT_EQ(audit_policy_hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
  EXPECT_EQ(audit_policy_hash(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Audit, TableEscapesControlCharacters) {
  auto e = entry("printf '\x1b]0;x\x07'\nls", 0);
  // The last two bytes encode U+009B, a control character above ASCII that a check for bytes below
  // 0x20 would miss.
  e.request = "a\tb\xc2\x9b";
  auto table = audit_table({e});
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.find('\x07'), std::string::npos);
  EXPECT_EQ(table.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(table.find("\\x1b]0;x\\x07'\\nls"), std::string::npos);
  EXPECT_NE(table.find("a\\tb\\u009b"), std::string::npos);
  // A header and one row, columns aligned.
  auto newline = table.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(table.starts_with("TIME"));
  // Subtracting the newline's position and one more turns the match into a column within the row,
  // comparable with the header's.
  EXPECT_EQ(table.find("EVENT"), table.find("run", newline) - newline - 1);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2);
}

// A real newline and a backslash followed by n are different commands and look different.
TEST(Audit, TableTellsABackslashFromAnEscape) {
  const auto newline = audit_table({entry("echo a\nb")});
  const auto backslash = audit_table({entry("echo a\\nb")});
  EXPECT_NE(newline, backslash);
  // Were the backslash not doubled, both commands would appear as this same text.
  EXPECT_NE(newline.find("echo a\\nb"), std::string::npos) << newline;
  EXPECT_NE(backslash.find("echo a\\\\nb"), std::string::npos) << backslash;
}

}  // namespace
}  // namespace balgin_desktop
