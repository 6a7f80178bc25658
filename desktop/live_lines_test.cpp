// Lines the shell runs itself, as the page drives them: output streamed on a channel while the
// line runs, an interrupt that never waits behind the line, and the assistant's audit trail.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/audit.hpp"
#include "desktop/bridge.hpp"
#include "desktop/state.hpp"
#include "desktop/test_support.hpp"

namespace balgin_desktop {
namespace {

using namespace std::chrono_literals;

// A page's end of a line's channel. With auto_deliver it takes each message at once.
class Page : public Channel {
 public:
  explicit Page(bool auto_deliver = true) : auto_deliver_(auto_deliver) {}
  // The message is stored under the lock, but waiters are woken and delivered() is called after it
  // is released, so neither meets a mutex this thread still holds. The result is true even for a
  // page that takes nothing: such a page is modelled by leaving out delivered(), not by failing
  // the send.
  bool send(std::string message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(Json::parse(message));
    }
    changed_.notify_all();
    if (auto_deliver_) delivered();
    return true;
  }
  // Returns a copy, so a test can walk the messages while the worker is still adding more.
  std::vector<Json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::string text() {
    std::string all;
    for (const auto& m : messages()) all += m["data"].get<std::string>();
    return all;
  }
  // The text is rebuilt on each check, so a part split over two messages is still found. The
  // predicate reads messages_ itself because the lock is held here, and calling text() would lock
  // the same mutex twice. False means the limit passed.
  bool wait_for_text(std::string_view part, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::string all;
      for (const auto& m : messages_) all += m["data"].get<std::string>();
      return all.find(part) != std::string::npos;
    });
  }

 private:
  const bool auto_deliver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> messages_;
};

class LiveLines : public ::testing::Test {
 protected:
  // Submits a line through the worker, as a transport does; the answer arrives in the future.
  std::future<Json> run_async(const std::string& line, std::shared_ptr<Channel> channel,
                              const std::string& origin = "user") {
    // The answer can come after this function has returned, so the callback shares ownership of
    // the promise instead of referring to a local.
    auto promise = std::make_shared<std::promise<Json>>();
    auto answer = promise->get_future();
    bridge.submit("shell_run", {{"line", line}, {"origin", origin}, {"onOutput", {{"channel", 1}}}},
                  std::move(channel), [promise](Answer a) {
                    // A refusal is folded into an ordinary object under "rejected", so a test
                    // reads both outcomes from one type.
                    promise->set_value(a ? Json::parse(*a) : Json{{"rejected", a.error()}});
                  });
    return answer;
  }

  Json call(std::string_view cmd, const Json& args = Json::object()) {
    Json out;
    // The callback writes to a local by reference, which relies on handle having answered before
    // it returns. No channel is passed, so output has to come back in the answer.
    bridge.handle(cmd, args, nullptr, [&](Answer a) {
      out = a ? Json::parse(*a) : Json{{"rejected", a.error()}};
    });
    return out;
  }

  // Declared before the bridge, whose initializer reads its path. Destruction runs the other way,
  // so the bridge is gone before its directory.
  TempDir dir;
  Bridge bridge{dir.path() / "policy.json"};
};

TEST_F(LiveLines, OutputStreamsAsTheLinePrintsAndTheAnswerKeepsOnlyTheRest) {
  auto page = std::make_shared<Page>();
  // The second echo waits for the page to have seen the first: ordered by events, not the clock.
  const auto seen = dir.path() / "seen";
  auto answer = run_async("echo a; sh -c 'while [ ! -e " + seen.string() +
                              " ]; do sleep 0.01; done'; echo b; ls " +
                              (dir.path() / "nothing").string() + " | cat",
                          page);
  ASSERT_TRUE(page->wait_for_text("a\n"));
  EXPECT_EQ(page->text(), "a\n");
  { std::ofstream(seen.string()) << ""; }
  // An ASSERT, because get() on an answer that never comes would block the test without limit.
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  const Json result = answer.get();
  EXPECT_EQ(result["output"], "") << result;
  const std::string text = page->text();
  // The start is compared exactly, but of the ls error just the file name is looked for, since its
  // wording differs between systems.
  EXPECT_TRUE(text.starts_with("a\nb\n")) << text;
  // A pipeline's error output reaches the page too.
  EXPECT_NE(text.find("nothing"), std::string::npos) << text;
  for (const auto& m : page->messages()) EXPECT_EQ(m["type"], "output") << m;
}

TEST_F(LiveLines, WithoutAChannelTheAnswerCarriesTheOutput) {
  const Json result = call("shell_run", {{"line", "echo a; echo b"}, {"origin", "user"}});
  EXPECT_EQ(result["output"], "a\nb\n");
  // An onOutput that does not name a channel refuses the call rather than falling back to output
  // in the answer.
  EXPECT_TRUE(call("shell_run", {{"line", "echo a"}, {"origin", "user"}, {"onOutput", 3}})
                  .contains("rejected"));
}

