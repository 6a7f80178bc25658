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
#include "sys/fd.hpp"
#include <sys/types.h>

namespace balgin_shell {

struct ExecError {
  struct Parse {
    std::string message;
    // More lines would finish the command: the line editor asks for them with "> ".
    bool incomplete = false;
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

struct Node;

// The descriptors a line's commands start with as their standard input, output and error.
struct Stdio {
  int in = 0;
  int out = 1;
  int err = 2;
};

// The shell's own commands, in one table that the executor, `type` and completion all read.
bool is_builtin(std::string_view name);
const std::vector<std::string_view>& builtin_names();

namespace detail {

// What a shell keeps from one line to the next.
struct ShellState {
  explicit ShellState(balgin_core::Policy policy) : enforcer(std::move(policy)) {}
  balgin_core::Enforcer enforcer;
  struct Var {
    std::string value;
    bool exported = false;
    bool readonly = false;
  };

  std::string cwd_;
  std::map<std::string, Var, std::less<>> vars_;
  std::map<std::string, std::shared_ptr<const Node>, std::less<>> functions_;
  std::vector<std::string> positional_;
  std::string arg0_ = "balgin";
  bool opt_e_ = false;
  bool opt_u_ = false;
  bool opt_x_ = false;
  pid_t last_background_ = 0;
  std::vector<pid_t> background_;
  pid_t shell_pid_ = 0;
  // What `trap` set, by signal number (0 for the shell's exit); "" ignores the signal.
  std::map<int, std::string> traps_;
  std::int32_t status_ = 0;
  bool exited_ = false;
  std::shared_ptr<LineControl> control_ = std::make_shared<LineControl>();
};

}  // namespace detail

class Shell {
 public:
  static Shell with_policy(balgin_core::Policy policy);

  void set_policy(balgin_core::Policy policy) { s_.enforcer.set_policy(std::move(policy)); }
  const balgin_core::Policy& policy() const { return s_.enforcer.policy(); }
  void grant(std::string approval_id) { s_.enforcer.grant(std::move(approval_id)); }

  // A line that is a single external command with no redirection comes back as a Plan, to run
  // on a pseudo-terminal; any other runs here, everything it prints going to `sink`.
  // An interrupted line ends with status 130 and runs nothing more; its output so far stays.
  // A line that is not finished yet (an open quote, `if` without `fi`) is a Parse error marked
  // incomplete.
  std::expected<RunOutcome, ExecError> run_or_plan(std::string_view line, bool assistant,
                                                   OutputSink& sink);

  // Runs a whole script with the given descriptors as its standard streams, as `sh -c` does:
  // its status, or the gate's refusal. A syntax error is reported on `stdio.err`, status 2.
  std::expected<std::int32_t, ExecError> run_script(std::string_view text, Stdio stdio,
                                                    bool assistant = false);

  // Where the shell starts: a shell run from a script starts where it was run from, not at home.
  void set_cwd(std::string dir) {
    s_.vars_["PWD"].value = dir;
    s_.cwd_ = std::move(dir);
  }

  // $0 and the positional parameters, as `sh -c TEXT NAME ARGS...` sets them.
  void set_arguments(std::string arg0, std::vector<std::string> args);

  // Stops the running line from another thread; take it once and keep it, as the shell itself is
  // locked while a line runs. It lives as long as any holder, so it may outlast the shell.
  std::shared_ptr<LineControl> line_control() const { return s_.control_; }

  // Exported variables only: what a program started now is given.
  std::optional<std::string> env_get(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> env_pairs() const;

  const std::string& cwd() const { return s_.cwd_; }
  std::int32_t status() const { return s_.status_; }
  bool exited() const { return s_.exited_; }

 private:
  friend class Interp;
  explicit Shell(balgin_core::Policy policy) : s_(std::move(policy)) {}

  detail::ShellState s_;

};


}  // namespace balgin_shell
