#include "control-plane/gate.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace balgin_core {

namespace {

constexpr std::string_view kApprove = " \u2014 approve before running";
// Shells inside shells inside shells: past this, nothing is seen through and the line is held.
constexpr int kMaxDepth = 8;

std::string ticked(std::string_view word) {
  std::string s = "`";
  s += word;
  s += '`';
  return s;
}

std::string_view base_name(std::string_view program) {
  auto slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_shell(std::string_view name) {
  return one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "fish", "csh", "tcsh"});
}

// A name with a version after it, as python3.12 or perl5.36.
bool versioned(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Programs that run code given as an argument, a file or their input, in a language of their own.
bool is_code_interpreter(std::string_view name) {
  return versioned(name, "python") || versioned(name, "perl") || versioned(name, "ruby") ||
         versioned(name, "php") || versioned(name, "lua") ||
         one_of(name, {"node", "nodejs", "deno", "bun", "tclsh", "osascript", "pwsh"});
}

bool short_option(std::string_view a) {
  return a.size() > 1 && a[0] == '-' && a[1] != '-';
}

bool is_awk(std::string_view name) {
  return one_of(name, {"awk", "gawk", "mawk", "nawk"});
}

// A pipe (not "||"), or ">" before a file name rather than a number or a field as in a
// comparison.
bool awk_pipe_or_output(std::string_view program) {
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (program[i] == '|') {
      if (i + 1 < program.size() && program[i + 1] == '|') {
        ++i;
        continue;
      }
      return true;
    }
    if (program[i] == '>') {
      std::size_t j = i + 1;
      if (j < program.size() && (program[j] == '>' || program[j] == '=')) ++j;
      if (j < program.size() && program[j - 1] == '=') continue;  // >=
      while (j < program.size() && program[j] == ' ') ++j;
      if (j < program.size() &&
          (program[j] == '"' || std::isalpha(static_cast<unsigned char>(program[j])) ||
           program[j] == '('))
        return true;
    }
  }
  return false;
}

// awk runs commands and writes files only through system(), pipes, getline from a command and
// output redirection, all of which a program shows in its text; a program read from a file
// shows nothing.
std::optional<std::string> awk_runs(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-f" || a.starts_with("--file") || (short_option(a) && a.starts_with("-f")))
      return " runs a program this shell cannot see into";
    if (one_of(a, {"-v", "-F"})) {
      ++i;
      continue;
    }
    if (a.starts_with("-")) continue;
    if (a.find("system") != std::string::npos || awk_pipe_or_output(a))
      return " runs commands or writes files from its program";
    return std::nullopt;  // the program; the rest are files to read
  }
  return std::nullopt;
}

// Words of a shell's own language that run the text they are given as commands.
bool runs_text(std::string_view name) {
  return one_of(name, {"eval", "source", ".", "trap"});
}

// Words that this shell takes as a program but a POSIX shell takes as its grammar.
bool reserved(std::string_view word) {
  return one_of(word, {"if",   "then",  "else",  "elif", "fi",   "do",       "done",   "case",
                       "esac", "while", "until", "for",  "in",   "function", "select", "{",
                       "}",    "!",     "[[",    "]]",   "time", "coproc"});
}

// Whether this shell reads the text as a POSIX shell would: no expansion, substitution, glob,
// grouping, comment, escape or redirection of a descriptor, each of which could make the words
// seen here differ from the words that run.
bool readable(std::string_view text) {
  if (text.find_first_of("$`(){}*?[]~#!\\\n\r") != std::string_view::npos) return false;
  for (std::string_view op : {">&", "&>", "<&", "<>", ">|", "|&", "<<"})
    if (text.find(op) != std::string_view::npos) return false;
  return true;
}

bool info_only(const std::vector<std::string>& args) {
  return !args.empty() && std::all_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--version" || a == "--help";
  });
}

