#include "shell/exec.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "shell/capture.hpp"
#include "shell/process.hpp"
#include "shell/quote.hpp"
#include "sys/text.hpp"

extern char** environ;

namespace balgin_shell {

namespace {

using balgin_core::Command;
using balgin_core::Origin;
using balgin_core::Privilege;
using balgin_core::Verdict;

// A name every child can be given: an empty one (from "export =x") would make the environment
// unusable for every program started afterwards. Names are text, like the rest of `env`.
bool environment_name(std::string_view name) {
  return !name.empty() && balgin_sys::valid_utf8(name);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string& cwd, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string p = cwd;
  if (p.empty() || p.back() != '/') p += '/';
  p += path;
  return p;
}

bool is_builtin(std::string_view name) {
  return name == "cd" || name == "pwd" || name == "echo" || name == "exit" || name == "unset" ||
         name == "export";
}

std::optional<std::int32_t> parse_status(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a leading '-' but not '+'.
  std::string_view number = s.front() == '+' ? digits : s;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

}  // namespace

ExecError ExecError::io(std::string_view what, int err) {
  return {Io{std::string(what) + ": " + balgin_sys::errno_text(err)}};
}

std::string ExecError::display() const {
  struct Visit {
    std::string operator()(const Parse& e) const { return "parse error: " + e.message; }
    std::string operator()(const Io& e) const { return e.message; }
    std::string operator()(const Denied& e) const { return "denied: " + e.reason; }
    std::string operator()(const NeedsApproval& e) const {
      return "approval needed to run `" + e.shown + "`: " + e.reason;
    }
  };
  return std::visit(Visit{}, value);
}

Shell Shell::with_policy(balgin_core::Policy policy) {
  Shell sh(std::move(policy));
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // The environment is shown and passed on as text; entries that are not text are left out.
    if (eq == std::string_view::npos || eq == 0 || !balgin_sys::valid_utf8(entry)) continue;
    sh.env_.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  if (auto home = sh.env_get("HOME"); home && is_directory(*home)) {
    sh.cwd_ = *home;
  } else if (char* here = ::getcwd(nullptr, 0)) {
    sh.cwd_ = here;
    std::free(here);
  } else {
    sh.cwd_ = "/";
  }
  return sh;
}

std::optional<std::string> Shell::env_get(std::string_view name) const {
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::string>> Shell::env_pairs() const {
  return {env_.begin(), env_.end()};
}

std::expected<RunOutcome, ExecError> Shell::run_or_plan(std::string_view line, bool assistant,
                                                        OutputSink& sink) {
  auto list = parse(line);
  if (!list) return std::unexpected(ExecError{ExecError::Parse{list.error()}});
  if (auto g = gate_all(*list, assistant); !g) return std::unexpected(g.error());

  if (list->items.size() == 1 && list->items[0].second != Sep::Background &&
      list->items[0].first.commands.size() == 1) {
    const SimpleCommand& cmd = list->items[0].first.commands[0];
    if (!cmd.program.empty() && !is_builtin(cmd.program) && cmd.redirects.empty()) {
      Plan plan{cmd.program, cmd.args, env_pairs(), cwd_};
      plan.env.insert(plan.env.end(), cmd.assigns.begin(), cmd.assigns.end());
      return plan;
    }
  }
  LineOutput output(sink);
  control_->begin_line();
  auto r = run_list(*list, output);
  control_->end_line();
  // Output that came before an error stays, down to its last byte.
  auto f = output.finish();
  if (!r) return std::unexpected(r.error());
  if (!f) return std::unexpected(f.error());
  return Ran{status_, exited_};
}

namespace {

// The command as the gate sees it beside the rest of its pipeline.
balgin_core::LineCommand line_command(const SimpleCommand& cmd) {
  balgin_core::LineCommand lc;
  for (const auto& [name, value] : cmd.assigns) lc.assignments.push_back(name + "=" + value);
  lc.command = {cmd.program, cmd.args, Origin::Assistant, Privilege::User};
  for (const auto& r : cmd.redirects) {
    using K = balgin_core::Redirection::Kind;
    lc.redirects.push_back({r.kind == Redirect::Kind::In    ? K::In
                            : r.kind == Redirect::Kind::Out ? K::Out
                                                            : K::Append,
                            r.target});
  }
  return lc;
}

std::vector<balgin_core::LineCommand> line_commands(const Pipeline& pipe) {
  std::vector<balgin_core::LineCommand> out;
  for (const auto& cmd : pipe.commands) out.push_back(line_command(cmd));
  return out;
}

balgin_core::PathKind path_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return balgin_core::PathKind::Missing;
  if (S_ISDIR(st.st_mode)) return balgin_core::PathKind::Directory;
  return S_ISREG(st.st_mode) ? balgin_core::PathKind::Regular : balgin_core::PathKind::Other;
}

// A pipeline as a line that runs the same words again, and as it is shown for approval.
std::string pipeline_text(const Pipeline& pipe, bool shown) {
  std::string text;
  for (const auto& cmd : pipe.commands) {
    if (!text.empty()) text += " | ";
    std::vector<std::string> words;
    for (const auto& [name, value] : cmd.assigns) words.push_back(name + "=" + value);
    if (!cmd.program.empty()) words.push_back(cmd.program);
    words.insert(words.end(), cmd.args.begin(), cmd.args.end());
    std::string part;
    if (!words.empty()) {
      std::vector<std::string> rest(words.begin() + 1, words.end());
      part = shown ? show_command(words.front(), rest) : quote_command(words.front(), rest);
    }
    for (const auto& r : cmd.redirects) {
      if (!part.empty()) part += ' ';
      part += r.kind == Redirect::Kind::In ? "< " : r.kind == Redirect::Kind::Out ? "> " : ">> ";
      part += shown ? show_word(r.target) : quote_word(r.target);
    }
    text += part;
  }
  return text;
}

std::string list_text(const CommandList& list, bool shown) {
  std::string text;
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const auto& [pipe, sep] = list.items[i];
    text += pipeline_text(pipe, shown);
    const bool last = i + 1 == list.items.size();
    switch (sep) {
      case Sep::And:
        text += " && ";
        break;
      case Sep::Or:
        text += " || ";
        break;
      case Sep::Background:
        text += last ? " &" : " & ";
        break;
      case Sep::Seq:
        if (!last) text += "; ";
        break;
    }
  }
  return text;
}

}  // namespace

// The shell reads the text of `sh -c` for the control plane, which decides everything else:
// which words are such text, and what the commands in it, or run by find and xargs, may do.
std::expected<void, ExecError> Shell::gate_all(const CommandList& list, bool assistant) {
  if (!assistant) return {};
  balgin_core::LineContext context{
      cwd_, env_get("HOME").value_or(""), path_kind,
      [](std::string_view text)
          -> std::optional<std::vector<std::vector<balgin_core::LineCommand>>> {
        auto inner = parse(text);
        if (!inner) return std::nullopt;
        std::vector<std::vector<balgin_core::LineCommand>> out;
        for (const auto& [pipe, sep] : inner->items) out.push_back(line_commands(pipe));
        return out;
      }};
  std::vector<balgin_core::Request> requests;
  std::size_t runs = 0;
  // A `cd` earlier in the line moves what later commands' paths name, and whether it succeeds
  // (and so where they run) is only known then: each is judged from every directory it may run in.
  std::vector<std::string> dirs{cwd_};
  for (const auto& [pipe, sep] : list.items) {
    const auto commands = line_commands(pipe);
    for (const auto& dir : dirs) {
      context.cwd = dir;
      auto seen = balgin_core::look_through(commands, context);
      for (auto& r : seen) {
        if (r.run) *r.run += runs;
        requests.push_back(std::move(r));
      }
    }
    runs += pipe.commands.size();
    if (pipe.commands.size() == 1 && pipe.commands[0].program == "cd") {
      const SimpleCommand& cd = pipe.commands[0];
      const std::string target = !cd.args.empty() ? cd.args[0] : env_get("HOME").value_or("/");
      std::vector<std::string> moved;
      for (const auto& dir : dirs) {
        if (char* real = ::realpath(absolute(dir, target).c_str(), nullptr)) {
          moved.emplace_back(real);
          std::free(real);
        }
      }
      for (auto& m : moved)
        if (std::find(dirs.begin(), dirs.end(), m) == dirs.end()) dirs.push_back(std::move(m));
    }
  }
  auto passed = enforcer_.authorize_all(requests);
  if (passed) return {};
  auto& refusal = passed.error();
  if (auto* deny = std::get_if<Verdict::Deny>(&refusal.verdict.value))
    return std::unexpected(ExecError{ExecError::Denied{std::move(deny->reason)}});
  // Nothing of the line has run, and what is held may depend on the rest of it (a cd before it,
  // the pipe into it): what is approved runs again as the whole line, its words quoted so that
  // they come back the same.
  return std::unexpected(ExecError{ExecError::NeedsApproval{
      list_text(list, false), std::move(*refusal.approval_id),
      std::move(std::get<Verdict::NeedsApproval>(refusal.verdict.value).reason),
      list_text(list, true)}});
}

std::expected<std::int32_t, ExecError> Shell::run_list(const CommandList& list,
                                                       LineOutput& output) {
  bool run_next = true;
  for (const auto& [pipe, sep] : list.items) {
    if (control_->interrupted()) break;
    if (run_next) {
      auto st = run_pipeline(pipe, sep, output);
      if (!st) return std::unexpected(st.error());
      status_ = *st;
      // The line has printed all it may; its programs were hung up on, and so is the rest.
      if (output.cut()) break;
    }
    switch (sep) {
      case Sep::And:
        run_next = status_ == 0;
        break;
      case Sep::Or:
        run_next = status_ != 0;
        break;
      default:
        run_next = true;
        break;
    }
    if (exited_) break;
  }
  // As a shell reports a job that SIGINT ended, whatever its programs made of the signal.
  if (control_->interrupted()) status_ = 130;
  return status_;
}

namespace {

// The environment a child gets: the shell's own, with the command's assignments on top.
std::vector<std::string> child_env(const std::map<std::string, std::string, std::less<>>& env,
                                   const SimpleCommand& cmd) {
  auto merged = env;
  for (const auto& [k, v] : cmd.assigns) merged.insert_or_assign(k, v);
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

// Every target is created or truncated in order; only the last one keeps the output.
std::expected<Fd, ExecError> stdout_file(const SimpleCommand& cmd, const std::string& cwd) {
  Fd out;
  for (const auto& r : cmd.redirects) {
    if (r.kind == Redirect::Kind::In) continue;
    int flags = O_WRONLY | O_CREAT | (r.kind == Redirect::Kind::Out ? O_TRUNC : O_APPEND);
    auto f = open_file(absolute(cwd, r.target), flags);
    if (!f) return std::unexpected(ExecError::io(r.target, f.error()));
    out = std::move(*f);
  }
  return out;
}

// The first input redirection, or nothing.
std::expected<Fd, ExecError> stdin_file(const SimpleCommand& cmd, const std::string& cwd) {
  for (const auto& r : cmd.redirects) {
    if (r.kind != Redirect::Kind::In) continue;
    auto f = open_file(absolute(cwd, r.target), O_RDONLY);
    if (!f) return std::unexpected(ExecError::io(r.target, f.error()));
    return std::move(*f);
  }
  return Fd();
}

// What a closed terminal does to the programs on it: they are sent SIGHUP and their output goes
// nowhere. The signal comes first, so that a shell among them cannot go on to its next command
// when the one it waits for dies of the closed pipe. The job's leader is not yet waited for, so
// its group cannot belong to anyone else.
void hang_up(pid_t job, Fd& line_pipe) {
  ::killpg(job, SIGHUP);
  line_pipe.reset();
}

std::expected<Fd, ExecError> null_device(int flags = O_RDONLY) {
  auto f = open_file("/dev/null", flags);
  if (!f) return std::unexpected(ExecError::io("/dev/null", f.error()));
  return std::move(*f);
}

}  // namespace

std::int32_t Shell::run_cd(const SimpleCommand& cmd, std::string& out) {
  std::string target = !cmd.args.empty() ? cmd.args[0] : env_get("HOME").value_or("/");
  std::string joined = absolute(cwd_, target);
  if (char* real = ::realpath(joined.c_str(), nullptr)) {
    std::string canon = real;
    std::free(real);
    if (is_directory(canon)) {
      cwd_ = std::move(canon);
      return 0;
    }
  }
  out = "cd: no such directory: " + target + "\n";
  return 1;
}

// Built-ins write to `out`; nothing for a program that is not one.
std::optional<std::int32_t> Shell::run_builtin(const SimpleCommand& cmd, std::string& out) {
  const std::string& prog = cmd.program;
  if (prog.empty()) {
    for (const auto& [k, v] : cmd.assigns) env_.insert_or_assign(k, v);
    return 0;
  }
  if (prog == "cd") return run_cd(cmd, out);
  if (prog == "pwd") {
    out = cwd_ + "\n";
    return 0;
  }
  if (prog == "echo") {
    const bool newline = cmd.args.empty() || cmd.args[0] != "-n";
    const std::size_t first = newline ? 0 : 1;
    for (std::size_t i = first; i < cmd.args.size(); ++i) {
      if (i > first) out += ' ';
      out += cmd.args[i];
    }
    if (newline) out += '\n';
    return 0;
  }
  if (prog == "exit") {
    exited_ = true;
    if (!cmd.args.empty())
      if (auto v = parse_status(cmd.args[0])) return *v;
    return status_;
  }
  if (prog == "unset") {
    for (const auto& name : cmd.args) env_.erase(name);
    return 0;
  }
  if (prog == "export") {
    // Checked before anything is set, so a bad argument changes nothing at all.
    for (const auto& a : cmd.args) {
      auto eq = a.find('=');
      if (eq != std::string::npos && !environment_name(std::string_view(a).substr(0, eq))) {
        out = "export: not a valid variable name: " + a + "\n";
        return 1;
      }
    }
    for (const auto& a : cmd.args) {
      auto eq = a.find('=');
      if (eq != std::string::npos) env_.insert_or_assign(a.substr(0, eq), a.substr(eq + 1));
    }
    return 0;
  }
  return std::nullopt;
}

std::expected<std::int32_t, ExecError> Shell::run_pipeline(const Pipeline& pipe, Sep sep,
                                                           LineOutput& output) {
  // A built-in alone runs in the shell itself; in a pipeline its namesake program runs instead.
  if (pipe.commands.size() == 1) {
    if (std::string out; auto st = run_builtin(pipe.commands[0], out)) {
      if (auto w = output.write(out); !w) return std::unexpected(w.error());
      return *st;
    }
  }
  const bool background = sep == Sep::Background;
  std::vector<pid_t> pids;
  // Children already started when a later one fails are left running, but never as zombies.
  auto abandon = [&pids](ExecError e) {
    for (pid_t p : pids) reap_later(p);
    return std::unexpected(std::move(e));
  };
  // Standard error of every command and standard output of the last one share one pipe, as they
  // would share a terminal, so the line's output comes in the order it was written. Nothing a
  // background run prints reaches the sink: it writes to the null device rather than to a pipe
  // nobody reads, which would kill it with SIGPIPE at its first line of output.
  Pipe line_pipe;
  Fd discard;
  if (background) {
    auto nul = null_device(O_WRONLY);
    if (!nul) return std::unexpected(nul.error());
    discard = std::move(*nul);
  } else {
    auto p = make_pipe();
    if (!p) return std::unexpected(ExecError::io(pipe.commands.front().program, p.error()));
    line_pipe = std::move(*p);
  }
  const int shown = background ? discard.get() : line_pipe.write.get();
  Fd prev_read;
  for (std::size_t i = 0; i < pipe.commands.size(); ++i) {
    const SimpleCommand& cmd = pipe.commands[i];
    const bool last = i + 1 == pipe.commands.size();
    auto in = stdin_file(cmd, cwd_);
    if (!in) return abandon(in.error());
    if (!*in) {
      if (prev_read) {
        *in = std::move(prev_read);
      } else {
        auto nul = null_device();
        if (!nul) return abandon(nul.error());
        *in = std::move(*nul);
      }
    }
    prev_read.reset();
    auto out = stdout_file(cmd, cwd_);
    if (!out) return abandon(out.error());
    Fd next_read;
    if (!*out && !last) {
      auto p = make_pipe();
      if (!p) return abandon(ExecError::io(cmd.program, p.error()));
      next_read = std::move(p->read);
      *out = std::move(p->write);
    }
    // Each pipeline is a job of its own: a process group that an interrupt signals as a whole,
    // while the host and other jobs are left alone.
    ChildSpec spec{cmd.program, cmd.args,
                   cwd_,        child_env(env_, cmd),
                   in->get(),   *out ? out->get() : shown,
                   shown,       pids.empty() ? 0 : pids.front()};
    auto pid = spawn_child(spec);
    if (!pid) return abandon(ExecError::io(cmd.program, pid.error()));
    pids.push_back(*pid);
    prev_read = std::move(next_read);
  }
  // Our copy of the children's end must go, or the pipe never reports its end.
  line_pipe.write.reset();

  if (background) {
    for (pid_t p : pids) reap_later(p);
    return 0;
  }
  const std::string& last_prog = pipe.commands.back().program;
  control_->set_job(pids.front());
  auto drained = drain(pids, line_pipe.read.get(), output, *control_, last_prog);
  if (!drained || *drained == Drained::Cut) hang_up(pids.front(), line_pipe.read);
  line_pipe.read.reset();
  // A program hung up on may ignore it; until its leader is reaped the job can still be
  // interrupted. The others are reaped first, while the leader keeps the group's number ours.
  std::expected<int, int> st = 0;
  if (pids.size() > 1) st = wait_child(pids.back());
  for (std::size_t i = pids.size() - 1; i-- > 1;) (void)wait_child(pids[i]);
  (void)wait_exit(pids.front());
  control_->clear_job();
  auto leader = wait_child(pids.front());
  if (pids.size() == 1) st = leader;
  if (!drained) return std::unexpected(drained.error());
  if (!st) return std::unexpected(ExecError::io(last_prog, st.error()));
  return *st;
}

}  // namespace balgin_shell
