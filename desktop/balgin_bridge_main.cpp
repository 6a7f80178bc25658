// balgin-bridge: the command bridge on standard input and output, for scripting and tests.
// Each input line is one JSON object {"cmd": NAME, "args": {...}}; each answer is one line,
// {"ok": VALUE} or {"error": TEXT}. Answers may come out of order (the terminal's commands and
// the others run on two workers): an "id" in a request comes back first in its answer,
// {"id": ID, "ok": VALUE}, as on the development host's socket. An "onOutput" argument gets a channel whose messages are
// printed as {"channel": MESSAGE} lines, interleaved with the answers as they happen. At the end
// of input the driver waits for the answers and for every running program's exit message.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/bridge.hpp"
#include "desktop/request.hpp"

namespace {

using balgin_desktop::Json;

constexpr std::string_view kExitMessage = R"({"type":"exit"})";

class Output {
 public:
  void line(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// What the driver waits for before it exits.
class Pending {
 public:
  void add_answer() {
    std::lock_guard lock(mutex_);
    ++answers_;
  }
  void answered() {
    {
      std::lock_guard lock(mutex_);
      --answers_;
    }
    changed_.notify_all();
  }
  void add_program() {
    std::lock_guard lock(mutex_);
    ++programs_;
  }
  void program_ended() {
    {
      std::lock_guard lock(mutex_);
      --programs_;
    }
    changed_.notify_all();
  }
  void wait_answers() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_ == 0; });
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_ == 0 && programs_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int answers_ = 0;
  int programs_ = 0;
};

class PrintChannel : public balgin_desktop::Channel {
 public:
  PrintChannel(Output& out, Pending& pending) : out_(out), pending_(pending) {}

  bool send(std::string message) override {
    out_.line(R"({"channel":)" + message + "}");
    // Printed is taken: the page of this transport never falls behind.
    delivered();
    if (message == kExitMessage) {
      std::lock_guard lock(mutex_);
      exited_ = true;
      if (spawned_) pending_.program_ended();
    }
    return true;
  }

  // The program started: the driver waits for its exit message (which may already be here).
  void spawned() {
    std::lock_guard lock(mutex_);
    spawned_ = true;
    if (!exited_) pending_.add_program();
  }

 private:
  Output& out_;
  Pending& pending_;
  std::mutex mutex_;
  bool spawned_ = false;
  bool exited_ = false;
};

// `prefix` is "{" or the answer's opening with its request's id.
std::string error_line(const std::string& prefix, std::string_view text) {
  return prefix + R"("error":)" + balgin_desktop::json_text(Json(text)) + "}";
}

}  // namespace

int main() {
  auto bridge = balgin_desktop::Bridge::start();
  if (!bridge) {
    std::cerr << "balgin-bridge: " << bridge.error() << "\n";
    return 1;
  }
  Output out;
  Pending pending;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = balgin_desktop::parse_request(line);
    std::string prefix = "{";
    if (request && request->is_object()) {
      if (auto id = request->find("id"); id != request->end())
        prefix = R"({"id":)" + balgin_desktop::json_text(*id) + ",";
    }
    auto call = request ? balgin_desktop::read_call(std::move(*request))
                        : std::expected<balgin_desktop::PageCall, std::string>(
                              std::unexpected(request.error()));
    if (!call) {
      // After the answers of earlier lines, so the output keeps the order of the input.
      pending.wait_answers();
      out.line(error_line(prefix, call.error()));
      continue;
    }
    std::shared_ptr<PrintChannel> channel;
    const bool spawn = call->cmd == "shell_spawn";
    // Any "onOutput" gets a channel here: its messages are printed, whatever it names.
    if (call->args.contains("onOutput")) channel = std::make_shared<PrintChannel>(out, pending);
    pending.add_answer();
    (*bridge)->submit(std::move(call->cmd), std::move(call->args), channel,
                      [&out, &pending, channel, spawn, prefix](balgin_desktop::Answer answer) {
                        if (answer) {
                          out.line(prefix + R"("ok":)" + *answer + "}");
                          if (channel && spawn) channel->spawned();
                        } else {
                          out.line(error_line(prefix, answer.error()));
                        }
                        pending.answered();
                      });
  }
  pending.wait_all();
  // The readers may still be on their way out of their last message; the bridge joins them
  // before what they report to goes.
  bridge->reset();
  return 0;
}
