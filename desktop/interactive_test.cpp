#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/bridge.hpp"
#include "desktop/render_records.hpp"
#include "desktop/state.hpp"
#include "desktop/test_support.hpp"

namespace balgin_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: real programs on a loaded machine; running out of it only ever means failure.
constexpr auto kPatience = 60s;
constexpr std::string_view kExit = R"({"type":"exit"})";

// Everything one transport would put in its outbox, in order: answers and channel messages.
class Outbox {
 public:
  void push(std::string item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return pred(items_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
};

// A channel's buffers: given back, one comes out again empty with its room kept; a few are kept,
// and none that a burst made huge.
TEST(ChannelBuffers, AreReusedAFewAtATime) {
  class Quiet : public Channel {
   public:
    bool send(std::string) override { return true; }
  } channel;
  EXPECT_EQ(channel.buffer().capacity(), std::string().capacity());
  std::string used(5000, 'x');
  const char* storage = used.data();
  channel.recycle(std::move(used));
  std::string again = channel.buffer();
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), 5000u);
  EXPECT_EQ(again.data(), storage);
  channel.recycle(std::string(std::size_t{2} << 20, 'x'));
  EXPECT_LT(channel.buffer().capacity(), std::size_t{2} << 20);
  for (int i = 0; i < 20; ++i) channel.recycle(std::string(100, 'x'));
  int kept = 0;
  while (channel.buffer().capacity() >= 100) ++kept;
  EXPECT_EQ(kept, 8);
}

class TestChannel : public Channel {
 public:
  // deliver_at_once: a page that takes every message as soon as it is sent.
  TestChannel(Outbox& box, bool deliver_at_once) : box_(box), at_once_(deliver_at_once) {}
  // Shares the outbox, for one that must live as long as the program's reader uses it.
  TestChannel(std::shared_ptr<Outbox> box, bool deliver_at_once)
      : kept_(std::move(box)), box_(*kept_), at_once_(deliver_at_once) {}
  bool send(std::string message) override {
    box_.push(std::move(message));
    if (at_once_) delivered();
    return true;
  }

 private:
  std::shared_ptr<Outbox> kept_;
  Outbox& box_;
  bool at_once_;
};

bool ended(const std::vector<std::string>& items) {
  return !items.empty() && items.back() == kExit;
}

class Interactive : public ::testing::Test {
 protected:
  explicit Interactive(BridgeOptions options = {}) : bridge(dir.path() / "policy.json", options) {}

  Answer call(std::string_view cmd, const Json& args = Json::object(),
              std::shared_ptr<Channel> channel = nullptr) {
    std::optional<Answer> answer;
    bridge.handle(cmd, args, std::move(channel), [&](Answer a) { answer = std::move(a); });
    return answer.value();
  }

  // Plans line with shell_run and starts it on a channel into box.
  std::shared_ptr<TestChannel> start(const std::string& line, bool deliver_at_once = true,
                                     unsigned rows = 24, unsigned cols = 80) {
    Answer run = call("shell_run", {{"line", line}, {"origin", "user"}});
    EXPECT_TRUE(run && Json::parse(*run)["interactive"].is_object()) << line;
    auto channel = std::make_shared<TestChannel>(box, deliver_at_once);
    Answer spawned =
        call("shell_spawn", {{"rows", rows}, {"cols", cols}, {"onOutput", 1}}, channel);
    EXPECT_EQ(spawned, Answer("null")) << line;
    return channel;
  }

  std::string screen_json() {
    SharedEmulator& t = *bridge.term_state().emulator;
    std::lock_guard lock(t.mutex);
    return render_json(t.emulator, true);
  }