// Paths are compared as written once made absolute: "." and ".." are taken lexically, repeated
// and trailing slashes dropped.
std::string normal_path(std::string_view path, const LineContext& ctx) {
  std::string full;
  // The home folder as written before a shell expands it, for lines that reach the gate as text.
  std::size_t home_word = 0;
  for (std::string_view word : {"~", "$HOME", "${HOME}"})
    if (path == word || path.starts_with(std::string(word) + "/")) home_word = word.size();
  if (home_word) {
    if (ctx.home.empty()) return std::string(path);
    full = ctx.home + std::string(path.substr(home_word));
  } else if (path.starts_with("/")) {
    full = path;
  } else {
    full = ctx.cwd + "/" + std::string(path);
  }
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

std::string_view last_part(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return base_name(path);
}

// Operands of a command whose options all come first or mix with its operands, as GNU tools
// take them; `with_value` names the short options that take the next word.
struct Parsed {
  std::vector<std::string> operands;
  std::vector<std::string> shorts;  // every short option letter given, once per use
  std::vector<std::string> longs;   // long options, without a value given with "="
  std::vector<std::pair<std::string, std::string>> values;  // options with their values
};

Parsed parse_options(const std::vector<std::string>& args, std::string_view with_value,
                     std::initializer_list<std::string_view> long_with_value = {}) {
  Parsed p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      p.operands.insert(p.operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (a.starts_with("--")) {
      auto eq = a.find('=');
      std::string name = a.substr(0, eq);
      if (eq != std::string::npos) {
        p.values.emplace_back(name, a.substr(eq + 1));
      } else if (one_of(name, long_with_value) && i + 1 < args.size()) {
        p.values.emplace_back(name, args[++i]);
      }
      p.longs.push_back(name);
      continue;
    }
    if (short_option(a)) {
      for (std::size_t k = 1; k < a.size(); ++k) {
        std::string letter(1, a[k]);
        p.shorts.push_back(letter);
        if (with_value.find(a[k]) != std::string_view::npos) {
          if (k + 1 < a.size())
            p.values.emplace_back("-" + letter, a.substr(k + 1));
          else if (i + 1 < args.size())
            p.values.emplace_back("-" + letter, args[++i]);
          break;
        }
      }
      continue;
    }
    p.operands.push_back(a);
  }
  return p;
}

bool has(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

const std::string* value_of(const Parsed& p, std::initializer_list<std::string_view> names) {
  for (const auto& [name, value] : p.values)
    if (one_of(name, names)) return &value;
  return nullptr;
}

// Variables that decide which program runs, what it loads before its own code, or how a shell it
// starts reads its commands.
bool changes_what_runs(std::string_view name) {
  return name == "PATH" || name == "LD_PRELOAD" || name == "LD_LIBRARY_PATH" ||
         name == "LD_AUDIT" || name.starts_with("DYLD_") || name == "BASH_ENV" || name == "ENV" ||
         name == "IFS" || name == "SHELL";
}

std::string_view variable_name(std::string_view assignment) {
  return assignment.substr(0, assignment.find('='));
}

// The first such variable the command assigns, exports or unsets.
std::optional<std::string> variable_that_changes_what_runs(const LineCommand& lc) {
  for (const auto& a : lc.assignments)
    if (changes_what_runs(variable_name(a))) return std::string(variable_name(a));
  const Command& c = lc.command;
  if (c.program == "export") {
    for (const auto& a : c.args)
      if (a.find('=') != std::string::npos && changes_what_runs(variable_name(a)))
        return std::string(variable_name(a));
  }
  if (c.program == "unset") {
    for (const auto& a : c.args)
      if (changes_what_runs(a)) return a;
  }
  return std::nullopt;
}

std::string changes_what_runs_reason(std::string_view variable) {
  return ticked(variable) + " changes what runs" + std::string(kApprove);
}

// The command with its assignment words in front, as one word list.
Command whole_command(const LineCommand& lc) {
  std::vector<std::string> words = lc.assignments;
  if (!lc.command.program.empty()) words.push_back(lc.command.program);
  words.insert(words.end(), lc.command.args.begin(), lc.command.args.end());
  Command c{words.empty() ? std::string() : words.front(), {}, Origin::Assistant, Privilege::User};
  if (!words.empty()) c.args.assign(words.begin() + 1, words.end());
  return c;
}

// What standard input of a command is.
struct Input {
  enum class From { Nothing, Pipe, File } from = From::Nothing;
  std::string file;
};

class Judge {
 public:
  Judge(const LineContext& ctx, std::vector<Request>& out, Command subject)
      : ctx_(ctx), out_(out), subject_(std::move(subject)) {}

  // A line inside another command: each of its commands is judged for the command that runs it.
  void pipeline(std::span<const LineCommand> p, int depth) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      const LineCommand& lc = p[i];
      if (auto var = variable_that_changes_what_runs(lc)) hold(changes_what_runs_reason(*var));
      if (!lc.command.program.empty()) inner(lc.command);
      one(p, i, depth);
    }
  }

  // What command `i` of the pipeline does beyond its own words.
  void one(std::span<const LineCommand> p, std::size_t i, int depth) {
    const LineCommand& lc = p[i];
    Input in;
    if (i > 0) in.from = Input::From::Pipe;
    for (const auto& r : lc.redirects) {
      if (r.kind == Redirection::Kind::In) {
        in = {Input::From::File, r.target};
        break;
      }
    }
    for (const auto& r : lc.redirects)
      if (r.kind == Redirection::Kind::Out) overwriting(">", r.target);
    command(lc.command, in, false, depth);
  }

 private:
  void hold(std::string reason) {
    Request r;
    r.hold = Request::Hold{std::move(reason), subject_};
    out_.push_back(std::move(r));
  }

  // A command another one would run, judged as that command.
  void inner(const Command& c) {
    Request r;
    r.command = c;
    r.command.origin = Origin::Assistant;
    r.approval = subject_;
    out_.push_back(std::move(r));
  }

  PathKind kind(std::string_view path) const {
    return ctx_.kind_of ? ctx_.kind_of(normal_path(path, ctx_)) : PathKind::Missing;
  }

  void overwriting(std::string_view what, std::string_view target) {
    if (kind(target) == PathKind::Regular)
      hold(ticked(what) + " would overwrite " + ticked(target) + std::string(kApprove));
  }

  void command(const Command& c, const Input& in, bool more_args, int depth) {
    if (c.program.empty()) return;
    const std::string_view name = base_name(c.program);
    // Wrappers in wrappers: each level costs a copy of the words, so a line of thousands would
    // hold up the shell; none that deep is meant.
    if (depth > kMaxDepth) {
      hold(ticked(name) + " is nested too deep to see what it runs" + std::string(kApprove));
      return;
    }
    if (is_shell(name)) {
      shell(c, name, in, more_args, depth);
    } else if (is_code_interpreter(name)) {
      if (!c.args.empty() && !info_only(c.args))
        hold(ticked(name) + " runs the code it is given" + std::string(kApprove));
      else
        interpreter_input(name, in, more_args);
    } else if (is_awk(name)) {
      if (auto why = awk_runs(c.args)) hold(ticked(name) + *why + std::string(kApprove));
    } else if (runs_text(name)) {
      hold(ticked(name) + " runs the text it is given as commands" + std::string(kApprove));
    } else if (name == "xargs") {
      xargs(c, depth);
    } else if (name == "find") {
      find(c, depth);
    } else if (auto w = wrapped(c, name)) {
      if (w->program.empty()) {
        hold(ticked(name) + " runs a command this shell cannot see" + std::string(kApprove));
      } else {
        inner(*w);
        command(*w, in, more_args, depth + 1);
      }
    } else {
      removal(c, name);
      writes(c, name);
    }
  }

  void interpreter_input(std::string_view name, const Input& in, bool more_args) {
    if (in.from == Input::From::Pipe)
      hold(ticked(name) + " runs what is piped into it" + std::string(kApprove));
    else if (in.from == Input::From::File)
      hold(ticked(name) + " runs what it reads from " + ticked(in.file) + std::string(kApprove));
    else if (more_args)
      hold(ticked(name) + " runs the files it is given" + std::string(kApprove));
  }

  void shell(const Command& c, std::string_view name, const Input& in, bool more_args, int depth) {
    const auto& args = c.args;
    bool text = false, from_input = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--" || a == "-") {
        ++i;
        break;
      }
      if (a.starts_with("--")) {
        if (one_of(a, {"--norc", "--noprofile", "--posix", "--login", "--noediting", "--restricted",
                       "--verbose", "--version", "--help"}))
          continue;
        hold(ticked(name) + " runs with an option this shell cannot see into" +
             std::string(kApprove));
        return;
      }
      if (a.size() < 2 || (a[0] != '-' && a[0] != '+')) break;
      for (std::size_t k = 1; k < a.size(); ++k) {
        if (a[k] == 'c') text = true;
        if (a[k] == 's') from_input = true;
        if (a[k] == 'o' && i + 1 < args.size()) {
          ++i;
          break;
        }
      }
    }
    if (text) {
      if (i < args.size()) see_into(name, args[i], depth);
      return;
    }
    if (i < args.size()) {
      hold(ticked(name) + " runs the script " + ticked(args[i]) + std::string(kApprove));
      return;
    }
    if (from_input && in.from == Input::From::Nothing) {
      hold(ticked(name) + " runs what it reads from its input" + std::string(kApprove));
      return;
    }
    interpreter_input(name, in, more_args);
  }

  // `sh -c` text, judged as a line of its own.
  void see_into(std::string_view name, std::string_view text, int depth) {
    const std::string unseen = ticked(std::string(name) + " -c") +
                               " runs text this shell cannot see into" + std::string(kApprove);
    if (depth >= kMaxDepth || !readable(text) || !ctx_.parse) return hold(unseen);
    auto line = ctx_.parse(text);
    if (!line) return hold(unseen);
    for (const auto& p : *line)
      for (const auto& lc : p)
        if (reserved(lc.command.program)) return hold(unseen);
    for (const auto& p : *line) pipeline(p, depth + 1);
  }

  void xargs(const Command& c, int depth) {
    std::size_t i = 0;
    const auto& args = c.args;
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") {
        ++i;
        break;
      }
      if (a.size() < 2 || a[0] != '-') break;
      if (a.starts_with("--")) {
        if (a.find('=') == std::string::npos &&
            one_of(a, {"--arg-file", "--delimiter", "--max-args", "--max-lines", "--max-procs",
                       "--max-chars", "--process-slot-var"}))
          ++i;
        continue;
      }
      if (a.size() == 2 && std::string_view("adEILnPs").find(a[1]) != std::string_view::npos) ++i;
    }
    if (i >= args.size()) return;  // echo
    Command run{args[i],
                {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()},
                Origin::Assistant,
                c.privilege};
    inner(run);
    command(run, Input{}, true, depth + 1);
  }

  void find(const Command& c, int depth) {
    const auto& args = c.args;
    std::vector<std::string> starts;
    std::size_t i = 0;
    while (i < args.size() && one_of(args[i], {"-H", "-L", "-P"})) ++i;
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.starts_with("-") || a == "(" || a == "!" || a == ",") break;
      starts.push_back(a);
    }
    if (starts.empty()) starts.push_back(".");
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (one_of(a, {"-exec", "-execdir", "-ok", "-okdir"})) {
        std::vector<std::string> words;
        std::size_t j = i + 1;
        for (; j < args.size(); ++j) {
          if (args[j] == ";" || (args[j] == "+" && !words.empty() && words.back() == "{}")) break;
          words.push_back(args[j]);
        }
        i = j;
        if (words.empty()) continue;
        Command run{
            words.front(), {words.begin() + 1, words.end()}, Origin::Assistant, c.privilege};
        inner(run);
        command(run, Input{}, false, depth + 1);
      } else if (a == "-delete") {
        // What -delete does is what rm -r does to everything found under the starting points.
        Command run{"rm", {"-r"}, Origin::Assistant, c.privilege};
        run.args.insert(run.args.end(), starts.begin(), starts.end());
        inner(run);
        removal(run, "rm");
      } else if (one_of(a, {"-fprint", "-fprint0", "-fprintf", "-fls"}) && i + 1 < args.size()) {
        overwriting("find " + a, args[++i]);
      }
    }
  }

  // The command a wrapper runs (nothing when it runs none), or a command without a program when
  // the wrapper runs one it builds itself.
  std::optional<Command> wrapped(const Command& c, std::string_view name) {
    std::string_view with_value;
    bool takes_duration = false;
    if (name == "env") {
      with_value = "uCS";
    } else if (name == "nice") {
      with_value = "n";
    } else if (name == "timeout") {
      with_value = "sk";
      takes_duration = true;
    } else if (name == "stdbuf") {
      with_value = "ioe";
    } else if (name == "exec") {
      with_value = "a";
    } else if (name == "sudo" || name == "doas") {
      with_value = "ugCDhprtUTc";
    } else if (!one_of(name, {"nohup", "command", "builtin", "setsid", "time", "chrt", "ionice",
                              "busybox"})) {
      return std::nullopt;
    }
    const auto& args = c.args;
    std::size_t i = 0;
    bool builds_command = false;
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") {
        ++i;
        break;
      }
      if (name == "env" && a.find('=') != std::string::npos && !a.starts_with("-")) continue;
      if (a.size() < 2 || a[0] != '-') break;
      if (a.starts_with("--")) {
        if (name == "env" && a.starts_with("--split-string")) builds_command = true;
        if (name == "sudo" && one_of(a, {"--shell", "--login"})) builds_command = true;
        continue;
      }
      for (std::size_t k = 1; k < a.size(); ++k) {
        if (name == "env" && a[k] == 'S') builds_command = true;
        if ((name == "sudo" && (a[k] == 's' || a[k] == 'i')) ||
            (name == "command" && (a[k] == 'v' || a[k] == 'V')))
          return name == "command" ? std::nullopt : std::optional<Command>(Command{});
        if (with_value.find(a[k]) != std::string_view::npos) {
          if (k + 1 == a.size()) ++i;
          break;
        }
      }
    }
    if (takes_duration && i < args.size()) ++i;
    if (builds_command) return Command{};
    if (i >= args.size()) return std::nullopt;
    const bool elevated = name == "sudo" || name == "doas";
    return Command{args[i],
                   {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()},
                   Origin::Assistant,
                   elevated ? Privilege::Elevated : c.privilege};
  }

  // A recursive removal of the root or of the home folder itself is never what was meant.
  void removal(const Command& c, std::string_view name) {
    if (name != "rm") return;
    Parsed p = parse_options(c.args, "");
    if (!has(p.shorts, "r") && !has(p.shorts, "R") && !has(p.longs, "--recursive")) return;
    const std::string home = ctx_.home.empty() ? std::string() : normal_path(ctx_.home, ctx_);
    for (const auto& operand : p.operands) {
      const std::string path = normal_path(operand, ctx_);
      std::string reason;
      if (path == "/")
        reason = "`rm -r` would remove everything under `/`";
      else if (!home.empty() && path == home)
        reason = "`rm -r` would remove the home folder " + ticked(home);
      if (reason.empty()) continue;
      Request r;
      r.command = c;
      r.command.origin = Origin::Assistant;
      r.denial = std::move(reason);
      out_.push_back(std::move(r));
      return;
    }
  }

  // Programs that write over files named in their arguments.
  void writes(const Command& c, std::string_view name) {
    const auto& args = c.args;
    if (name == "cp" || name == "mv") {
      Parsed p = parse_options(args, "tS", {"--target-directory", "--suffix"});
      if (has(p.shorts, "n") || has(p.longs, "--no-clobber")) return;
      if (const std::string* u = value_of(p, {"--update"}); u && *u == "none") return;
      std::vector<std::string> sources = p.operands;
      std::string dir;
      if (const std::string* t = value_of(p, {"-t", "--target-directory"})) {
        dir = *t;
      } else {
        if (sources.size() < 2) return;
        std::string dest = sources.back();
        sources.pop_back();
        if (kind(dest) != PathKind::Directory) return overwriting(name, dest);
        dir = dest;
      }
      for (const auto& s : sources) overwriting(name, join_path(dir, last_part(s)));
    } else if (name == "ln") {
      Parsed p = parse_options(args, "tS", {"--target-directory", "--suffix"});
      if (!has(p.shorts, "f") && !has(p.longs, "--force")) return;
      if (p.operands.empty()) return;
      std::string dest =
          p.operands.size() == 1 ? std::string(last_part(p.operands[0])) : p.operands.back();
      if (p.operands.size() > 1 && kind(dest) == PathKind::Directory)
        dest = join_path(dest, last_part(p.operands[0]));
      if (kind(dest) != PathKind::Missing)
        hold("`ln -f` would replace " + ticked(dest) + std::string(kApprove));
    } else if (name == "tar") {
      bool extract = false, keep = false;
      for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool old_style = i == 0 && !a.starts_with("-");
        if (old_style || short_option(a)) {
          if (a.find('x') != std::string::npos) extract = true;
          if (a.find('k') != std::string::npos) keep = true;
        }
        if (one_of(a, {"--extract", "--get"})) extract = true;
        if (one_of(a, {"--keep-old-files", "--skip-old-files"})) keep = true;
      }
      if (extract && !keep)
        hold("`tar -x` would overwrite the files it extracts" + std::string(kApprove));
    } else if (name == "unzip") {
      Parsed p = parse_options(args, "dx");
      for (std::string_view safe : {"l", "t", "v", "Z", "n", "p", "c", "z"})
        if (has(p.shorts, safe)) return;
      if (!p.operands.empty())
        hold("`unzip` would overwrite the files it extracts" + std::string(kApprove));
    } else if (name == "curl") {
      Parsed p = parse_options(args, "oAbcdDeEFHKmPQrTuUwxXyYz",
                               {"--output", "--data", "--header", "--request", "--user",
                                "--cookie-jar", "--dump-header"});
      for (const auto& [opt, file] : p.values) {
        if (file == "-") continue;
        if (one_of(opt, {"-o", "--output"})) overwriting("curl -o", file);
        if (one_of(opt, {"-c", "--cookie-jar"})) overwriting("curl -c", file);
        if (one_of(opt, {"-D", "--dump-header"})) overwriting("curl -D", file);
      }
      if (has(p.shorts, "O") || has(p.longs, "--remote-name")) {
        for (const auto& url : p.operands) {
          std::string_view u = url;
          u = u.substr(0, u.find_first_of("?#"));
          auto scheme = u.find("://");
          if (scheme != std::string_view::npos) u.remove_prefix(scheme + 3);
          auto slash = u.find('/');
          if (slash == std::string_view::npos) continue;
          std::string_view file = base_name(u);
          if (!file.empty()) overwriting("curl -O", file);
        }
      }
    } else if (name == "wget") {
      Parsed p = parse_options(args, "OoaPeUtTwlAR", {"--output-document", "--output-file"});
      for (const auto& [opt, file] : p.values) {
        if (file == "-") continue;
        if (one_of(opt, {"-O", "--output-document"})) overwriting("wget -O", file);
        if (one_of(opt, {"-o", "--output-file"})) overwriting("wget -o", file);
      }
    } else if (name == "tee") {
      Parsed p = parse_options(args, "");
      if (has(p.shorts, "a") || has(p.longs, "--append")) return;
      for (const auto& f : p.operands) overwriting(name, f);
    } else if (name == "sort") {
      Parsed p = parse_options(args, "oktST", {"--output"});
      for (const auto& [opt, file] : p.values)
        if (one_of(opt, {"-o", "--output"})) overwriting("sort -o", file);
    } else if (name == "sed") {
      for (const auto& a : args)
        if (a.starts_with("--in-place") || (short_option(a) && a.find('i') != std::string::npos &&
                                            a.find_first_of("ef") > a.find('i'))) {
          hold("`sed -i` rewrites the files it is given" + std::string(kApprove));
          return;
        }
    }
  }

  const LineContext& ctx_;
  std::vector<Request>& out_;
  Command subject_;
};