// The interrupt is served on the caller's thread while the worker runs the line, including a
// line whose page takes nothing (its sink waits for the page).
TEST_F(LiveLines, AnInterruptStopsTheRunningLineAtOnce) {
  struct Row {
    const char* line;
    bool page_keeps_up;
  };
  // The echo after the semicolon shows whether the interrupt ended the whole line or just its
  // first command. The yes rows print without end, one into a page that takes nothing and one past
  // the page altogether.
  const Row rows[] = {{"sleep 30 | cat; echo no", true},
                      {"sleep 30; echo no", true},
                      {"yes | cat", false},
                      {"yes > /dev/null", true}};
  for (const auto& row : rows) {
    auto page = std::make_shared<Page>(row.page_keeps_up);
    auto answer = run_async(row.line, page);
    // Still unanswered after 300 ms means the line is running, so the interrupt below has
    // something to stop.
    ASSERT_NE(answer.wait_for(300ms), std::future_status::ready) << row.line;
    Json interrupted;
    // A refusal would parse to the string "no" and fail the null check below. The local is
    // captured by reference, which relies on the answer coming within submit.
    bridge.submit("shell_interrupt", Json::object(), nullptr,
                  [&](Answer a) { interrupted = Json::parse(a.value_or("\"no\"")); });
    EXPECT_EQ(interrupted, nullptr) << row.line;
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << row.line;
    EXPECT_EQ(page->text().find("no"), std::string::npos) << row.line;
    // The worker uses the same shell, so its status is read under the state's mutex. 130 is 128
    // plus 2, the number of SIGINT.
    std::lock_guard lock(bridge.shell_state().mutex);
    EXPECT_EQ(bridge.shell_state().shell.status(), 130) << row.line;
  }
  // With nothing running it changes nothing.
  EXPECT_EQ(call("shell_interrupt"), nullptr);
  EXPECT_EQ(call("shell_run", {{"line", "echo fine"}, {"origin", "user"}})["output"], "fine\n");
}

// After `exit` and a fresh shell, Ctrl+C stops a line as it did before.
TEST_F(LiveLines, AnInterruptStopsALineOfAFreshShell) {
  ASSERT_TRUE(call("shell_run", {{"line", "exit"}, {"origin", "user"}})["exited"].get<bool>());
  ASSERT_FALSE(call("shell_restart").contains("rejected"));
  auto page = std::make_shared<Page>();
  auto answer = run_async("sleep 20 | cat; echo no", page);
  ASSERT_NE(answer.wait_for(300ms), std::future_status::ready);
  const auto asked = std::chrono::steady_clock::now();
  bridge.submit("shell_interrupt", Json::object(), nullptr, [](Answer) {});
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(page->text().find("no"), std::string::npos);
  std::lock_guard lock(bridge.shell_state().mutex);
  EXPECT_EQ(bridge.shell_state().shell.status(), 130);
}

