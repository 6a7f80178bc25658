#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "control-plane/gate.hpp"
#include "control-plane/policy.hpp"
#include "shell/line_control.hpp"
#include "shell/parse.hpp"

namespace balgin_shell {

struct ExecError {
  struct Parse {
    std::string message;
  };
  struct Io {
    std::string message;
  };
  struct Denied {
    std::string reason;
  };
  struct NeedsApproval {
    // Quoted so that parsing it back gives exactly the words that were assessed.
    std::string command;
    std::string approval_id;
    std::string reason;
    // The command as the person approving it is shown it: the same text unless a word holds a
    // character that would show as nothing (see show_word). For showing only; `command` is the
    // text to run once approved.
    std::string shown;
  };
  std::variant<Parse, Io, Denied, NeedsApproval> value;

  // What a shell prints when a system call fails for a name: the name, then the system's own
  // words, "out.txt: No such file or directory".
  static ExecError io(std::string_view what, int err);

  std::string display() const;
};

struct Ran {
  std::int32_t status = 0;
  bool exited = false;
};

// A single external command handed back to run on a pseudo-terminal.
struct Plan {
  std::string program;
  std::vector<std::string> args;
  // The shell's variables in name order, then the command's own assignments as written; a later
  // pair for the same name wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;
};

using RunOutcome = std::variant<Ran, Plan>;

// Where everything a line prints goes, as it is printed: standard output of the line's last
// commands and standard error of all of them, in the order the programs wrote it. Each write ends
// at a character boundary (bytes that are not UTF-8 at all come as they are). A failed write stops
// the line.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // May block: a sink whose reader is behind holds the line back by not returning, and the line's
  // programs then wait on their full pipes.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  // False: the sink keeps what it is given, so a line may print at most 16 MiB into it; past that
  // its programs are hung up on and a note says the output was cut. True: the sink passes
  // everything on as it comes, holding the line back while its reader is behind, and no line is
  // ever cut.
  virtual bool streams() const { return false; }
};

class StringSink : public OutputSink {
 public:
  std::expected<void, std::string> write(std::string_view bytes) override {
    data.append(bytes);
    return {};
  }
  std::string data;
};

// Hands each piece of output to a function as it comes (see OutputSink::streams).
class StreamingSink : public OutputSink {
 public:
  using Write = std::function<std::expected<void, std::string>(std::string_view)>;
  explicit StreamingSink(Write write) : write_(std::move(write)) {}
  std::expected<void, std::string> write(std::string_view bytes) override { return write_(bytes); }
  bool streams() const override { return true; }

 private:
  Write write_;
};

class LineOutput;

class Shell {
 public:
  static Shell with_policy(balgin_core::Policy policy);

  void set_policy(balgin_core::Policy policy) { enforcer_.set_policy(std::move(policy)); }
  const balgin_core::Policy& policy() const { return enforcer_.policy(); }
  void grant(std::string approval_id) { enforcer_.grant(std::move(approval_id)); }

  // An interrupted line ends with status 130 and runs nothing more; its output so far stays.
  std::expected<RunOutcome, ExecError> run_or_plan(std::string_view line, bool assistant,
                                                   OutputSink& sink);

  // Stops the running line from another thread; take it once and keep it, as the shell itself is
  // locked while a line runs. It lives as long as any holder, so it may outlast the shell.
  std::shared_ptr<LineControl> line_control() const { return control_; }

  std::optional<std::string> env_get(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> env_pairs() const;

  const std::string& cwd() const { return cwd_; }
  std::int32_t status() const { return status_; }
  bool exited() const { return exited_; }

 private:
  explicit Shell(balgin_core::Policy policy) : enforcer_(std::move(policy)) {}

  std::expected<void, ExecError> gate_all(const CommandList& list, bool assistant);
  std::expected<std::int32_t, ExecError> run_list(const CommandList& list, LineOutput& output);
  // What follows the pipeline decides whether the line waits for it.
  std::expected<std::int32_t, ExecError> run_pipeline(const Pipeline& pipe, Sep sep,
                                                      LineOutput& output);
  std::optional<std::int32_t> run_builtin(const SimpleCommand& cmd, std::string& out);
  std::int32_t run_cd(const SimpleCommand& cmd, std::string& out);

  std::string cwd_;
  balgin_core::Enforcer enforcer_;
  std::map<std::string, std::string, std::less<>> env_;
  std::int32_t status_ = 0;
  bool exited_ = false;
  std::shared_ptr<LineControl> control_ = std::make_shared<LineControl>();
};

}  // namespace balgin_shell