// A pipeline as one command for its approval: every word, with the operators between them.
Command as_one(std::span<const LineCommand> p) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i) words.push_back("|");
    words.insert(words.end(), p[i].assignments.begin(), p[i].assignments.end());
    if (!p[i].command.program.empty()) words.push_back(p[i].command.program);
    words.insert(words.end(), p[i].command.args.begin(), p[i].command.args.end());
    for (const auto& r : p[i].redirects) {
      words.push_back(r.kind == Redirection::Kind::In    ? "<"
                      : r.kind == Redirection::Kind::Out ? ">"
                                                         : ">>");
      words.push_back(r.target);
    }
  }
  Command c{words.empty() ? std::string() : words.front(), {}, Origin::Assistant, Privilege::User};
  if (!words.empty()) c.args.assign(words.begin() + 1, words.end());
  return c;
}

}  // namespace

std::vector<Request> look_through(std::span<const LineCommand> pipeline, const LineContext& ctx) {
  std::vector<Request> out;
  // What a command brings is approved with the whole pipeline it is in, since what it does may
  // depend on what is piped into it or where its output goes; a command alone is its pipeline.
  const Command subject = as_one(pipeline);
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    const LineCommand& lc = pipeline[i];
    Request own;
    own.command = lc.command;
    own.command.origin = Origin::Assistant;
    own.run = i;
    // The approval covers the values too: one given for PATH=/a must not pass PATH=/b.
    if (auto var = variable_that_changes_what_runs(lc))
      own.hold = Request::Hold{changes_what_runs_reason(*var), whole_command(lc)};
    std::vector<Request> seen;
    Judge judge(ctx, seen, subject);
    judge.one(pipeline, i, 0);
    // A command that is more than its words is approved with what it does.
    if (!seen.empty() && !own.hold) {
      own.approval = subject;
    }
    out.push_back(std::move(own));
    for (auto& r : seen) {
      r.run = i;
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace balgin_core
