#pragma once

// The command bridge as every transport sees it: a command name and a JSON object of arguments
// in, one answer out. The window, the development host and the line driver are thin transports
// over this one interface; nothing here knows which of them carries a command.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/channel.hpp"
#include "desktop/json.hpp"

namespace balgin_desktop {

// One answer: the compact JSON text of the value, or the text the call is rejected with.
using Answer = std::expected<std::string, std::string>;

// Receives the answer of one command, exactly once. It may be called on the command worker and
// while an emulator lock is held, so that answers and channel messages leave in the order their
// snapshots were taken: it must only queue, in the same order as Channel::send.
using Respond = std::function<void(Answer)>;

// Where submit runs a command.
enum class Lane {
  commands,  // the commands' worker, one at a time in the order they came
  terminal,  // the terminal's worker, so the page can paint while a line runs
  at_once,   // the caller's thread
};

// One command's state, arguments, channel and reply, as its handler takes them.
struct Call;

// One row of the bridge's command table.
struct Command {
  std::string_view name;
  void (*run)(Call&);
  Lane lane = Lane::commands;
  // Writes into the user's own files: tools that call commands blindly leave it out.
  bool writes_user_state = false;
};

// Every command the bridge answers, in the table dispatch reads.
std::span<const Command> commands();

struct TermState;
struct ShellState;
struct InteractiveState;

struct BridgeOptions {
  // Update messages of an interactive program (or output messages of a line) that may be on
  // their way to the page at once.
  std::size_t max_in_flight = 8;
  // Where the assistant's audit trail is appended; none keeps no trail. start() fills in the
  // user's state directory.
  std::optional<std::filesystem::path> audit_path = std::nullopt;
};

// The three state objects, the command handler and its worker.
class Bridge {
 public:
  // The setup step: reads the policy file in the per-user configuration directory
  // ($XDG_CONFIG_HOME, else ~/.config, joined with app_id). Fails only when no directory can
  // be determined.
  static std::expected<std::unique_ptr<Bridge>, std::string> start(BridgeOptions options = {});
  // A missing, unreadable or malformed policy file gives the default policy and is left alone.
  explicit Bridge(std::filesystem::path policy_path, BridgeOptions options = {});
  // Runs the commands already submitted, then hangs up the running program and stops the
  // reader threads (without exit messages); programs are never waited for.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Runs one command on the calling thread and answers through respond before returning.
  // on_output is the channel the transport made for an "onOutput" argument, or null when the
  // arguments have none.
  void handle(std::string_view cmd, const Json& args, std::shared_ptr<Channel> on_output,
              const Respond& respond);

  // Queues one command for a worker thread, never running it on the caller's thread: the
  // terminal commands (term_*) on one worker, the others on another, each running its commands
  // one at a time in the order they were submitted, so a line that runs for long holds up
  // neither the painting of its output nor the keys' echo. shell_interrupt alone runs at once on
  // the caller's thread, as it stops the line a worker is running.
  void submit(std::string cmd, Json args, std::shared_ptr<Channel> on_output, Respond respond);

  // The state objects (desktop/state.hpp), for tests and tools that look inside.
  TermState& term_state();
  ShellState& shell_state();
  InteractiveState& interactive_state();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace balgin_desktop
