// The host's threads against each other: a program's reader thread against the term commands,
// a session replaced or ended while its reader runs, the bound on messages in flight, and the
// command worker fed from several threads. Run under ThreadSanitizer by `make tsan`.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/bridge.hpp"
#include "desktop/state.hpp"

namespace balgin_desktop {
namespace {

using namespace std::chrono_literals;

// Collects a program's messages. With auto_deliver it reports each one taken at once, as a
// page keeping up would; otherwise only when deliver() is called.
class Collector : public Channel {
 public:
  explicit Collector(bool auto_deliver = true, std::size_t extra_reports = 0)
      : auto_deliver_(auto_deliver), extra_reports_(extra_reports) {}

  // Every send fails from now on, as it does once a page has gone.
  void fail_sends() { failing_ = true; }

  bool send(std::string message) override {
    if (failing_) return false;
    // Reports for messages never sent, made before the first one is counted as delivered.
    for (std::size_t i = std::exchange(extra_reports_, 0); i > 0; --i) delivered();
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      ++undelivered_;
      max_undelivered_ = std::max(max_undelivered_, undelivered_);
    }
    changed_.notify_all();
    if (auto_deliver_) deliver(1);
    return true;
  }

  // Takes up to n of the messages waiting, as a page does: it cannot report one it has not been
  // given, even when the reader has counted it as sent a moment before handing it over.
  void deliver(std::size_t n) {
    std::size_t taken = 0;
    {
      std::lock_guard lock(mutex_);
      taken = std::min(n, undelivered_);
      undelivered_ -= taken;
    }
    for (std::size_t i = 0; i < taken; ++i) delivered();
  }

  bool wait_exit(std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return !messages_.empty() && messages_.back() == R"({"type":"exit"})";
    });
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t max_undelivered() {
    std::lock_guard lock(mutex_);
    return max_undelivered_;
  }

 private:
  const bool auto_deliver_;
  std::size_t extra_reports_;  // used by the reader thread only
  std::atomic<bool> failing_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::size_t undelivered_ = 0;
  std::size_t max_undelivered_ = 0;
};

// Runs one command; the answer's text, or "error: " and the rejection.
std::string run(Bridge& bridge, std::string_view cmd, const Json& args = Json::object(),
                std::shared_ptr<Channel> channel = nullptr) {
  std::string out = "no answer";
  bridge.handle(cmd, args, std::move(channel),
                [&](Answer a) { out = a ? *a : "error: " + a.error(); });
  return out;
}

// Plans the line as an interactive program and starts it.
void start(Bridge& bridge, const std::string& line, std::shared_ptr<Channel> channel) {
  const Json planned = Json::parse(run(bridge, "shell_run", {{"line", line}, {"origin", "user"}}));
  ASSERT_FALSE(planned["interactive"].is_null()) << planned;
  ASSERT_EQ(run(bridge, "shell_spawn", {{"rows", 24}, {"cols", 80}}, std::move(channel)), "null");
}

// Every message is an update until the one exit message at the end.
void expect_stream(const std::vector<std::string>& messages) {
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), R"({"type":"exit"})");
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    const Json m = Json::parse(messages[i]);
    EXPECT_EQ(m["type"], "update") << i;
    EXPECT_EQ(m["full"], false) << i;
  }
}

// The rows of a snapshot or update as lines of text, without their blank tails.
std::string text_of(const Json& snapshot) {
  std::string text;
  for (const auto& row : snapshot["rows_data"]) {
    const Json& runs = row[1];
    for (std::size_t i = 1; i < runs.size(); i += 2) {
      if (runs[i].is_string()) {
        text += runs[i].get<std::string>();
      } else {
        for (const auto& cell : runs[i]) text += cell.get<std::string>();
      }
    }
    text += '\n';
  }
  return text;
}

// The pid of the stored session's program, or -1 when there is none.
pid_t session_pid(Bridge& bridge) {
  std::lock_guard lock(bridge.interactive_state().session_mutex);
  return bridge.interactive_state().session ? bridge.interactive_state().session->pty.pid() : -1;
}

