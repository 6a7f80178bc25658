// The host's threads against each other: a program's reader thread against the term commands,
// a session replaced or ended while its reader runs, the bound on messages in flight, and the
// command worker fed from several threads. Run under ThreadSanitizer by `make tsan`.
#include <gtest/gtest.h>
#include <unistd.h>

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

namespace balgin_desktop {
namespace {

using namespace std::chrono_literals;

// Collects a program's messages. With auto_deliver it reports each one taken at once, as a
// page keeping up would; otherwise only when deliver() is called.
class Collector : public Channel {
 public:
  explicit Collector(bool auto_deliver = true) : auto_deliver_(auto_deliver) {}

  bool send(std::string message) override {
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

  void deliver(std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      undelivered_ -= std::min(n, undelivered_);
    }
    for (std::size_t i = 0; i < n; ++i) delivered();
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

// The rows of a snapshot or update as lines of text.
std::string text_of(const Json& snapshot) {
  std::string text;
  for (const auto& row : snapshot["rows_data"]) {
    for (const auto& cell : row["cells"]) text += cell["c"].get<std::string>();
    text += '\n';
  }
  return text;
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
  start(bridge, "seq 1 10000", first);
  // A second program while the first is still printing: the first is let go, its reader
  // carries on to the end of its output.
  start(bridge, "seq 1 20", second);
  ASSERT_TRUE(second->wait_exit());
  ASSERT_TRUE(first->wait_exit());
  expect_stream(first->messages());
  expect_stream(second->messages());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  // With no session left, these change nothing.
  EXPECT_EQ(run(bridge, "shell_write", {{"data", "q"}}), "null");
  EXPECT_EQ(run(bridge, "shell_resize", {{"rows", 10}, {"cols", 10}}), "null");
  EXPECT_EQ(run(bridge, "shell_end"), "null");
}

TEST_F(ThreadsTest, ShellEndWhileTheProgramPrints) {
  Bridge bridge(policy());
  auto out = std::make_shared<Collector>();
  start(bridge, "seq 1 8000", out);
  // The program is still printing: the end waits for it while its reader keeps reading.
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  ASSERT_TRUE(out->wait_exit());
  expect_stream(out->messages());
  EXPECT_TRUE(screen_shows(bridge, "8000"));
  // The next program starts as usual.
  auto next = std::make_shared<Collector>();
  start(bridge, "/bin/echo again", next);
  ASSERT_TRUE(next->wait_exit());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
  EXPECT_TRUE(screen_shows(bridge, "again"));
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

TEST_F(ThreadsTest, WorkerRunsCommandsFromManyThreadsOneAtATimeInOrder) {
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
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(answered[t][i], i);
  }
  lock.unlock();
  ASSERT_TRUE(out->wait_exit());
  EXPECT_EQ(run(bridge, "shell_end"), "null");
}

}  // namespace
}  // namespace balgin_desktop