  std::string row_text(unsigned row) {
    SharedEmulator& t = *bridge.term_state().emulator;
    std::lock_guard lock(t.mutex);
    std::string text;
    for (const auto& cell : t.emulator.term.row_cells(row)) {
      const char32_t c = cell.c == 0 ? U' ' : cell.c;
      if (c < 0x80) text.push_back(static_cast<char>(c));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  TempDir dir;
  Outbox box;
  Bridge bridge;
};

TEST_F(Interactive, OutputGivesUpdatesThenExitAndNothingAfter) {
  ASSERT_TRUE(call("term_open", {{"cols", 20}, {"rows", 5}}));
  start("printf hi");
  ASSERT_TRUE(box.wait_for(ended));
  std::this_thread::sleep_for(200ms);
  const auto items = box.items();
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items.back(), kExit);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const Json update = Json::parse(items[i]);
    EXPECT_EQ(update["type"], "update");
    EXPECT_EQ(update["full"], false);
    EXPECT_EQ(update["scroll_offset"], 0);
  }
  // The last screen stays in the emulator.
  EXPECT_EQ(row_text(0), "hi");
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST_F(Interactive, SilentProgramGivesOnlyTheExitMessage) {
  start("env true");
  ASSERT_TRUE(box.wait_for(ended));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(box.items(), std::vector<std::string>{std::string(kExit)});
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST_F(Interactive, SpawnTakesThePlanOnce) {
  start("env true");
  auto channel = std::make_shared<TestChannel>(box, true);
  const Json args = {{"rows", 24}, {"cols", 80}, {"onOutput", 1}};
  EXPECT_EQ(call("shell_spawn", args, channel),
            Answer(std::unexpected(std::string("no pending interactive command"))));

  // A program that cannot start is rejected with a text naming it, and the plan is gone.
  ASSERT_TRUE(call("shell_run", {{"line", "balgin-no-such-program"}, {"origin", "user"}}));
  Answer failed = call("shell_spawn", args, channel);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("balgin-no-such-program"), std::string::npos) << failed.error();
  EXPECT_EQ(call("shell_spawn", args, channel),
            Answer(std::unexpected(std::string("no pending interactive command"))));
  ASSERT_TRUE(box.wait_for(ended));
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST_F(Interactive, WriteResizeAndEndWithoutAProgramAnswerNull) {
  EXPECT_EQ(call("shell_write", {{"data", "ls\r"}}), Answer("null"));
  EXPECT_EQ(call("shell_resize", {{"rows", 0}, {"cols", 0}}), Answer("null"));
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST_F(Interactive, InputAndSizeReachTheProgram) {
  ASSERT_TRUE(call("term_open", {{"cols", 40}, {"rows", 6}}));
  // rows 0 and cols 0 start a terminal of at least one cell; the resize sets the real size.
  start("sh -c 'read line; stty size; echo got $line'", true, 0, 0);
  EXPECT_EQ(call("shell_resize", {{"rows", 6}, {"cols", 40}}), Answer("null"));
  EXPECT_EQ(call("shell_write", {{"data", "word\r"}}), Answer("null"));
  ASSERT_TRUE(box.wait_for(ended));
  EXPECT_EQ(row_text(0), "word");
  EXPECT_EQ(row_text(1), "6 40");
  EXPECT_EQ(row_text(2), "got word");
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

// A program asking where the cursor is gets its answer on its input at once; a question in
// text the page wrote itself is answered to nobody.
TEST_F(Interactive, QueriesAreAnsweredToTheProgramThatAsked) {
  ASSERT_TRUE(call("term_open", {{"cols", 40}, {"rows", 6}}));
  ASSERT_TRUE(call("term_feed", {{"data", "\x1b[c\x1b[5n"}}));
  start(
      "sh -c 'stty -echo -icanon; printf \"\\033[3;5H\\033[6n\"; "
      "r=$(dd bs=1 count=6 2>/dev/null | tr -d \"\\033\"); printf \"\\r\\n<%s>\" \"$r\"'");
  ASSERT_TRUE(box.wait_for(ended));
  EXPECT_EQ(row_text(3), "<[3;5R>");
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST_F(Interactive, ProgramGetsExactlyTheShellsEnvironment) {
  // The host itself has the variable; the shell unsets it.
  setenv("BALGIN_HOST_ONLY", "from-host", 1);
  Bridge bridge_with_var(dir.path() / "other.json");
  unsetenv("BALGIN_HOST_ONLY");
  auto run = [&](const std::string& line) {
    std::optional<Answer> answer;
    bridge_with_var.handle("shell_run", {{"line", line}, {"origin", "user"}}, nullptr,
                           [&](Answer a) { answer = std::move(a); });
    return *answer;
  };
  auto output_of = [&](const std::string& line) {
    // The reader may still be finishing its last push when the test moves on.
    auto kept = std::make_shared<Outbox>();
    Outbox& out = *kept;
    EXPECT_TRUE(Json::parse(*run(line))["interactive"].is_object()) << line;
    auto channel = std::make_shared<TestChannel>(kept, true);
    std::optional<Answer> spawned;
    bridge_with_var.handle("shell_spawn", {{"rows", 24}, {"cols", 80}, {"onOutput", 1}}, channel,
                           [&](Answer a) { spawned = std::move(a); });
    EXPECT_EQ(*spawned, Answer("null"));
    EXPECT_TRUE(out.wait_for(ended));
    bridge_with_var.handle("shell_end", Json::object(), nullptr, [](Answer) {});
    return out.items().size() - 1;  // updates before the exit message
  };
  ASSERT_TRUE(run("unset BALGIN_HOST_ONLY"));
  EXPECT_EQ(output_of("printenv BALGIN_HOST_ONLY"), 0u);

  SharedEmulator& t = *bridge_with_var.term_state().emulator;
  auto first_row = [&] {
    std::lock_guard lock(t.mutex);
    std::string text;
    for (const auto& cell : t.emulator.term.row_cells(t.emulator.term.screen.cursor_row - 1))
      text.push_back(cell.c < 0x80 && cell.c != 0 ? static_cast<char>(cell.c) : ' ');
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  ASSERT_TRUE(run("export BALGIN_SHELL_SET=shown; unset TERM"));
  EXPECT_GT(output_of("printenv BALGIN_SHELL_SET"), 0u);
  EXPECT_EQ(first_row(), "shown");
  EXPECT_GT(output_of("printenv TERM"), 0u);
  EXPECT_EQ(first_row(), "xterm-256color");
  EXPECT_GT(output_of("env TERM=vt100 printenv TERM"), 0u);
  EXPECT_EQ(first_row(), "vt100");
}

TEST_F(Interactive, WritingToAProgramThatDoesNotReadNeverBlocks) {
  // The program never reads its input and ends only when the test says so.
  const fs::path done = dir.path() / "done";
  start("sh -c 'while [ ! -e \"" + done.string() + "\" ]; do sleep 0.05; done'");
  const std::string paste(20u << 20, 'a');
  EXPECT_EQ(call("shell_write", {{"data", paste}}), Answer("null"));
  EXPECT_EQ(call("shell_write", {{"data", "more"}}), Answer("null"));
  // Both returned while the program still runs; what it has not taken waits, within the bound.
  EXPECT_FALSE(ended(box.items()));
  {
    InteractiveState& state = bridge.interactive_state();
    std::lock_guard lock(state.session_mutex);
    ASSERT_TRUE(state.session);
    const std::size_t waiting = state.session->link->input_bytes();
    EXPECT_GT(waiting, 0u);
    EXPECT_LE(waiting, kMaxPendingInput);
  }
  std::ofstream(done).put('x');
  ASSERT_TRUE(box.wait_for(ended));
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

// The bytes a program's "\n" becomes on a terminal.
std::string as_on_terminal(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string seq_output(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + "\n";
  return as_on_terminal(text);
}

class Flood : public Interactive {
 protected:
  Flood() : Interactive(BridgeOptions{2}) {}

  std::string direct_screen(const std::string& bytes) {
    balgin_term::Emulator direct(80, 24);
    direct.feed(bytes);
    return render_json(direct, true);
  }
};

TEST_F(Flood, APageThatNeverTakesAnythingBoundsTheMessages) {
  constexpr int kLines = 100000;
  start("seq 1 " + std::to_string(kLines), /*deliver_at_once=*/false);
  ASSERT_TRUE(box.wait_for(ended));
  const auto items = box.items();
  // Two in flight, then one catch-up update with the last screen and the exit message.
  EXPECT_LE(items.size(), 4u);
  EXPECT_EQ(items.back(), kExit);
  // The program ran to its end and the emulator saw all of it.
  EXPECT_EQ(screen_json(), direct_screen(seq_output(kLines)));
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST_F(Flood, APageThatKeepsUpEndsWithTheSameScreen) {
  constexpr int kLines = 30000;
  start("seq 1 " + std::to_string(kLines));
  ASSERT_TRUE(box.wait_for(ended));
  EXPECT_EQ(screen_json(), direct_screen(seq_output(kLines)));
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST_F(Flood, ACatchUpUpdateLeavesAsSoonAsThereIsRoom) {
  // Two updates are in flight and undelivered; then more output arrives and the program waits.
  auto channel = start("sh -c 'printf one; sleep 0.2; printf two; sleep 0.2; printf three; read x'",
                       /*deliver_at_once=*/false);
  ASSERT_TRUE(box.wait_for([](const auto& items) { return items.size() >= 2; }));
  for (int i = 0; i < 600 && row_text(0) != "onetwothree"; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(row_text(0), "onetwothree");
  EXPECT_EQ(box.items().size(), 2u);
  // The page takes one: the update with everything since goes out without more output.
  channel->delivered();
  ASSERT_TRUE(box.wait_for([](const auto& items) { return items.size() >= 3; }));
  const Json catch_up = Json::parse(box.items()[2]);
  ASSERT_EQ(catch_up["type"], "update");
  ASSERT_FALSE(catch_up["rows_data"].empty());
  EXPECT_EQ(catch_up["rows_data"][0], Json::parse(R"([0,[0,"onetwothree"]])"));
  EXPECT_EQ(call("shell_write", {{"data", "\r"}}), Answer("null"));
  ASSERT_TRUE(box.wait_for(ended));
  EXPECT_EQ(call("shell_end"), Answer("null"));
}


TEST_F(Interactive, SnapshotsArriveInTheOrderTheyWereTaken) {
  ASSERT_TRUE(call("term_open", {{"cols", 30}, {"rows", 8}}));
  start("seq 1 20000");
  // Local echo racing the program's output, through the worker as a transport sends it.
  for (int i = 0; i < 200; ++i)
    bridge.submit("term_feed", {{"data", "x"}}, nullptr, [this](Answer a) { box.push(*a); });
  // The program may finish before the last echo is answered: the exit message need not come
  // last here, only come.
  ASSERT_TRUE(box.wait_for([](const auto& items) {
    std::size_t answers = 0;
    for (const auto& item : items) answers += item.starts_with("{\"cols\"");
    return answers == 200 && std::find(items.begin(), items.end(), kExit) != items.end();
  }));
  // A page that applies every snapshot in the order it arrives, answers and messages alike,
  // moves included, shows the final screen.
  CompactView page;
  balgin_term::Emulator opened(30, 8);
  ASSERT_EQ(page.apply(nlohmann::json::parse(render_json(opened, true))), "");
  for (const auto& item : box.items())
    if (item != kExit) ASSERT_EQ(page.apply(nlohmann::json::parse(item)), "");
  SharedEmulator& t = *bridge.term_state().emulator;
  std::lock_guard lock(t.mutex);
  const RenderUpdate final_screen = render(t.emulator, true);
  ASSERT_EQ(page.update().rows_data.size(), final_screen.rows_data.size());
  for (std::size_t r = 0; r < final_screen.rows_data.size(); ++r)
    EXPECT_EQ(page.update().rows_data[r], final_screen.rows_data[r]) << "row " << r;
  EXPECT_EQ(call("shell_end"), Answer("null"));
}

TEST(InteractiveLifetime, ABridgeGoesWhileItsProgramStillRuns) {
  TempDir dir;
  Outbox box;
  {
    Bridge bridge(dir.path() / "policy.json");
    std::optional<Answer> answer;
    bridge.handle("shell_run", {{"line", "sleep 100"}, {"origin", "user"}}, nullptr,
                  [&](Answer a) { answer = std::move(a); });
    auto channel = std::make_shared<TestChannel>(box, true);
    bridge.handle("shell_spawn", {{"rows", 24}, {"cols", 80}, {"onOutput", 1}}, channel,
                  [&](Answer a) { answer = std::move(a); });
    EXPECT_EQ(*answer, Answer("null"));
  }
  // Stopped without an exit message: there is no page left to tell.
  EXPECT_TRUE(box.items().empty());
}

}  // namespace
}  // namespace balgin_desktop