// Polls until done() holds, for at most a minute (a loaded machine); false if it never does.
template <class Done>
bool settled(Done done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The program has ended and been reaped by the host: its pid names nothing any more.
bool gone(pid_t pid) {
  return settled([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

bool screen_shows(Bridge& bridge, std::string_view text) {
  return text_of(Json::parse(run(bridge, "term_render"))).find(text) != std::string::npos;
}

class ThreadsTest : public ::testing::Test {
 protected:
  ThreadsTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "balgin-threads-XXXXXX");
    dir_ = mkdtemp(pattern.data());
  }
  ~ThreadsTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path policy() const { return dir_ / "policy.json"; }

 private:
  std::filesystem::path dir_;
};

TEST_F(ThreadsTest, ReaderFeedsTheEmulatorWhileTermCommandsUseIt) {
  Bridge bridge(policy());
  auto out = std::make_shared<Collector>();
  start(bridge, "seq 1 8000", out);
  // Every term command, over and over, while the program's output pours into the same screen.
  unsigned rounds = 0;
  do {
    for (const char* cmd : {"term_feed", "term_render", "term_scroll", "term_resize"}) {
      Json args = Json::object();
      if (std::string_view(cmd) == "term_feed") args = {{"data", "\x1b[Hx"}};
      if (std::string_view(cmd) == "term_scroll") args = {{"offset", rounds % 50}};
      if (std::string_view(cmd) == "term_resize") args = {{"cols", 60 + rounds % 40}, {"rows", 24}};
      ASSERT_FALSE(run(bridge, cmd, args).starts_with("error")) << cmd;
    }
    ++rounds;
  } while (!out->wait_exit(0s));
  ASSERT_TRUE(out->wait_exit());
  expect_stream(out->messages());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  EXPECT_TRUE(screen_shows(bridge, "8000"));
}

TEST_F(ThreadsTest, SessionReplacedWhileItsReaderRuns) {
  Bridge bridge(policy());
  auto first = std::make_shared<Collector>();
  auto second = std::make_shared<Collector>();
  start(bridge, "yes", first);
  const pid_t first_pid = session_pid(bridge);
  // A second program while the first is still printing: the first is hung up and its reader
  // stopped, without an exit message (no page waits for it any more).
  start(bridge, "seq 1 20", second);
  ASSERT_TRUE(second->wait_exit());
  expect_stream(second->messages());
  EXPECT_TRUE(gone(first_pid));
  const auto first_messages = first->messages();
  EXPECT_TRUE(first_messages.empty() || first_messages.back() != R"({"type":"exit"})");
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  // With no session left, these change nothing.
  EXPECT_EQ(run(bridge, "shell_write", {{"data", "q"}}), "null");
  EXPECT_EQ(run(bridge, "shell_resize", {{"rows", 10}, {"cols", 10}}), "null");
  EXPECT_EQ(run(bridge, "shell_end"), "null");
}

TEST_F(ThreadsTest, ShellEndHangsUpAProgramThatStillPrints) {
  Bridge bridge(policy());
  auto out = std::make_shared<Collector>();
  start(bridge, "yes", out);
  const pid_t pid = session_pid(bridge);
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  EXPECT_TRUE(gone(pid));
  // The next program starts as usual.
  auto next = std::make_shared<Collector>();
  start(bridge, "/bin/echo again", next);
  ASSERT_TRUE(next->wait_exit());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  EXPECT_TRUE(screen_shows(bridge, "again"));
}

// shell_end follows the end of output, which is not the end of the program: one that lets go of
// its terminal and carries on (nohup, a daemon) must not hold the commands behind it.
TEST_F(ThreadsTest, ShellEndNeverWaitsForAProgramThatIgnoresTheHangUp) {
  Bridge bridge(policy());
  auto out = std::make_shared<Collector>();
  start(bridge, "sh -c 'trap \"\" HUP; exec sleep 120 </dev/null >/dev/null 2>&1'", out);
  const pid_t pid = session_pid(bridge);
  ASSERT_TRUE(out->wait_exit());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  // Answered while the program still runs, detached; it is not the bridge's to kill.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(run(bridge, "core_version"), "\"0.1.0\"");
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone(pid));
}

TEST_F(ThreadsTest, AChannelClosedByItsTransportHangsUpItsProgram) {
  Bridge bridge(policy(), BridgeOptions{.max_in_flight = 2});
  // A page that took nothing and then went away: its reader must not go on feeding forever.
  auto out = std::make_shared<Collector>(/*auto_deliver=*/false);
  start(bridge, "yes", out);
  const pid_t pid = session_pid(bridge);
  std::this_thread::sleep_for(50ms);
  out->close();
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(session_pid(bridge), -1);
}

TEST_F(ThreadsTest, AChannelWhoseSendFailsHangsUpItsProgram) {
  Bridge bridge(policy());
  auto out = std::make_shared<Collector>();
  out->fail_sends();
  start(bridge, "yes", out);
  const pid_t pid = session_pid(bridge);
  EXPECT_TRUE(gone(pid));
}

// Reports beyond what was sent (a confused or hostile page) never stop the updates, and never
// let more than the bound be in flight either.
TEST_F(ThreadsTest, ExtraDeliveryReportsNeitherStopNorOpenTheBound) {
  {
    Bridge bridge(policy(), BridgeOptions{.max_in_flight = 2});
    auto out = std::make_shared<Collector>(/*auto_deliver=*/true, /*extra_reports=*/1);
    start(bridge, "seq 1 50000", out);
    ASSERT_TRUE(out->wait_exit());
    expect_stream(out->messages());
    EXPECT_GT(out->messages().size(), 10u);
    EXPECT_EQ(run(bridge, "shell_end"), "null");
  }
  {
    Bridge bridge(policy(), BridgeOptions{.max_in_flight = 2});
    auto out = std::make_shared<Collector>(/*auto_deliver=*/false, /*extra_reports=*/100);
    start(bridge, "seq 1 50000", out);
    ASSERT_TRUE(out->wait_exit());
    // One of the hundred reports may stand for the first message, which had been sent: at most
    // the bound, that one, the last screen and the exit message.
    EXPECT_LE(out->messages().size(), 2u + 1u + 2u);
    EXPECT_EQ(run(bridge, "shell_end"), "null");
  }
}

// Sessions replaced without an end leave nothing behind: no program, no thread, no descriptor.
TEST_F(ThreadsTest, ReplacedSessionsLeaveNothingBehind) {
  Bridge bridge(policy());
  auto warm = std::make_shared<Collector>();
  start(bridge, "/bin/true", warm);
  ASSERT_TRUE(warm->wait_exit());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  ASSERT_TRUE(settled([&] { return true; }));
  const std::size_t fds = count_entries("/proc/self/fd");
  std::vector<pid_t> pids;
  for (int i = 0; i < 40; ++i) {
    start(bridge, "cat", std::make_shared<Collector>());
    pids.push_back(session_pid(bridge));
  }
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid;
  // Readers of replaced sessions are joined when the next program starts.
  auto last = std::make_shared<Collector>();
  start(bridge, "/bin/true", last);
  ASSERT_TRUE(last->wait_exit());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  EXPECT_TRUE(settled([&] { return count_entries("/proc/self/fd") <= fds; }))
      << count_entries("/proc/self/fd") << " descriptors, " << fds << " before";
}

TEST_F(ThreadsTest, APageThatFallsBehindGetsNoMoreThanTheBound) {
  Bridge bridge(policy(), BridgeOptions{.max_in_flight = 2});
  auto out = std::make_shared<Collector>(/*auto_deliver=*/false);
  start(bridge, "seq 1 50000", out);
  // Nothing is reported delivered: the reader keeps reading (the program finishes) but sends at
  // most the bound, then one update with the last screen and the exit message.
  ASSERT_TRUE(out->wait_exit());
  const auto messages = out->messages();
  EXPECT_LE(messages.size(), 2u + 2u);
  expect_stream(messages);
  EXPECT_TRUE(screen_shows(bridge, "50000"));
  EXPECT_EQ(run(bridge, "shell_end"), "null");
}

TEST_F(ThreadsTest, APageTakingMessagesLateStillGetsEveryChange) {
  Bridge bridge(policy(), BridgeOptions{.max_in_flight = 1});
  auto out = std::make_shared<Collector>(/*auto_deliver=*/false);
  start(bridge, "seq 1 20000", out);
  // A slow page on another thread: it takes one message now and then.
  std::atomic<bool> stop{false};
  std::thread page([&] {
    while (!stop) {
      std::this_thread::sleep_for(1ms);
      out->deliver(1);
    }
  });
  const bool ended = out->wait_exit();
  stop = true;
  page.join();
  ASSERT_TRUE(ended);
  expect_stream(out->messages());
  EXPECT_LE(out->max_undelivered(), 1u + 2u);
  // The last update shows the final line: nothing was lost by catching up.
  const auto messages = out->messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_NE(text_of(Json::parse(messages[messages.size() - 2])).find("20000\n"), std::string::npos);
  EXPECT_EQ(run(bridge, "shell_end"), "null");
}

// Each worker keeps the order: the terminal commands among themselves, the others among
// themselves (a line may run while the terminal's commands go on).
TEST_F(ThreadsTest, WorkersRunCommandsFromManyThreadsOneAtATimeInOrder) {
  Bridge bridge(policy());
  auto out = std::make_shared<Collector>();
  start(bridge, "seq 1 20000", out);
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::vector<int>> answered(kThreads);
  int total = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Shell lines, term commands and writes to the program, submitted as fast as possible.
        std::string cmd = i % 3 == 0 ? "shell_run" : i % 3 == 1 ? "term_feed" : "shell_write";
        Json args = i % 3 == 0   ? Json{{"line", "echo " + std::to_string(i)}, {"origin", "user"}}
                    : i % 3 == 1 ? Json{{"data", "."}}
                                 : Json{{"data", "x"}};
        bridge.submit(cmd, std::move(args), nullptr, [&, t, i](Answer a) {
          EXPECT_TRUE(a.has_value());
          std::lock_guard lock(mutex);
          answered[t].push_back(i);
          ++total;
          done.notify_all();
        });
      }
    });
  }
  for (auto& c : callers) c.join();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, 60s, [&] { return total == kThreads * kEach; }));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(answered[t].size(), std::size_t{kEach});
    std::vector<int> terminal, others;
    for (int i : answered[t]) (i % 3 == 1 ? terminal : others).push_back(i);
    EXPECT_TRUE(std::is_sorted(terminal.begin(), terminal.end()));
    EXPECT_TRUE(std::is_sorted(others.begin(), others.end()));
  }
  lock.unlock();
  ASSERT_TRUE(out->wait_exit());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
}

}  // namespace
}  // namespace balgin_desktop