// The page paints a line's output with term_feed while the line still runs.
TEST_F(LiveLines, TheTerminalsCommandsAnswerWhileALineRuns) {
  auto page = std::make_shared<Page>();
  auto answer = run_async("sleep 30 | cat", page);
  ASSERT_NE(answer.wait_for(200ms), std::future_status::ready);
  auto fed = std::make_shared<std::promise<bool>>();
  bridge.submit("term_feed", {{"data", "x"}}, nullptr,
                [fed](Answer a) { fed->set_value(a.has_value()); });
  auto feed_answer = fed->get_future();
  ASSERT_EQ(feed_answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(feed_answer.get());
  // A zero wait just asks for the state: the line is still running after the feed was answered, so
  // the feed did not queue behind it.
  EXPECT_NE(answer.wait_for(0s), std::future_status::ready);
  bridge.submit("shell_interrupt", Json::object(), nullptr, [](Answer) {});
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
}

TEST_F(LiveLines, ALineWhosePageGoesAwayStops) {
  auto page = std::make_shared<Page>(/*auto_deliver=*/false);
  auto answer = run_async("yes | cat", page);
  // Seeing output first makes sure that close() meets a line already sending.
  ASSERT_TRUE(page->wait_for_text("y\n"));
  page->close();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  // No message was ever taken, so the endless output must have been held back after a few of them.
  EXPECT_LE(page->messages().size(), 8u);
}

TEST(LiveLinesAudit, TheAssistantsProposalsAndVerdictsAreKeptAndTypedLinesAreNot) {
  TempDir dir;
  const auto log = dir.path() / "state" / "audit.jsonl";
  {
    Bridge bridge(dir.path() / "policy.json", BridgeOptions{.audit_path = log});
    auto call = [&](std::string_view cmd, const Json& args) {
      Json out;
      bridge.handle(cmd, args, nullptr, [&](Answer a) { out = a ? Json::parse(*a) : Json(); });
      return out;
    };
    Json resolved = call("nl_resolve", {{"input", "show hidden files"}});
    ASSERT_TRUE(resolved.is_object()) << resolved;
    call("shell_run", {{"line", "echo typed"}, {"origin", "user"}});
    call("shell_run", {{"line", "echo hi"}, {"origin", "assistant"}});
    Json held = call("shell_run", {{"line", "rm -f x"}, {"origin", "assistant"}});
    ASSERT_TRUE(held["needs_approval"].is_object()) << held;
    call("shell_grant", {{"approvalId", held["needs_approval"]["approval_id"]}});
    Json again = call("shell_run", {{"line", "rm -f y"}, {"origin", "assistant"}});
    ASSERT_TRUE(again["needs_approval"].is_object()) << again;
    call("shell_reject", {{"approvalId", again["needs_approval"]["approval_id"]}});
  }
  auto read = read_audit(log);
  ASSERT_TRUE(read) << read.error();
  std::vector<std::string> events;
  for (const auto& e : read->entries) {
    events.push_back(e.event + " " + e.command);
    EXPECT_EQ(e.policy_hash.size(), 64u);
    EXPECT_EQ(e.command.find("typed"), std::string::npos);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"proposal ls -la", "run echo hi", "run echo hi",
                                              "approval rm -f x", "rejection rm -f y"}));
  EXPECT_EQ(read->entries[0].request, "show hidden files");
  // What is about to run and why, before it starts; its status once it ended.
  EXPECT_EQ(read->entries[1].exit_status, std::nullopt);
  EXPECT_EQ(read->entries[1].reason, "allowed by the policy");
  EXPECT_EQ(read->entries[2].exit_status, 0);
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// An assistant's line is in the trail from before it starts: one that hangs, or outlives the host,
// is never missing. Its end comes as a second entry with its status; an approved one says so.
TEST(LiveLinesAudit, AnAssistantsLineIsInTheTrailBeforeItStarts) {
  TempDir dir;
  const auto log = dir.path() / "state" / "audit.jsonl";
  const auto marker = dir.path() / "ran-marker";
  Bridge bridge(dir.path() / "policy.json", BridgeOptions{.audit_path = log});
  const std::string line = "touch " + marker.string() + "; sleep 30";
  auto page = std::make_shared<Page>();
  auto promise = std::make_shared<std::promise<Json>>();
  auto answer = promise->get_future();
  bridge.submit("shell_run",
                {{"line", line}, {"origin", "assistant"}, {"onOutput", {{"channel", 1}}}}, page,
                [promise](Answer a) { promise->set_value(a ? Json::parse(*a) : Json()); });
  for (int i = 0; i < 2000 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(marker));
  ASSERT_NE(answer.wait_for(0s), std::future_status::ready);
  auto read = read_audit(log);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->entries.size(), 1u);
  EXPECT_EQ(read->entries[0].event, "run");
  EXPECT_EQ(read->entries[0].command, line);
  EXPECT_EQ(read->entries[0].verdict, "allow");
  EXPECT_EQ(read->entries[0].reason, "allowed by the policy");
  EXPECT_EQ(read->entries[0].exit_status, std::nullopt);
  bridge.submit("shell_interrupt", Json::object(), nullptr, [](Answer) {});
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  read = read_audit(log);
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[1].command, line);
  EXPECT_EQ(read->entries[1].exit_status, 130);

  // A line held for approval and then approved: the entry before it runs says who let it.
  auto call = [&](std::string_view cmd, const Json& args) {
    Json out;
    bridge.handle(cmd, args, nullptr, [&](Answer a) { out = a ? Json::parse(*a) : Json(); });
    return out;
  };
  const std::string removal = "rm -f " + marker.string() + "; true";
  Json held = call("shell_run", {{"line", removal}, {"origin", "assistant"}});
  ASSERT_TRUE(held["needs_approval"].is_object()) << held;
  call("shell_grant", {{"approvalId", held["needs_approval"]["approval_id"]}});
  call("shell_run", {{"line", removal}, {"origin", "assistant"}});
  read = read_audit(log);
  ASSERT_GE(read->entries.size(), 5u) << audit_table(read->entries);
  EXPECT_EQ(read->entries[3].event, "run");
  EXPECT_EQ(read->entries[3].reason, "approved by the user");
  EXPECT_EQ(read->entries[4].exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace balgin_desktop
