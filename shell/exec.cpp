/*
 * Runs shell text by walking parsed trees with one shell's state: it expands words, applies
 * redirections, starts processes and holds the built-in commands. run_script and run_or_plan each
 * parse text, build an Interp over the shared ShellState and call run, which descends through
 * run_node and run_compound to run_simple_words. Raw words become a Text, bytes paired with how
 * they were written, which fields then splits and globs. For an assistant's text gate_all comes
 * first, walking the same tree with static_ set so that nothing runs, and gate_now judges what
 * came out different. Break, return, exit and fatal errors travel upwards in flow_, which
 * stopped() tests between steps.
 */
#include "shell/exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "shell/capture.hpp"
#include "shell/process.hpp"
#include "shell/quote.hpp"
#include "shell/syntax.hpp"
#include "sys/text.hpp"

// POSIX leaves this array for the program to declare. Shell::with_policy reads it to fill a new
// shell's variables; later changes go to the shell's own table and not back here.
extern char** environ;

namespace balgin_shell {

// Takes the errno value as an argument, so the caller must have saved it before another call could
// overwrite it. With what as `pipe` the message is `pipe: ` followed by the system's text for the
// error.
ExecError ExecError::io(std::string_view what, int err) {
  return {Io{std::string(what) + ": " + balgin_sys::errno_text(err)}};
}

// std::visit needs an overload for each alternative that value can hold, so a new kind of error
// does not compile until Visit says how it reads.
std::string ExecError::display() const {
  struct Visit {
    std::string operator()(const Parse& e) const {
      // The grammar's own messages say what they are already.
      return e.message.starts_with("Syntax error") ? e.message : "parse error: " + e.message;
    }
    std::string operator()(const Io& e) const { return e.message; }
    std::string operator()(const Denied& e) const { return "denied: " + e.reason; }
    std::string operator()(const NeedsApproval& e) const {
      return "approval needed to run `" + e.shown + "`: " + e.reason;
    }
  };
  return std::visit(Visit{}, value);
}

class Interp;

namespace {

using balgin_core::Command;
using balgin_core::Origin;
using balgin_core::Privilege;
using balgin_core::Verdict;

// Function calls and run_text (eval, `.`, traps) each add one to call_depth_, and a substitution
// is refused at the same limit. `f() { f; }; f` therefore reaches 200 nested calls and the next
// one ends in abort, before the native stack under run is used up.
constexpr int kMaxCallDepth = 200;
// The shell knows descriptors 0 to 9 by number. Those are indexes into Ctx::fd, while the real
// descriptors opened for them are moved to 10 and above by lift and high_copy, so setting up a
// child's 0 to 9 cannot overwrite a source still to be copied.
constexpr int kFds = 10;

// Follows symbolic links, as stat does, and takes a failing stat for no. A relative path would be
// looked up from the process's folder and not from the shell's cwd_, so the interpreter and
// built-ins pass paths through absolute first.
bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Needed because `cd` changes cwd_ and not the process's own folder, so a relative name must be
// joined before a system call sees it. With cwd `/tmp`, `a` gives `/tmp/a`; with cwd `/` the slash
// is not doubled and the result is `/a`. An empty path gives the folder itself with a slash at its
// end.
std::string absolute(const std::string& cwd, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string p = cwd;
  if (p.empty() || p.back() != '/') p += '/';
  p += path;
  return p;
}

// `a/./b/../c` to `a/c` by the text alone, as `cd` goes by the names the user typed.
std::string normalize(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound is <= so that a path ending in a slash makes one last, empty part, which is dropped
  // below. After the final part j equals path.size(), i becomes one more, and the loop ends.
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to go up to, so the `..` is dropped: `/../a` gives `/a`.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

// Reads a whole decimal number with an optional sign. Nothing is returned for an empty string, a
// lone sign, a stray character or a magnitude above 2^53, so callers can tell a bad number from 0.
std::optional<long long> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // Testing after each digit also keeps the next step in range: v is at most 2^53 here, and ten
    // times that plus 9 is about 9 * 10^16, far below the limit of long long. 2^53 itself is
    // accepted.
    if (v > (1LL << 53)) return std::nullopt;
  }
  return neg ? -v : v;
}

struct Ctx;
using Builtin = int (*)(Interp&, Ctx&, std::vector<std::string>&);

struct BuiltinEntry {
  std::string_view name;
  // Gets the words with the command's own name at index 0, and the descriptors after redirection.
  // The result is the status; a fatal error, `exit` or `break` is told through the Interp's flow_
  // instead.
  Builtin run;
  bool special;  // assignments before it stay; its errors end a script
};

// Declared ahead because the two sides need each other: the table's functions use the members of
// Interp, while Interp looks commands up in the table.
const std::vector<BuiltinEntry>& builtin_table();

// Compares names one by one and hands out a pointer into the table, which is constant and so does
// not move. Null means the name is not a built-in, and callers go on to functions or programs.
const BuiltinEntry* find_builtin(std::string_view name) {
  for (const auto& b : builtin_table())
    if (b.name == name) return &b;
  return nullptr;
}

// How a command ends besides its status.
enum class Flow { Normal, Break, Continue, Return, Exit, Abort };

// A pattern byte or a text byte, and how it was written.
enum Attr : char {
  kQuoted = 'q',   // inside quotes or escaped: taken literally, never split
  kLiteral = 'l',  // written unquoted: pattern characters count, never split
  kExpanded = 'e', // from an unquoted expansion: split on IFS, pattern characters count
  kEmpty = 'z',    // quotes with nothing in them: the field exists though empty
  kBreak = 'b',    // between two words of "$@": always a field boundary
  kSoftBreak = 's' // between two words of $@ or $*: a boundary, never an empty field
};

// The two strings run in parallel: a[i] tells how s[i] was written, so both must grow together. A
// field mark is a '\0' in s whose attribute is kEmpty, kBreak or kSoftBreak. It is not part of the
// text, and whoever reads a Text must drop it or turn it into a boundary or a space.
struct Text {
  std::string s;
  std::string a;
  void add(std::string_view t, char attr) {
    s.append(t);
    a.append(t.size(), attr);
  }
  void add(char c, char attr) {
    s += c;
    a += attr;
  }
};

// Matches `p` (with its attributes: quoted bytes are plain) against all of `t`.
bool match_at(const std::string& p, const std::string& pa, std::size_t pi, std::string_view t,
              std::size_t ti) {
  // Each pass takes one pattern item, a plain byte, `?`, a bracket or a run of stars, and moves
  // both positions past what it matched. Stars are the case that recurses.
  while (pi < p.size()) {
    char c = p[pi];
    bool special = pa[pi] != kQuoted;
    if (special && c == '*') {
      while (pi < p.size() && p[pi] == '*' && pa[pi] != kQuoted) ++pi;
      // A star at the end takes whatever is left, including nothing, so there is no need to try
      // the splits.
      if (pi == p.size()) return true;
      // Tries each place where the rest of the pattern could start, up to the very end of the text
      // so that a star may take all of it. For `*.txt` on `a.txt` the rest is `.txt`: it fails at
      // 0, where `a` stands, and matches at 1.
      for (std::size_t k = ti; k <= t.size(); ++k)
        if (match_at(p, pa, pi, t, k)) return true;
      return false;
    }
    if (ti >= t.size()) return false;
    if (special && c == '?') {
      ++pi;
      ++ti;
      continue;
    }
    if (special && c == '[') {
      std::size_t k = pi + 1;
      bool negate = false;
      // Only `!` negates; `[^a]` holds a caret, as dash reads it.
      if (k < p.size() && p[k] == '!' && pa[k] != kQuoted) {
        negate = true;
        ++k;
      }
      bool matched = false;
      bool first = true;
      bool closed = false;
      unsigned char ch = static_cast<unsigned char>(t[ti]);
      while (k < p.size()) {
        // A `]` closes the bracket unless it stands first, where it is a member: `[]a]` matches
        // `]` or `a`, and `[!]]` matches a byte other than `]`. A quoted `]` is a member wherever
        // it stands.
        if (p[k] == ']' && pa[k] != kQuoted && !first) {
          closed = true;
          break;
        }
        first = false;
        if (p[k] == '[' && k + 1 < p.size() && p[k + 1] == ':' && pa[k] != kQuoted) {
          auto end = p.find(":]", k + 2);
          if (end != std::string::npos) {
            // The class name lies between `[:` and `:]`. A name not in the list below matches no
            // byte, but it is still stepped over as a class and does not fall back to being read
            // letter by letter.
            std::string cls = p.substr(k + 2, end - k - 2);
            bool in = cls == "alpha"   ? std::isalpha(ch)
                      : cls == "digit" ? std::isdigit(ch)
                      : cls == "alnum" ? std::isalnum(ch)
                      : cls == "upper" ? std::isupper(ch)
                      : cls == "lower" ? std::islower(ch)
                      : cls == "space" ? std::isspace(ch)
                      : cls == "punct" ? std::ispunct(ch)
                      : cls == "xdigit" ? std::isxdigit(ch)
                      : cls == "blank" ? (ch == ' ' || ch == '\t')
                      : cls == "print" ? std::isprint(ch)
                      : cls == "cntrl" ? std::iscntrl(ch)
                      : cls == "graph" ? std::isgraph(ch)
                                       : false;
            if (in) matched = true;
            k = end + 2;
            continue;
          }
        }
        unsigned char lo = static_cast<unsigned char>(p[k]);
        // A `-` makes a range when another member follows it. Before the closing `]` it is a plain
        // member, so `[a-]` holds `a` and `-`, while `[a-c]` compares the byte values from `a` to
        // `c`.
        if (k + 2 < p.size() && p[k + 1] == '-' && !(p[k + 2] == ']' && pa[k + 2] != kQuoted)) {
          unsigned char hi = static_cast<unsigned char>(p[k + 2]);
          if (ch >= lo && ch <= hi) matched = true;
          k += 3;
        } else {
          if (ch == lo) matched = true;
          ++k;
        }
      }
      if (!closed) {
        // A lone `[` is an ordinary character.
        if (t[ti] != '[') return false;
        ++pi;
        ++ti;
        continue;
      }
      // Fails in both wrong cases at once: the byte was found in a negated set, or it was not
      // found in a plain one.
      if (matched == negate) return false;
      // k stands on the closing `]`, so the pattern goes on one byte later.
      pi = k + 1;
      ++ti;
      continue;
    }
    if (c != t[ti]) return false;
    ++pi;
    ++ti;
  }
  // The pattern is used up, and text left over means no match: `a` does not match `ab`.
  return ti == t.size();
}

bool matches(const Text& pattern, std::string_view text) {
  return match_at(pattern.s, pattern.a, 0, text, 0);
}

// A cheap test of whether reading folders is worth it. It can say yes for a `[` that is never
// closed; match_at then takes that `[` as an ordinary character.
bool has_pattern(const Text& t) {
  for (std::size_t i = 0; i < t.s.size(); ++i)
    if (t.a[i] != kQuoted && (t.s[i] == '*' || t.s[i] == '?' || t.s[i] == '[')) return true;
  return false;
}

// Pathname expansion of one field; nothing when it matches nothing.
void glob_into(const std::string& cwd, const Text& pat, std::size_t from, const std::string& prefix,
               std::vector<std::string>& out) {
  // The next component of the pattern.
  std::size_t slash = pat.s.find('/', from);
  std::size_t end = slash == std::string::npos ? pat.s.size() : slash;
  Text comp{pat.s.substr(from, end - from), pat.a.substr(from, end - from)};
  const bool last = slash == std::string::npos;
  // A component without pattern characters is appended and not searched for. As the last one it
  // must exist, and lstat lets a link whose target is gone count. In the middle nothing is
  // checked, since a missing folder fails at the next opendir or lstat.
  if (!has_pattern(comp)) {
    std::string next = prefix + comp.s;
    if (last) {
      struct stat st;
      if (::lstat(absolute(cwd, next).c_str(), &st) == 0) out.push_back(next);
      return;
    }
    glob_into(cwd, pat, end + 1, next + "/", out);
    return;
  }
  std::string dir = prefix.empty() ? cwd : absolute(cwd, prefix);
  DIR* d = ::opendir(dir.c_str());
  // A folder that is missing or cannot be read matches nothing, without a message. If no other
  // match turns up, fields then leaves the word as it was written.
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") {
      if (!(comp.s.size() && comp.s[0] == '.')) continue;
    }
    // A name starting with a dot needs a dot written at the start of the component: `*` passes
    // over `.hidden`, while `.*` finds it, together with `.` and `..`.
    if (n.starts_with('.') && !(comp.s.size() && comp.s[0] == '.')) continue;
    if (matches(comp, n)) names.emplace_back(n);
  }
  ::closedir(d);
  // readdir gives names in no promised order. Sorting by bytes makes the same folder expand the
  // same way each time.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (last) {
      out.push_back(prefix + n);
    } else if (is_directory(absolute(cwd, prefix + n))) {
      glob_into(cwd, pat, end + 1, prefix + n + "/", out);
    }
  }
}

// What each of the shell's descriptors 0 to 9 stands for: fd[n] is a real descriptor, or -1 when
// closed. It owns nothing. A redirection changes a copy of this struct, so its effect ends with
// the command that holds the copy, and no dup2 happens in the shell's own process.
struct Ctx {
  std::array<int, kFds> fd{0, 1, 2, -1, -1, -1, -1, -1, -1, -1};
};

// Keeps the descriptors opened by redirect alive while a command runs and closes them when it goes
// out of scope. It has to outlive the Ctx whose numbers point at them.
struct Owned {
  std::vector<balgin_sys::Fd> fds;
};

// Thrown inside Arith, where an error may lie many calls deep. Interp::arithmetic catches it and
// turns it into an abort, and var_value catches one from its inner parser and throws Illegal
// instead.
class ShellError {
 public:
  explicit ShellError(std::string m) : message(std::move(m)) {}
  std::string message;
};

// A variable in arithmetic that holds no number: reported by itself, as the shell does.
struct Illegal {
  std::string value;
};

}  // namespace

namespace {

// Signals a script's trap waits for, noted by the handler and acted on between commands.
std::atomic<bool> g_signalled{false};
// Indexed by signal number, with room for 1 to 64. The handler sets an entry and run_signal_traps
// takes it back, so a signal that arrives twice in between runs its trap once.
std::atomic<bool> g_pending[65];

// A handler may interrupt the program at nearly any point, so it does no more than store to
// atomics; the trap's commands run later, from the interpreter. The signal's own entry is set
// before the common flag, so whoever sees the flag also finds the entry.
extern "C" void note_signal(int sig) {
  if (sig > 0 && sig < 65) g_pending[sig] = true;
  g_signalled = true;
}

struct SignalName {
  int number;
  std::string_view name;
};
// Names are kept without `SIG`. Number 0 is not a signal but the shell's own end, which `trap ...
// EXIT` waits for.
constexpr SignalName kSignals[] = {{0, "EXIT"},    {SIGHUP, "HUP"},   {SIGINT, "INT"},
                                   {SIGQUIT, "QUIT"}, {SIGABRT, "ABRT"}, {SIGKILL, "KILL"},
                                   {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"},
                                   {SIGALRM, "ALRM"}, {SIGTERM, "TERM"}, {SIGCHLD, "CHLD"},
                                   {SIGCONT, "CONT"}, {SIGTSTP, "TSTP"}, {SIGWINCH, "WINCH"}};

// Accepts a number from 0 to 64, or a name from kSignals with or without `SIG`, so `TERM` and
// `SIGTERM` mean the same. Lower case is not recognized. b_trap also relies on the empty result to
// tell an action from a condition.
std::optional<int> signal_number(std::string_view w) {
  if (!w.empty() && std::all_of(w.begin(), w.end(), [](char d) { return d >= '0' && d <= '9'; })) {
    int n = std::atoi(std::string(w).c_str());
    return n < 65 ? std::optional(n) : std::nullopt;
  }
  if (w.starts_with("SIG")) w.remove_prefix(3);
  for (const auto& s : kSignals)
    if (s.name == w) return s.number;
  return std::nullopt;
}

// A signal that has no entry in kSignals is shown by its number, a form that signal_number reads
// back.
std::string signal_name(int n) {
  for (const auto& s : kSignals)
    if (s.number == n) return std::string(s.name);
  return std::to_string(n);
}

}  // namespace

// The running side of a Shell: walks the tree with the shell's state.
class Interp {
 public:
  Interp(detail::ShellState& sh, bool assistant, bool jobs, bool null_background)
      : sh_(sh), assistant_(assistant), jobs_(jobs), null_background_(null_background) {}

  // A reference to the state the Shell keeps, so variables, functions, traps and options stored
  // there outlive this Interp and are seen by the next line.
  detail::ShellState& sh_;
  // Turns the gate on. fork_child clears it and sets assistant_child_ in the copy, where gate_now
  // still judges but prints a refusal, since a child's refused_ cannot reach the caller.
  bool assistant_;
  bool jobs_;             // each foreground pipeline a process group of its own
  bool null_background_;  // background jobs print nowhere
  // True in a forked copy for the rest of its life. Such a copy must leave control_, direct_ and
  // sync_ alone: they belong to the process that is running the line.
  bool in_child_ = false;
  bool assistant_child_ = false;  // a copy of the shell running an assistant's line
  // A script's own process: its traps may catch signals. The window's shell shares the host's
  // process, whose signals are not the line's to take.
  bool own_process_ = false;
  // How each signal a trap took was handled before, given back when the script is over.
  std::map<int, struct sigaction> saved_actions_;
  // Anything but Normal makes stopped() true, so lists and loops unwind without starting more
  // commands. The construct that the signal is meant for sets it back: a loop for Break and
  // Continue, call_function or b_dot for Return.
  Flow flow_ = Flow::Normal;
  // How many loops a Break or Continue still has to pass. It means nothing while flow_ is
  // something else.
  int flow_count_ = 0;
  int call_depth_ = 0;
  // Loops around the current command inside the current function. At 0 `break` and `continue` do
  // nothing, and call_function sets it to 0 for the body so they cannot reach the caller's loop.
  int loop_depth_ = 0;
  int condition_ = 0;  // inside a condition, where a failure does not end a `set -e` script
  // The last status came from a `!` pipeline or a command before `&&`/`||`: it does not end a
  // `set -e` script, nor the group or `if` that ends with it; a subshell or function does.
  bool exempt_ = false;
  // The status of the last command substitution, kept apart from $?. It becomes the status of a
  // command that has no words: `x=$(exit 5)` leaves 5.
  int last_subst_status_ = 0;
  // Points at a flag that lives in run_or_plan and is set once the sink takes no more. It is null
  // for scripts, and a forked copy drops it.
  std::atomic<bool>* cut_ = nullptr;
  // One entry per function call in progress, holding what each `local` replaced. An empty optional
  // means the variable was unset before, so restoring it erases the name.
  std::vector<std::vector<std::pair<std::string, std::optional<detail::ShellState::Var>>>> locals_;
  // Fingerprints of the commands gate_all has let through. It is a multiset because a line may
  // hold the same command twice: each run takes one entry out, and a third run of a command that
  // passed twice is judged anew.
  std::multiset<std::string> gated_;
  bool static_ = false;  // expanding for the gate: nothing runs, nothing changes
  // Functions defined by the line being judged. The pass must not change the shell, so they are
  // noted here, and collect_simple looks here before it looks among the shell's own functions.
  std::map<std::string, NodePtr, std::less<>> static_functions_;
  // How many function bodies the gate is inside. Without a limit, a function that calls itself
  // would keep collect_simple going for ever.
  int static_calls_ = 0;
  // Points at a local of gate_all while the gate collects, and is null otherwise.
  std::vector<balgin_core::Request>* static_requests_ = nullptr;
  // Beside each request the gate is asked, a command as the gate saw it, as a line that runs the same words again and as it is shown
  // for approval.
  struct Rendered {
    std::string run, shown;
    bool known = true;  // false: a part of it (a compound command) has no text of its own here
  };

  // Parallel to *static_requests_: entry i is the text for request i, so both must be appended
  // together. gate_all uses the index of a refusal to look up its text here.
  std::vector<Rendered> static_texts_;
  // The latest rendering of each simple command. A loop body is collected once per item, and each
  // pass overwrites the one before.
  std::map<const Node*, Rendered> static_rendered_;
  // How many pipeline parts were judged before the current pipeline. look_through numbers parts
  // within one pipeline; adding this makes the numbers unique over the line.
  std::size_t static_runs_ = 0;
  bool static_known_ = true;
  bool stdin_piped_ = false;            // the commands being collected read a pipe
  bool start_piped_ = false;            // the part of a pipeline being started reads one
  std::vector<std::string> gate_dirs_;  // where the line may be by the command being collected

  // --- messages ------------------------------------------------------------------------

  void say(const Ctx& c, std::string_view msg) {
    // The newline is joined on first so that message and line end go out in a single write. With
    // descriptor 2 closed nothing is said, which is how the gate's pass, with its descriptors all
    // -1, expands words silently.
    std::string m(msg);
    m += '\n';
    if (c.fd[2] >= 0) (void)emit(c.fd[2], m);
  }

  // Drops the result of the write. A sink that can take no more shows up through cut_ at the next
  // stopped(); a built-in that needs to report the failure calls emit itself, as echo does.
  void out(const Ctx& c, std::string_view text) {
    if (c.fd[1] >= 0) (void)emit(c.fd[1], text);
  }

  // Waits until what the line's programs printed so far has reached the sink, so that a sink that
  // failed or a line that was cut stops the next command from running.
  std::function<void()> sync_;
  // What the shell itself prints on the line goes straight to the sink, after what its programs
  // printed before; false once the line can take no more.
  std::function<bool(std::string_view)> direct_;
  // The shell's writing end of the line's pipe. emit compares against it, so output that was
  // redirected to a file misses direct_ and is written normally.
  int line_fd_ = -1;
  // A program was started since the line's pipe was last seen empty.
  mutable bool pipe_dirty_ = false;

  // Output meant for the line skips the pipe and goes to the sink. Programs started earlier may
  // still have bytes in the pipe, so sync_ drains it first; otherwise `ls; echo done` could show
  // `done` before the listing. A forked copy writes to the pipe like any program.
  bool emit(int fd, std::string_view text) {
    if (direct_ && fd == line_fd_ && !in_child_) {
      if (pipe_dirty_) {
        sync_();
        pipe_dirty_ = false;
      }
      return direct_(text);
    }
    return balgin_sys::write_all(fd, text).has_value();
  }

  // Asked between commands. Draining the pipe comes first because that is when the reader finds
  // that the sink has failed or is full and sets the flag behind cut_; read earlier, the flag
  // could miss it and one more command would start.
  bool stopped() const {
    if (sync_ && !in_child_ && pipe_dirty_) {
      sync_();
      pipe_dirty_ = false;
    }
    if (flow_ != Flow::Normal) return true;
    if (cut_ && cut_->load()) return true;
    if (!in_child_ && sh_.control_->interrupted()) return true;
    return false;
  }

  // A fatal error: a script stops here; the line at the prompt ends and the shell lives on.
  int abort(const Ctx& c, std::string_view msg) {
    // An empty message means the cause has been reported already, as after set_var refused a
    // read-only name.
    if (!msg.empty()) say(c, msg);
    flow_ = Flow::Abort;
    // Stored directly, since set_status leaves the status alone once flow_ is Abort.
    sh_.status_ = 2;
    return 2;
  }

  // --- variables -----------------------------------------------------------------------

  std::optional<std::string> get(std::string_view name) const {
    auto it = sh_.vars_.find(name);
    if (it == sh_.vars_.end()) return std::nullopt;
    return it->second.value;
  }

  // An unset IFS falls back to space, tab and newline. One that is set but empty stays empty, and
  // then nothing is split.
  std::string ifs() const { return get("IFS").value_or(" \t\n"); }

  // Replaces the value and keeps the exported flag, so a variable stays exported through later
  // assignments. False means it is read-only and the user has been told; whether that ends the
  // script is for the caller to decide.
  bool set_var(const Ctx& c, const std::string& name, std::string value) {
    auto& v = sh_.vars_[name];
    if (v.readonly) {
      say(c, name + ": is read only");
      return false;
    }
    v.value = std::move(value);
    return true;
  }

  // The value of a parameter by its bare name, special ones included. An empty optional means
  // unset, which is what `${u-word}` and `set -u` test, and is not the same as a value that is
  // empty.
  std::optional<std::string> special(std::string_view name) const {
    if (name == "?") return std::to_string(sh_.status_);
    if (name == "$") return std::to_string(sh_.shell_pid_);
    // Before any background job `$!` is empty but counts as set.
    if (name == "!") return sh_.last_background_ ? std::to_string(sh_.last_background_) : "";
    if (name == "#") return std::to_string(sh_.positional_.size());
    if (name == "0") return sh_.arg0_;
    if (name == "-") {
      std::string f;
      if (sh_.opt_e_) f += 'e';
      if (sh_.opt_u_) f += 'u';
      if (sh_.opt_x_) f += 'x';
      return f;
    }
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      std::size_t n = std::strtoul(std::string(name).c_str(), nullptr, 10);
      // Positional parameters count from 1, so `${10}` reads index 9. A number past the end is
      // unset and not an error here.
      if (n >= 1 && n <= sh_.positional_.size()) return sh_.positional_[n - 1];
      return std::nullopt;
    }
    if (name == "@" || name == "*") {
      if (sh_.positional_.empty()) return std::nullopt;
      std::string j;
      // Joins with the first byte of IFS. With an empty IFS substr gives an empty string, and the
      // parameters run together.
      std::string sep = ifs().substr(0, 1);
      for (std::size_t i = 0; i < sh_.positional_.size(); ++i) {
        if (i) j += sep;
        j += sh_.positional_[i];
      }
      return j;
    }
    return get(name);
  }

  // --- expansion -----------------------------------------------------------------------

  // Command substitution: the text's output, trailing newlines removed.
  std::string substitute(const Ctx& c, std::string_view text) {
    auto tree = parse_program(text, true);
    if (!tree) {
      abort(c, tree.error().message);
      return "";
    }
    // During the gate's pass the commands inside are collected for judgement and the output is
    // taken as empty, since it cannot be known without running them.
    if (static_) {
      collect(*tree);
      return "";
    }
    // A null tree is text with no command in it, such as `$( )`: it gives an empty result with
    // status 0 and needs no process.
    if (!*tree) {
      last_subst_status_ = 0;
      return "";
    }
    if (call_depth_ >= kMaxCallDepth) {
      abort(c, "command substitutions nested too deeply");
      return "";
    }
    auto p = make_pipe();
    if (!p) {
      say(c, std::string("cannot make a pipe: ") + std::strerror(p.error()));
      return "";
    }
    Ctx sub = c;
    sub.fd[1] = p->write.get();
    // The child drops its copy of the reading end first. If it kept it, a write after the parent
    // stopped reading would have a reader still and could wait for ever.
    pid_t pid = fork_child(sub, -1, [&](Ctx& cc) {
      p->read.reset();
      return run(*tree, cc);
    });
    // The parent must let go of the writing end before it reads. While it holds one, read does not
    // report the end of the output, even after the child is gone.
    p->write.reset();
    std::string data;
    char buf[65536];
    while (true) {
      ssize_t n = ::read(p->read.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    // $? is still the last command's for the rest of this one's words: `echo $(false) $?` says 0.
    last_subst_status_ = pid > 0 ? wait_status(pid) : 1;
    // Arguments and environment entries end at a NUL, so one could not be passed on.
    std::erase(data, '\0');
    while (!data.empty() && data.back() == '\n') data.pop_back();
    return data;
  }

  // $((...)) to its value.
  std::string arithmetic(const Ctx& c, std::string_view expr) {
    Text t;
    // As a here-document's text: expansions inside, quotes kept as characters.
    expand_part(c, expr, t, false, true);
    Arith a{*this, c, t.s};
    long long v = 0;
    try {
      // The `0` returned after an error is a filler: abort has set flow_, and the expansion loops
      // and callers stop on that.
      v = a.parse();
    } catch (const ShellError& e) {
      abort(c, "arithmetic expression: " + e.message + ": \"" + t.s + "\"");
      return "0";
    } catch (const Illegal& e) {
      abort(c, "Illegal number: " + e.value);
      return "0";
    }
    return std::to_string(v);
  }

  // A recursive-descent evaluator with one method per level of precedence, from assign, the
  // loosest, down to primary. Each reads its part of s and leaves i just after it. For `1+2*3`
  // additive takes 1, then term reads `2*3` as 6, and the sum is 7. There is no tree: values are
  // computed while reading.
  struct Arith {
    Interp& in;
    const Ctx& c;
    std::string s;
    std::size_t i = 0;
    bool skip = false;  // the side not taken of && || ?: is read but not evaluated

    void ws() {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    bool eat(std::string_view op) {
      ws();
      // Matches the operator at i, after blanks, and moves on only if it is not the start of a
      // longer one. That way relational cannot take the `<` of `<<`, and additive leaves the `+`
      // of `+=` for an error and does not misread it.
      if (s.compare(i, op.size(), op) == 0) {
        // `<` must not take the start of `<<` or `<=`, and so on.
        if (op.size() == 1 && i + 1 < s.size()) {
          char n = s[i + 1];
          if ((op == "<" || op == ">") && (n == op[0] || n == '=')) return false;
          if ((op == "&" || op == "|") && n == op[0]) return false;
          if ((op == "=" || op == "!") && n == '=') return false;
          if ((op == "*" || op == "/" || op == "%" || op == "+" || op == "-" || op == "^" ||
               op == "&" || op == "|") &&
              n == '=')
            return false;
        }
        if (op.size() == 2 && (op == "<<" || op == ">>") && i + 2 < s.size() && s[i + 2] == '=')
          return false;
        i += op.size();
        return true;
      }
      return false;
    }
    long long parse() {
      long long v = assign();
      ws();
      // A complete expression must use up the text, so `1 2` fails here after the 1.
      if (i != s.size()) throw ShellError("expecting EOF");
      return v;
    }
    long long var_value(const std::string& name) {
      // An unset or empty variable counts as 0, but with `set -u` an unset one is an error. Other
      // values must be one number, with blanks around it and a sign allowed.
      auto v = in.get(name);
      if (!v || v->empty()) {
        if (!v && in.sh_.opt_u_) throw ShellError(name + ": parameter not set");
        return 0;
      }
      // A variable holds a number, not an expression.
      std::string t = *v;
      while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
      while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
      bool neg = !t.empty() && (t[0] == '-' || t[0] == '+');
      std::string digits = neg ? t.substr(1) : t;
      if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])))
        throw Illegal(*v);
      // A second parser on the digits alone applies the same rules for bases as the expression
      // does: a variable holding `010` counts as 8 and one holding `0x10` as 16.
      Arith sub{in, c, digits};
      long long n = 0;
      try {
        n = sub.primary();
      } catch (const ShellError&) {
        // Reported as an illegal number with the variable's full value, in place of a syntax error
        // in an expression the user did not write.
        throw Illegal(*v);
      }
      sub.ws();
      if (sub.i != sub.s.size()) throw Illegal(*v);
      return t[0] == '-' ? -n : n;
    }
    long long assign() {
      ws();
      // A name may start an assignment or be just an operand. The text after it is tried against
      // the assignment operators, and if none fits i goes back here and the same text is read
      // again by ternary.
      std::size_t save = i;
      if (i < s.size() && (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
        std::size_t j = i;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
        std::string name = s.substr(i, j - i);
        i = j;
        ws();
        static constexpr std::string_view ops[] = {"<<=", ">>=", "+=", "-=", "*=", "/=",
                                                   "%=",  "&=",  "^=", "|=", "="};
        for (auto op : ops) {
          if (s.compare(i, op.size(), op) == 0 && !(op == "=" && i + 1 < s.size() && s[i + 1] == '=')) {
            i += op.size();
            // Calling itself for the right side groups from the right: `a=b=3` sets b first and
            // then a.
            long long rhs = assign();
            long long v = rhs;
            if (op != "=") {
              long long old = var_value(name);
              std::string o(op.substr(0, op.size() - 1));
              v = binary(o, old, rhs);
            }
            // On the side of `&&`, `||` or `?:` that is not taken, and during the gate's pass, the
            // value is computed but not stored. `0 && (x=1)` leaves x alone.
            if (!skip && !in.static_) in.set_var(c, name, std::to_string(v));
            return v;
          }
        }
      }
      i = save;
      return ternary();
    }
    long long binary(const std::string& op, long long a, long long b) {
      // Adding, subtracting and multiplying go through unsigned because signed overflow is
      // undefined in C++. The result wraps: the largest number plus 1 is the smallest.
      if (op == "+") return static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
      if (op == "-") return static_cast<long long>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b));
      if (op == "*") return static_cast<long long>(static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b));
      if (op == "/" || op == "%") {
        // A side that is only read may divide by zero without harm: `0 && 1/0` gives 0 and no
        // message.
        if (b == 0) {
          if (skip) return 0;
          throw ShellError("division by zero");
        }
        // The one quotient that does not fit in long long; computing it directly would be
        // undefined and typically stops the process.
        if (a == LLONG_MIN && b == -1) return op == "/" ? a : 0;
        return op == "/" ? a / b : a % b;
      }
      // The count is cut to 0 to 63, since a shift by 64 or more is undefined in C++. `1<<64`
      // therefore shifts by 0 and gives 1.
      if (op == "<<") return static_cast<long long>(static_cast<unsigned long long>(a) << (b & 63));
      if (op == ">>") return a >> (b & 63);
      if (op == "&") return a & b;
      if (op == "|") return a | b;
      if (op == "^") return a ^ b;
      return 0;
    }
    long long ternary() {
      long long cond = logical_or();
      if (eat("?")) {
        // Both arms have to be read to find where the expression ends, but one is evaluated. The
        // earlier value of skip is put back and not simply cleared, because this whole expression
        // may itself lie on a side not taken.
        bool was = skip;
        if (!cond) skip = true;
        long long a = assign();
        skip = was;
        if (!eat(":")) throw ShellError("expecting ':'");
        if (cond) skip = true;
        long long b = assign();
        skip = was;
        return cond ? a : b;
      }
      return cond;
    }
    long long logical_or() {
      long long v = logical_and();
      while (eat("||")) {
        bool was = skip;
        if (v) skip = true;
        long long r = logical_and();
        skip = was;
        // After an operator the result is 0 or 1, so `5||0` is 1. Without one, the operand passes
        // through unchanged.
        v = v || r;
      }
      return v;
    }
    long long logical_and() {
      long long v = bit_or();
      while (eat("&&")) {
        bool was = skip;
        if (!v) skip = true;
        long long r = bit_or();
        skip = was;
        v = v && r;
      }
      return v;
    }
    long long bit_or() {
      long long v = bit_xor();
      while (eat("|")) v |= bit_xor();
      return v;
    }
    long long bit_xor() {
      long long v = bit_and();
      while (eat("^")) v ^= bit_and();
      return v;
    }
    long long bit_and() {
      long long v = equality();
      while (eat("&")) v &= equality();
      return v;
    }
    long long equality() {
      long long v = relational();
      while (true) {
        if (eat("==")) v = v == relational();
        else if (eat("!=")) v = v != relational();
        else return v;
      }
    }
    long long relational() {
      long long v = shift();
      while (true) {
        // The two-character operators are tried before their first characters. A loop rather than
        // recursion makes the operators group from the left.
        if (eat("<=")) v = v <= shift();
        else if (eat(">=")) v = v >= shift();
        else if (eat("<")) v = v < shift();
        else if (eat(">")) v = v > shift();
        else return v;
      }
    }
    long long shift() {
      long long v = additive();
      while (true) {
        if (eat("<<")) v = binary("<<", v, additive());
        else if (eat(">>")) v = binary(">>", v, additive());
        else return v;
      }
    }
    long long additive() {
      long long v = term();
      while (true) {
        if (eat("+")) v = binary("+", v, term());
        else if (eat("-")) v = binary("-", v, term());
        else return v;
      }
    }
    long long term() {
      long long v = unary();
      while (true) {
        if (eat("*")) v = binary("*", v, unary());
        else if (eat("/")) v = binary("/", v, unary());
        else if (eat("%")) v = binary("%", v, unary());
        else return v;
      }
    }
    long long unary() {
      ws();
      if (eat("!")) return !unary();
      if (eat("~")) return ~unary();
      // There is no ++ or --: `--x` is minus minus x, as dash reads it.
      if (i < s.size() && s[i] == '-') {
        ++i;
        // Subtracting from 0 through binary wraps for the smallest number, where a plain minus
        // would overflow.
        return binary("-", 0, unary());
      }
      if (i < s.size() && s[i] == '+') {
        ++i;
        return unary();
      }
      return primary();
    }
    long long primary() {
      ws();
      if (i >= s.size()) throw ShellError("expecting primary");
      if (s[i] == '(') {
        ++i;
        // Parentheses start again at the loosest level, so `(x=3)+1` is accepted and gives 4.
        long long v = assign();
        if (!eat(")")) throw ShellError("expecting ')'");
        return v;
      }
      if (std::isdigit(static_cast<unsigned char>(s[i]))) {
        std::size_t j = i;
        int base = 10;
        if (s[j] == '0' && j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
          base = 16;
          j += 2;
        } else if (s[j] == '0') {
          base = 8;
        }
        // Takes letters along with the digits, so that `08` or `12ab` is one bad number and does
        // not split into a good one and a rest.
        std::size_t st = j;
        while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
        std::string digits = s.substr(st, j - st);
        if (digits.empty() && base == 16) throw ShellError("expecting EOF");
        unsigned long long v = 0;
        for (char d : digits) {
          int dv = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                   : std::isalpha(static_cast<unsigned char>(d))
                       ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                       : 99;
          if (dv >= base) throw ShellError("expecting EOF");
          // Too large a number is the largest there is.
          const auto max = static_cast<unsigned long long>(LLONG_MAX);
          // The division tests ahead whether the next digit still fits. For 9223372036854775808
          // the value before the last digit is 922337203685477580, and (max - 8) / 10 is
          // 922337203685477579, so it is clamped to max. With 7 as the last digit the two are
          // equal and the exact value is kept. Once at max, further digits leave it there.
          v = v > (max - static_cast<unsigned>(dv)) / static_cast<unsigned>(base)
                  ? max
                  : v * static_cast<unsigned>(base) + static_cast<unsigned>(dv);
        }
        i = j;
        return static_cast<long long>(v);
      }
      if (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '_') {
        std::size_t j = i;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
        std::string name = s.substr(i, j - i);
        i = j;
        return var_value(name);
      }
      throw ShellError("expecting primary");
    }
  };

  // The word inside ${...}, expanded as the context around it is.
  void expand_part(const Ctx& c, std::string_view raw, Text& t, bool dquote, bool heredoc) {
    // Reads raw from left to right and appends attributed bytes to t. dquote means the text stands
    // inside double quotes, heredoc that it is a here-document's body or arithmetic. Either one
    // marks plain bytes as quoted and leaves single quotes as characters. Quotes are removed here,
    // and the attributes are what is left of them.
    std::size_t i = 0;
    // An unquoted ${u:-~/x} word, a case pattern or a file name starts a word of its own.
    if (!dquote && !heredoc && raw.starts_with('~')) i = tilde(raw, 0, t, false);
    // An expansion that aborted, such as `${x:?msg}`, ends the word at once, so later
    // substitutions in it do not run.
    while (i < raw.size() && flow_ != Flow::Abort) {
      char ch = raw[i];
      if (ch == '\\') {
        if (i + 1 >= raw.size()) {
          t.add('\\', dquote ? kQuoted : kLiteral);
          ++i;
          continue;
        }
        char n = raw[i + 1];
        // A backslash before a newline joins two lines: both characters vanish.
        if (n == '\n') {
          i += 2;
          continue;
        }
        // In double quotes and here-documents a backslash escapes only $ ` \ (and " in quotes).
        if ((dquote || heredoc) &&
            !(n == '$' || n == '`' || n == '\\' || (n == '"' && dquote && !heredoc))) {
          t.add('\\', kQuoted);
          ++i;
          continue;
        }
        t.add(n, kQuoted);
        i += 2;
        continue;
      }
      if (ch == '\'' && !dquote && !heredoc) {
        auto j = raw.find('\'', i + 1);
        if (j == std::string_view::npos) j = raw.size();
        // `''` contributes no byte, but the mark makes fields produce an empty word for it.
        if (j == i + 1) t.add('\0', kEmpty);
        t.add(raw.substr(i + 1, j - i - 1), kQuoted);
        i = j + 1;
        continue;
      }
      if (ch == '"' && dquote) {
        // Quotes nested in a quoted ${...} word only group; what they hold stays quoted.
        ++i;
        continue;
      }
      if (ch == '"' && !heredoc) {
        // The closing quote, past any expansion inside.
        std::size_t j = i + 1;
        // Expansions are stepped over whole, since a `"` inside them is their own: in `"$(echo
        // "x")"` the quote before x does not end the string.
        while (j < raw.size() && raw[j] != '"') {
          if (raw[j] == '\\') {
            j += 2;
          } else if (raw[j] == '$' || raw[j] == '`') {
            auto e = expansion_end(raw, j);
            j = e ? *e : raw.size();
          } else {
            ++j;
          }
        }
        // A backslash as the last byte moves j past the end, and a substr from there would throw.
        j = std::min(j, raw.size());
        // Added for each double-quoted part, whatever is in it, so that `"$x"` with an empty x is
        // still one empty word.
        t.add('\0', kEmpty);
        expand_part(c, raw.substr(i + 1, j - i - 1), t, true, false);
        i = j + 1;
        continue;
      }
      if (ch == '$' && !dquote && !heredoc && i + 1 < raw.size() && raw[i + 1] == '\'') {
        // $'...': quoted, with its backslash escapes.
        auto e = dollar_single_end(raw, i + 2);
        std::size_t end = e ? *e : raw.size();
        // e lies just past the closing quote, so the text stops one before it. Without a closing
        // quote the rest of the word is taken.
        std::string text = decode_dollar_single(raw.substr(i + 2, (e ? end - 1 : end) - i - 2));
        if (text.empty()) t.add('\0', kEmpty);
        t.add(text, kQuoted);
        i = end;
        continue;
      }
      if (ch == '$' || ch == '`') {
        auto e = expansion_end(raw, i);
        std::size_t end = e ? *e : raw.size();
        // An end right after the `$` means there is no bracketed form, so the name has to be
        // measured here. `$12` is `$1` followed by a 2, while `$ab_1` takes the whole name.
        if (ch == '$' && end == i + 1 && i + 1 < raw.size()) {
          // $NAME, $1, $?: the longest name, or one digit or special character.
          char n = raw[i + 1];
          if (std::isalpha(static_cast<unsigned char>(n)) || n == '_') {
            end = i + 2;
            while (end < raw.size() &&
                   (std::isalnum(static_cast<unsigned char>(raw[end])) || raw[end] == '_'))
              ++end;
          } else if (std::strchr("@*#?-$!0123456789", n)) {
            end = i + 2;
          }
        }
        dollar(c, raw.substr(i, end - i), t, dquote || heredoc);
        i = end;
        continue;
      }
      t.add(ch, dquote || heredoc ? kQuoted : kLiteral);
      ++i;
    }
  }

  // The attribute decides what may happen to the value later: kQuoted bytes are neither split nor
  // matched as patterns, kExpanded bytes may be both.
  void add_value(Text& t, std::string_view v, bool quoted) { t.add(v, quoted ? kQuoted : kExpanded); }

  // One `$...` or backquoted part.
  void dollar(const Ctx& c, std::string_view part, Text& t, bool quoted) {
    if (part[0] == '`') {
      std::string inner;
      std::string_view body = part.substr(1, part.size() >= 2 ? part.size() - 2 : 0);
      // Takes off one level of escaping before the text is parsed: `\$HOME` inside backquotes
      // becomes `$HOME` and is expanded by the inner command. Inside double quotes `\"` loses its
      // backslash as well. Other backslashes stay.
      for (std::size_t k = 0; k < body.size(); ++k) {
        if (body[k] == '\\' && k + 1 < body.size() &&
            (body[k + 1] == '$' || body[k + 1] == '`' || body[k + 1] == '\\' ||
             (quoted && body[k + 1] == '"')))
          ++k;
        inner += body[k];
      }
      add_value(t, substitute(c, inner), quoted);
      return;
    }
    if (part.size() == 1) {
      t.add('$', quoted ? kQuoted : kLiteral);
      return;
    }
    // Has to be tried before `$(`, which it also starts with. For `$((1+2))`, eight bytes long,
    // the text taken is three bytes from index 3: `1+2`.
    if (part.starts_with("$((") && part.ends_with("))")) {
      add_value(t, arithmetic(c, part.substr(3, part.size() - 5)), quoted);
      return;
    }
    if (part.starts_with("$(")) {
      add_value(t, substitute(c, part.substr(2, part.size() - 3)), quoted);
      return;
    }
    if (part.starts_with("${")) {
      braced(c, part.substr(2, part.size() - 3), t, quoted);
      return;
    }
    std::string name(part.substr(1));
    if (!is_name(name) && name.size() != 1) {
      t.add(part, quoted ? kQuoted : kLiteral);
      return;
    }
    if (name.size() == 1 && !is_name(name) && !std::strchr("@*#?-$!0123456789", name[0])) {
      t.add(part, quoted ? kQuoted : kLiteral);
      return;
    }
    parameter(c, name, t, quoted);
  }

  void parameter(const Ctx& c, const std::string& name, Text& t, bool quoted) {
    if (name == "@" || name == "*") {
      const auto& ps = sh_.positional_;
      if (quoted && name == "@") {
        if (ps.empty()) {
          // No mark can say that the word should vanish, since quotes around it leave a kEmpty
          // mark. The flag tells expand_words to drop the empty word that results.
          at_empty_ = true;
          return;
        }
        for (std::size_t i = 0; i < ps.size(); ++i) {
          // A kBreak between parameters keeps them apart whatever IFS holds, and the kEmpty before
          // each keeps an empty one as a word: with parameters a, '' and b, `"$@"` gives three
          // words.
          if (i) t.add('\0', kBreak);
          t.add('\0', kEmpty);
          t.add(ps[i], kQuoted);
        }
        return;
      }
      if (quoted) {
        add_value(t, special(name).value_or(""), true);
        return;
      }
      // Unquoted, each parameter is split and globbed on its own. The soft break makes no field by
      // itself, so an empty parameter disappears.
      for (std::size_t i = 0; i < ps.size(); ++i) {
        if (i) t.add('\0', kSoftBreak);
        t.add(ps[i], kExpanded);
      }
      return;
    }
    auto v = special(name);
    if (!v && sh_.opt_u_ && name != "@" && name != "*") {
      abort(c, name + ": parameter not set");
      return;
    }
    add_value(t, v.value_or(""), quoted);
  }

  // The text of a word with no splitting or globbing: what an assignment or a pattern gets.
  std::string plain(const Ctx& c, std::string_view raw, bool dquote) {
    // Marks are not text: kEmpty is dropped and a break becomes a space, so with the parameters a
    // and b a file name written as `"$@"` reads `a b`.
    Text t;
    expand_part(c, raw, t, dquote, false);
    std::string s;
    for (std::size_t i = 0; i < t.s.size(); ++i)
      if (t.a[i] != kEmpty && t.a[i] != kBreak && t.a[i] != kSoftBreak) s += t.s[i];
      else if (t.a[i] == kSoftBreak || t.a[i] == kBreak) s += ' ';
    return s;
  }

  Text pattern_text(const Ctx& c, std::string_view raw, bool dquote) {
    // Unlike plain this keeps the attributes, because matching needs them: in `"$x"` a `*` is a
    // plain star, in `$x` it is a pattern. The kEmpty marks must go, or match_at would compare
    // their NUL with the text.
    Text t;
    expand_part(c, raw, t, dquote, false);
    Text out;
    for (std::size_t i = 0; i < t.s.size(); ++i)
      if (t.a[i] != kEmpty) out.add(t.s[i], t.a[i]);
    return out;
  }

  void braced(const Ctx& c, std::string_view body, Text& t, bool quoted) {
    // `${#x}` is a length, while `${#}` alone is the number of parameters and falls through to the
    // general path below.
    if (body.starts_with('#') && body.size() > 1) {
      std::string name(body.substr(1));
      if (is_name(name) || name.size() == 1 ||
          std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
        auto v = special(name);
        if (!v && sh_.opt_u_ && name != "@" && name != "*") {
          abort(c, name + ": parameter not set");
          return;
        }
        // The length is counted in bytes, so a character of several bytes in UTF-8 counts several
        // times. For `@` and `*` it is the number of parameters.
        std::size_t n = name == "@" || name == "*" ? sh_.positional_.size() : v.value_or("").size();
        add_value(t, std::to_string(n), quoted);
        return;
      }
    }
    std::size_t k = 0;
    // strchr also finds the NUL that ends its string, so a NUL byte in body has to be ruled out
    // separately.
    if (k < body.size() && std::strchr("@*#?-$!", body[k]) && body[k]) {
      k = 1;
    } else if (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) {
      while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) ++k;
    } else {
      while (k < body.size() && (std::isalnum(static_cast<unsigned char>(body[k])) || body[k] == '_')) ++k;
    }
    std::string name(body.substr(0, k));
    std::string_view rest = body.substr(k);
    if (name.empty()) {
      abort(c, "Bad substitution");
      return;
    }
    if (rest.empty()) {
      parameter(c, name, t, quoted);
      return;
    }
    std::optional<std::string> v = special(name);
    const bool is_at = name == "@" || name == "*";
    if (is_at && sh_.positional_.empty()) v.reset();
    bool colon = rest[0] == ':';
    if (colon) rest.remove_prefix(1);
    if (rest.empty()) {
      abort(c, "Bad substitution");
      return;
    }
    char op = rest[0];
    std::string_view word = rest.substr(1);
    // With a colon an empty value is treated like an unset one: for `e=`, `${e-d}` is empty and
    // `${e:-d}` is d. The four operators below all decide by this.
    bool unset = !v || (colon && v->empty());
    switch (op) {
      case '-':
        if (unset)
          expand_part(c, word, t, quoted, false);
        else
          parameter(c, name, t, quoted);
        return;
      case '=':
        if (unset) {
          // A value can be given to a variable but not to `$1` or `$?`.
          if (!is_name(name)) {
            abort(c, name + ": cannot assign in this way");
            return;
          }
          std::string w = plain(c, word, quoted);
          // The gate's pass expands the default without storing it.
          if (!static_) set_var(c, name, w);
          add_value(t, w, quoted);
        } else {
          parameter(c, name, t, quoted);
        }
        return;
      case '?':
        if (unset) {
          std::string w = word.empty() ? "parameter not set" : plain(c, word, quoted);
          if (word.empty() && colon) w = "parameter not set or null";
          abort(c, name + ": " + w);
        } else {
          parameter(c, name, t, quoted);
        }
        return;
      case '+':
        if (!unset) expand_part(c, word, t, quoted, false);
        return;
      case '#':
      case '%': {
        // A colon goes with the four operators above. `${x:#a}` leaves the switch and ends as a
        // bad substitution.
        if (colon) break;
        // A doubled operator asks for the longest match, and the second character is not part of
        // the pattern.
        bool longest = word.size() && word[0] == op;
        if (longest) word.remove_prefix(1);
        if (!v && sh_.opt_u_) {
          abort(c, name + ": parameter not set");
          return;
        }
        std::string val = v.value_or("");
        // The pattern is expanded as unquoted even when the whole `${...}` is in quotes, so the
        // star in `"${x%.*}"` still works as one.
        Text pat = pattern_text(c, word, false);
        add_value(t, strip(val, pat, op == '#', longest), quoted);
        return;
      }
      default:
        break;
    }
    abort(c, "Bad substitution");
  }

  static std::string strip(const std::string& val, const Text& pat, bool prefix, bool longest) {
    // Tries the cuts in order of length and returns at the first match, so the direction of each
    // loop decides between shortest and longest. For `file.tar.gz`, `%.*` walks the start back
    // from the end and leaves `file.tar`; `%%.*` walks it forward and leaves `file`. With no match
    // the value is returned whole.
    const std::size_t n = val.size();
    if (prefix) {
      if (longest) {
        // Starting at n + 1 and decreasing inside the test visits n down to 0 without taking an
        // unsigned number below zero.
        for (std::size_t len = n + 1; len-- > 0;)
          if (matches(pat, std::string_view(val).substr(0, len))) return val.substr(len);
      } else {
        for (std::size_t len = 0; len <= n; ++len)
          if (matches(pat, std::string_view(val).substr(0, len))) return val.substr(len);
      }
    } else {
      if (longest) {
        for (std::size_t st = 0; st <= n; ++st)
          if (matches(pat, std::string_view(val).substr(st))) return val.substr(0, st);
      } else {
        for (std::size_t st = n + 1; st-- > 0;)
          if (matches(pat, std::string_view(val).substr(st))) return val.substr(0, st);
      }
    }
    return val;
  }

  // Set by parameter for `"$@"` with no parameters, and reset by expand_words before each word.
  bool at_empty_ = false;

  // Tilde at the start of a word (and after each ':' of an assignment's value).
  std::size_t tilde(std::string_view raw, std::size_t i, Text& t, bool assignment) {
    // Returns how many bytes of raw the tilde and name took, or 0 to leave them as written. The
    // name runs to the next slash, or in an assignment also to a colon, so both parts of `~/a:~/b`
    // can be expanded.
    std::size_t j = i + 1;
    while (j < raw.size() && raw[j] != '/' && !(assignment && raw[j] == ':')) {
      char ch = raw[j];
      // A quote, backslash or expansion in the name means it is not a plain user name, and the
      // tilde stays literal.
      if (ch == '\'' || ch == '"' || ch == '\\' || ch == '$' || ch == '`') return 0;
      ++j;
    }
    std::string user(raw.substr(i + 1, j - i - 1));
    std::optional<std::string> home;
    if (user.empty()) {
      home = get("HOME");  // unset, the tilde stays as written
    } else if (passwd* pw = ::getpwnam(user.c_str())) {
      home = pw->pw_dir;
    }
    if (!home) return 0;
    // Marked as quoted, so a home folder with a space or a star in its name stays one word and is
    // not matched against files.
    t.add(*home, kQuoted);
    if (home->empty()) t.add('\0', kEmpty);
    return j - i;
  }

  Text expand_text(const Ctx& c, std::string_view raw, bool assignment) {
    Text t;
    std::size_t i = 0;
    if (!raw.empty() && raw[0] == '~') {
      if (std::size_t n = tilde(raw, 0, t, assignment)) i = n;
    }
    if (!assignment) {
      expand_part(c, raw.substr(i), t, false, false);
      return t;
    }
    // After `=` and each ':' in an assignment's value a tilde counts again.
    while (i < raw.size()) {
      // Finds the end of this piece, stepping over quotes and expansions, because the colon in
      // `${x:-a}` or in `"a:b"` does not separate anything.
      std::size_t j = i;
      // Up to the next unquoted ':' at this level.
      while (j < raw.size() && raw[j] != ':') {
        char ch = raw[j];
        if (ch == '\\') {
          j += 2;
        } else if (ch == '$' && j + 1 < raw.size() && raw[j + 1] == '\'') {
          auto q = dollar_single_end(raw, j + 2);
          j = q ? *q : raw.size();
        } else if (ch == '\'') {
          auto q = raw.find('\'', j + 1);
          j = q == std::string_view::npos ? raw.size() : q + 1;
        } else if (ch == '"') {
          ++j;
          while (j < raw.size() && raw[j] != '"') {
            if (raw[j] == '\\') {
              j += 2;
            } else if (raw[j] == '$' || raw[j] == '`') {
              auto e = expansion_end(raw, j);
              j = e ? *e : raw.size();
            } else {
              ++j;
            }
          }
          ++j;
        } else if (ch == '$' || ch == '`') {
          auto e = expansion_end(raw, j);
          j = e ? *e : raw.size();
        } else {
          ++j;
        }
      }
      // The steps over a backslash or a closing quote may have gone past the end.
      j = std::min(j, raw.size());
      expand_part(c, raw.substr(i, j - i), t, false, false);
      if (j < raw.size()) {
        t.add(':', kLiteral);
        ++j;
        if (j < raw.size() && raw[j] == '~')
          if (std::size_t n = tilde(raw, j, t, true)) j += n;
      }
      i = j;
    }
    return t;
  }

  // Splitting and pathname expansion of an expanded word into fields.
  void fields(const Text& t, std::vector<std::string>& out, bool glob) {
    // Splits one expanded word into fields, which may be none. cur collects the current field and
    // have says whether it exists, which differs from being non-empty: a kEmpty mark sets have
    // without adding a byte, so `''` is a field while an unquoted empty variable is not.
    const std::string sep = ifs();
    auto is_ifs = [&](char ch) { return sep.find(ch) != std::string::npos; };
    auto is_ws = [&](char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; };
    std::vector<Text> fs;
    Text cur;
    bool have = false;
    auto push = [&]() {
      fs.push_back(std::move(cur));
      cur = Text{};
      have = false;
    };
    const std::size_t n = t.s.size();
    for (std::size_t i = 0; i < n; ++i) {
      char ch = t.s[i];
      char a = t.a[i];
      if (a == kBreak) {
        // Pushed even when empty, since this boundary lies between two parameters that each count
        // as a word.
        push();
        continue;
      }
      if (a == kSoftBreak) {
        if (have) push();
        continue;
      }
      if (a == kEmpty) {
        have = true;
        continue;
      }
      // Bytes written in the word itself do not split it, even if they are in IFS; those that came
      // from an unquoted expansion do.
      if (a == kExpanded && is_ifs(ch)) {
        if (is_ws(ch)) {
          if (have) push();
          while (i + 1 < n && t.a[i + 1] == kExpanded && is_ifs(t.s[i + 1]) && is_ws(t.s[i + 1]))
            ++i;
          if (i + 1 < n && t.a[i + 1] == kExpanded && is_ifs(t.s[i + 1])) {
            ++i;
            if (!have) push();  // `a <sep>`: that separator ends no field of its own
            while (i + 1 < n && t.a[i + 1] == kExpanded && is_ifs(t.s[i + 1]) && is_ws(t.s[i + 1]))
              ++i;
          }
        } else {
          // A separator that is not blank ends a field even when that field is empty, and takes
          // the blanks after it along. With IFS as `, ` the value `a, b,,c` gives a, b, an empty
          // field and c.
          push();
          while (i + 1 < n && t.a[i + 1] == kExpanded && is_ifs(t.s[i + 1]) && is_ws(t.s[i + 1]))
            ++i;
        }
        continue;
      }
      cur.add(ch, a);
      have = true;
    }
    if (have) push();
    for (auto& f : fs) {
      if (glob && !static_glob_off() && has_pattern(f)) {
        std::vector<std::string> found;
        glob_into(sh_.cwd_, f, 0, f.s.starts_with('/') ? "/" : "", found);
        if (f.s.starts_with('/')) {
          // glob_into was given "/" as the prefix; the first component starts after it.
          found.clear();
          Text rest{f.s.substr(1), f.a.substr(1)};
          glob_into(sh_.cwd_, rest, 0, "/", found);
        }
        // A pattern that matches nothing is kept as it was written, so `echo *.none` prints
        // `*.none`.
        if (!found.empty()) {
          out.insert(out.end(), found.begin(), found.end());
          continue;
        }
      }
      out.push_back(std::move(f.s));
    }
  }

  bool noglob_ = false;
  bool noclobber_ = false;  // set -C: `>` does not replace a file that is there; `>|` does
  bool static_glob_off() const { return noglob_; }

  // One raw word may become no word, one or many. When an expansion aborts, the list is returned
  // unfinished, so callers have to look at flow_ before they use it.
  std::vector<std::string> expand_words(const Ctx& c, const std::vector<std::string>& raws) {
    std::vector<std::string> out;
    for (const auto& r : raws) {
      at_empty_ = false;
      Text t = expand_text(c, r, false);
      if (flow_ == Flow::Abort) return out;
      bool drop_lone_empty = at_empty_;
      std::size_t before = out.size();
      fields(t, out, true);
      // "$@" with no parameters is no word at all, whatever quotes stood around it.
      if (drop_lone_empty && out.size() == before + 1 && out.back().empty()) out.pop_back();
    }
    return out;
  }

  std::string expand_assign_value(const Ctx& c, std::string_view raw) {
    // An assignment's value is neither split nor globbed, so `x=*` stores a star. With parameters
    // a and b, `x="$@"` stores `a b`.
    Text t = expand_text(c, raw, true);
    std::string s;
    for (std::size_t i = 0; i < t.s.size(); ++i) {
      if (t.a[i] == kEmpty) continue;
      if (t.a[i] == kBreak || t.a[i] == kSoftBreak) {
        s += ' ';
        continue;
      }
      s += t.s[i];
    }
    return s;
  }

  // --- the gate ------------------------------------------------------------------------

  static std::string fingerprint(const std::vector<std::string>& words) {
    // Each word is followed by a NUL, so `a b` as one word and as two words give different
    // strings.
    std::string f;
    for (const auto& w : words) {
      f += w;
      f += '\0';
    }
    return f;
  }

  // Variables that steer which program or library is loaded, which file a shell reads at its
  // start, or how words are split. Names are compared whole, apart from the `DYLD_` prefix.
  static bool changes_what_runs(std::string_view name) {
    return name == "PATH" || name == "LD_PRELOAD" || name == "LD_LIBRARY_PATH" ||
           name == "LD_AUDIT" || name.starts_with("DYLD_") || name == "BASH_ENV" ||
           name == "ENV" || name == "IFS" || name == "SHELL";
  }

  // What the gate is asked about one command as it will run.
  balgin_core::Request request_for(const std::vector<std::pair<std::string, std::string>>& assigns,
                                   const std::vector<std::string>& words) {
    // Holds the program and arguments without the assignments. If one of the variables named above
    // is touched, hold is filled as well, with the assignments put in front of the words as the
    // command to approve.
    balgin_core::Request r{{words.empty() ? std::string() : words[0],
                            words.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>(words.begin() + 1, words.end()),
                            Origin::Assistant, Privilege::User},
                           std::nullopt};
    std::optional<std::string> var;
    for (const auto& [name, value] : assigns)
      if (changes_what_runs(name)) var = name;
    if (!var && !words.empty() && (words[0] == "export" || words[0] == "unset" || words[0] == "local" || words[0] == "readonly"))
      for (std::size_t i = 1; i < words.size() && !var; ++i) {
        // `export PATH` alone changes nothing; giving it a value or taking it away does.
        auto eq = words[i].find('=');
        if (eq == std::string::npos && words[0] != "unset") continue;
        auto name = std::string_view(words[i]).substr(0, eq);
        if (changes_what_runs(name)) var = std::string(name);
      }
    if (var) {
      std::vector<std::string> all;
      for (const auto& [name, value] : assigns) all.push_back(name + "=" + value);
      all.insert(all.end(), words.begin(), words.end());
      Command whole{all.front(), {all.begin() + 1, all.end()}, Origin::Assistant, Privilege::User};
      // The approval covers the values too: one given for PATH=/a must not pass PATH=/b.
      r.hold = {"`" + *var + "` changes what runs \u2014 approve before running", whole};
    }
    return r;
  }

  // How a redirection is written, before its target.
  static std::string redir_op(const Redir& r) {
    // The number is written when it is not the operator's usual one, 0 for input and 1 for output:
    // descriptor 2 gives `2>`, descriptor 1 gives `>`.
    const bool input = r.op == Redir::Op::In || r.op == Redir::Op::DupIn ||
                       r.op == Redir::Op::ReadWrite || r.op == Redir::Op::Here;
    std::string op = r.fd == (input ? 0 : 1) ? std::string() : std::to_string(r.fd);
    switch (r.op) {
      case Redir::Op::In: return op + "<";
      case Redir::Op::Out: return op + ">";
      case Redir::Op::Append: return op + ">>";
      case Redir::Op::Clobber: return op + ">|";
      case Redir::Op::DupIn: return op + "<&";
      case Redir::Op::DupOut: return op + ">&";
      case Redir::Op::ReadWrite: return op + "<>";
      case Redir::Op::Here: return op + "<<";
    }
    return op;
  }

  static Rendered render(const balgin_core::LineCommand& lc, const std::vector<Redir>& redirs,
                         const std::vector<std::string>& targets) {
    // Builds two texts side by side from assignments, program, arguments and redirections: run is
    // quoted to be read by the shell again, shown is for the eye. targets holds the expanded
    // target of the redirection at the same index.
    std::vector<std::string> words = lc.assignments;
    if (!lc.command.program.empty()) words.push_back(lc.command.program);
    words.insert(words.end(), lc.command.args.begin(), lc.command.args.end());
    Rendered out;
    if (!words.empty()) {
      std::vector<std::string> rest(words.begin() + 1, words.end());
      out.run = quote_command(words.front(), rest);
      out.shown = show_command(words.front(), rest);
    }
    for (std::size_t i = 0; i < redirs.size() && i < targets.size(); ++i) {
      const Redir& r = redirs[i];
      const bool dup = r.op == Redir::Op::DupIn || r.op == Redir::Op::DupOut;
      for (auto* part : {&out.run, &out.shown}) {
        if (!part->empty()) *part += ' ';
        *part += redir_op(r);
        // Duplications are written without a space, as in `2>&1`; files get one, as in `>
        // out.txt`.
        if (!dup) *part += ' ';
      }
      out.run += quote_word(targets[i]);
      out.shown += show_word(targets[i]);
    }
    return out;
  }

  // The gate's view of one simple command, expanded as it will run, or nothing when it is judged
  // otherwise (a function's call by its body, words from a substitution once they are known).
  std::optional<balgin_core::LineCommand> collect_simple(const Node& node) {
    // With all descriptors closed, error messages from expanding these words go nowhere. They
    // appear if the command really runs.
    Ctx c;
    c.fd = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const Node* n = &node;
    std::vector<std::pair<std::string, std::string>> assigns;
    for (const auto& a : n->assigns) {
      auto eq = assignment_name(a);
      assigns.emplace_back(a.substr(0, eq), expand_assign_value(c, std::string_view(a).substr(eq + 1)));
      // An assignment on its own is visible to the next one, as when the line runs. It can be
      // written straight into the table because gate_all puts the old variables back.
      if (n->words.empty()) sh_.vars_[assigns.back().first].value = assigns.back().second;
    }
    auto words = expand_words(c, n->words);
    std::vector<std::string> targets;
    for (const auto& r : n->redirs) {
      if (r.op != Redir::Op::Here) {
        targets.push_back(plain(c, r.target, false));
      } else {
        // The body is expanded just for the substitutions in it, whose commands get collected; the
        // text is thrown away. One target is pushed for each redirection so that the two lists
        // stay aligned.
        if (!r.here->quoted) (void)plain(c, r.here->body, false);
        targets.push_back(r.target);
      }
    }
    // A failed expansion ends this command when it runs, but the pass has to go on, since the
    // commands after it still need judging.
    if (flow_ == Flow::Abort) flow_ = Flow::Normal;
    if (words.empty() && assigns.empty() && n->redirs.empty()) return std::nullopt;
    // Later commands of the line see what this one sets, as they will when it runs.
    if (words.empty())
      for (const auto& [k, v] : assigns) sh_.vars_[k].value = v;
    // Words that come from a command's output are known only once it has run: the command is
    // judged then, with those words (its substitutions' own commands are judged here).
    auto substituted = [](const std::string& w) {
      // Looks at the words as written. `$((` alone is arithmetic and passes, but the scan goes on
      // behind it, so a `$(` within is still found. A backquote inside single quotes counts too,
      // which merely leaves the command to gate_now.
      for (std::size_t i = 0; i < w.size(); ++i)
        if (w[i] == '`' || (w[i] == '$' && i + 1 < w.size() && w[i + 1] == '(' &&
                            !(i + 2 < w.size() && w[i + 2] == '(')))
          return true;
      return false;
    };
    if (std::any_of(n->words.begin(), n->words.end(), substituted) ||
        std::any_of(n->assigns.begin(), n->assigns.end(), substituted)) {
      static_known_ = false;
      return std::nullopt;
    }
    // A function's commands are judged with the arguments this call gives them.
    if (!words.empty()) {
      auto f = static_functions_.find(words[0]);
      NodePtr body = f != static_functions_.end() ? f->second : nullptr;
      if (!body)
        if (auto g = sh_.functions_.find(words[0]); g != sh_.functions_.end()) body = g->second;
      if (body) {
        static_known_ = false;
        // At the limit the body is not followed further. Commands not seen here have no entry in
        // gated_, so gate_now judges them when their turn comes.
        if (static_calls_ < 16) {
          ++static_calls_;
          std::vector<std::string> args(words.begin() + 1, words.end());
          // The body is expanded with this call's arguments as `$1` and so on. The second swap
          // puts the caller's back.
          std::swap(args, sh_.positional_);
          collect(body);
          std::swap(args, sh_.positional_);
          --static_calls_;
        }
        return std::nullopt;
      }
    }
    // Noted as seen, so that gate_now lets the command through if it comes out the same. When the
    // line is refused gate_all empties the set.
    if (!words.empty() || !assigns.empty()) gated_.insert(fingerprint_with(assigns, words));
    auto lc = line_command(assigns, words, n->redirs, targets);
    static_rendered_[n] = render(lc, n->redirs, targets);
    // A `cd` moves what later commands' paths name, and whether it succeeds (and so where they
    // run) is only known then: they are judged from every directory the line may be in.
    if (!words.empty() && words[0] == "cd") {
      std::size_t at = 1;
      while (at < words.size() && (words[at] == "-L" || words[at] == "-P")) ++at;
      std::string target = at < words.size() ? words[at] : value_of("HOME").value_or("/");
      // `cd -` goes to the previous folder; if there is none the target is empty and is skipped
      // below.
      if (target == "-") target = value_of("OLDPWD").value_or("");
      std::vector<std::string> moved;
      for (const auto& dir : gate_dirs_) {
        if (target.empty()) continue;
        // realpath allocates its result, which has to be freed. It fails for a folder that does
        // not exist at this moment, and then no place is added for it.
        if (char* real = ::realpath(absolute(dir, target).c_str(), nullptr)) {
          moved.emplace_back(real);
          std::free(real);
        }
      }
      // Folders are added and the old ones stay, because the `cd` may fail and leave the line
      // where it was. Repeats are left out, since each folder makes judge ask about a command once
      // more.
      for (auto& m : moved)
        if (std::find(gate_dirs_.begin(), gate_dirs_.end(), m) == gate_dirs_.end())
          gate_dirs_.push_back(std::move(m));
    }
    return lc;
  }

  std::optional<std::string> value_of(std::string_view name) const {
    auto it = sh_.vars_.find(name);
    if (it == sh_.vars_.end()) return std::nullopt;
    return it->second.value;
  }

  static balgin_core::LineCommand line_command(
      const std::vector<std::pair<std::string, std::string>>& assigns,
      const std::vector<std::string>& words, const std::vector<Redir>& redirs,
      const std::vector<std::string>& targets) {
    balgin_core::LineCommand lc;
    for (const auto& [k, v] : assigns) lc.assignments.push_back(k + "=" + v);
    lc.command = {words.empty() ? std::string() : words[0],
                  words.empty() ? std::vector<std::string>{}
                                : std::vector<std::string>(words.begin() + 1, words.end()),
                  Origin::Assistant, Privilege::User};
    using K = balgin_core::Redirection::Kind;
    // Pairs each redirection with its expanded target. Copies between descriptors, such as `2>&1`
    // or `>&-`, touch no file and add nothing.
    for (std::size_t i = 0; i < redirs.size() && i < targets.size(); ++i) {
      switch (redirs[i].op) {
        case Redir::Op::In:
        case Redir::Op::ReadWrite:
          lc.redirects.push_back({K::In, targets[i]});
          break;
        case Redir::Op::Here:
          // What a here-document feeds a command is text of the line's own.
          lc.redirects.push_back({K::In, "<<" + targets[i]});
          break;
        case Redir::Op::Out:
        case Redir::Op::Clobber:
          lc.redirects.push_back({K::Out, targets[i]});
          break;
        case Redir::Op::Append:
          lc.redirects.push_back({K::Append, targets[i]});
          break;
        case Redir::Op::DupIn:
        case Redir::Op::DupOut:
          // `>&file` (a target that is not a descriptor) writes a file, as `>file 2>&1` does.
          if (!targets[i].empty() && targets[i] != "-" &&
              !std::all_of(targets[i].begin(), targets[i].end(),
                           [](char ch) { return ch >= '0' && ch <= '9'; }))
            lc.redirects.push_back({redirs[i].op == Redir::Op::DupIn ? K::In : K::Out, targets[i]});
          break;
      }
    }
    return lc;
  }

  // Follows links. A path that stat cannot reach, for whatever reason, counts as missing.
  static balgin_core::PathKind path_kind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return balgin_core::PathKind::Missing;
    if (S_ISDIR(st.st_mode)) return balgin_core::PathKind::Directory;
    return S_ISREG(st.st_mode) ? balgin_core::PathKind::Regular : balgin_core::PathKind::Other;
  }

  // Shell text given to `sh -c` and the like, read as this shell reads it, for the gate: only
  // what needs nothing but quote removal (and a leading `~`), since the variables and files of the
  // shell that will run it are not this one's to know.
  static std::optional<std::string> literal_word(std::string_view w, const std::string& home) {
    // Does what quote removal does and gives up, returning nothing, as soon as the result would
    // depend on a variable, a command or the files there are. `'a b'c` gives `a bc`; `$x` and
    // `*.txt` give nothing.
    std::string out;
    std::size_t i = 0;
    if (!w.empty() && w[0] == '~') {
      // `~` and `~/x` use the home folder handed in; `~name` is left undecided.
      if (w.size() > 1 && w[1] != '/') return std::nullopt;
      if (home.empty()) return std::nullopt;
      out = home;
      i = 1;
    }
    for (; i < w.size(); ++i) {
      char ch = w[i];
      if (ch == '\\') {
        if (++i < w.size()) out += w[i];
      } else if (ch == '\'') {
        auto end = w.find('\'', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        out.append(w.substr(i + 1, end - i - 1));
        i = end;
      } else if (ch == '"') {
        for (++i; i < w.size() && w[i] != '"'; ++i) {
          // In double quotes an expansion still works, so the text cannot be known. A backslash is
          // removed before the four characters tested below and kept before others.
          if (w[i] == '$' || w[i] == '`') return std::nullopt;
          if (w[i] == '\\' && i + 1 < w.size() &&
              (w[i + 1] == '$' || w[i + 1] == '`' || w[i + 1] == '"' || w[i + 1] == '\\'))
            ++i;
          out += w[i];
        }
        if (i >= w.size()) return std::nullopt;
      } else if (ch == '$' || ch == '`' || ch == '*' || ch == '?' || ch == '[') {
        return std::nullopt;
      } else {
        out += ch;
      }
    }
    return out;
  }

  static bool literal_pipelines(const NodePtr& n, const std::string& home,
                                std::vector<std::vector<balgin_core::LineCommand>>& out) {
    // Flattens lists and `&&` or `||` chains into their pipelines, whichever of them would really
    // run. On false, out may already hold some entries, and the caller must not use it.
    if (!n) return true;
    switch (n->kind) {
      case Node::Kind::List:
      case Node::Kind::AndOr:
        for (const auto& k : n->kids)
          if (!literal_pipelines(k, home, out)) return false;
        return true;
      case Node::Kind::Simple:
      case Node::Kind::Pipeline: {
        std::vector<balgin_core::LineCommand> pipe;
        // A simple command on its own is handled as a pipeline of one.
        const std::vector<NodePtr> alone{n};
        for (const auto& k : n->kind == Node::Kind::Pipeline ? n->kids : alone) {
          if (k->kind != Node::Kind::Simple) return false;
          std::vector<std::pair<std::string, std::string>> assigns;
          for (const auto& a : k->assigns) {
            auto eq = assignment_name(a);
            auto v = literal_word(std::string_view(a).substr(eq + 1), home);
            if (!v) return false;
            assigns.emplace_back(a.substr(0, eq), *v);
          }
          std::vector<std::string> words, targets;
          for (const auto& w : k->words) {
            auto v = literal_word(w, home);
            if (!v) return false;
            words.push_back(*v);
          }
          for (const auto& r : k->redirs) {
            if (r.op == Redir::Op::Here) {
              targets.push_back(r.target);
              continue;
            }
            auto v = literal_word(r.target, home);
            if (!v) return false;
            targets.push_back(*v);
          }
          pipe.push_back(line_command(assigns, words, k->redirs, targets));
        }
        out.push_back(std::move(pipe));
        return true;
      }
      default:
        return false;
    }
  }

  balgin_core::LineContext line_context(const std::string& cwd) const {
    // The callback keeps its own copy of home, so the returned context does not refer to this
    // function's locals.
    std::string home = value_of("HOME").value_or("");
    return balgin_core::LineContext{
        cwd, home, path_kind,
        [home](std::string_view text)
            -> std::optional<std::vector<std::vector<balgin_core::LineCommand>>> {
          auto tree = parse_program(text, false);
          if (!tree) return std::nullopt;
          std::vector<std::vector<balgin_core::LineCommand>> out;
          if (!literal_pipelines(*tree, home, out)) return std::nullopt;
          return out;
        }};
  }

  // One pipeline's requests, from every directory the line may be in by then. A pipeline whose
  // input is piped from outside it (a compound command in a pipeline) is judged as fed.
  void judge(std::vector<balgin_core::LineCommand> parts, Rendered text) {
    if (parts.empty()) return;
    if (stdin_piped_) {
      // An empty command at the front stands for whatever writes into the pipe from outside, so
      // that the parts are looked at as fed by something. The text can then no longer be run as it
      // stands, hence known is false.
      parts.insert(parts.begin(), balgin_core::LineCommand{});
      text.known = false;
    }
    // The same parts are looked at once for each folder, because a relative path means a different
    // file in each. All the requests go on one list.
    for (const auto& dir : gate_dirs_) {
      auto seen = balgin_core::look_through(parts, line_context(dir));
      for (auto& r : seen) {
        if (r.run) *r.run += static_runs_;
        static_requests_->push_back(std::move(r));
        static_texts_.push_back(text);
      }
    }
    // `local` and `readonly` change a variable as `export` does.
    for (const auto& lc : parts) {
      const auto& p = lc.command.program;
      if (p != "local" && p != "readonly") continue;
      std::vector<std::string> words{p};
      words.insert(words.end(), lc.command.args.begin(), lc.command.args.end());
      auto r = request_for({}, words);
      if (!r.hold) continue;
      static_requests_->push_back(std::move(r));
      static_texts_.push_back({quote_command(words[0], {words.begin() + 1, words.end()}),
                               show_command(words[0], {words.begin() + 1, words.end()})});
    }
    static_runs_ += parts.size();
  }

  Rendered joined(const std::vector<Rendered>& parts) {
    // Parts are put together with ` | `, and the whole is known only if each of its parts is.
    Rendered out;
    for (const auto& p : parts) {
      if (!out.run.empty()) {
        out.run += " | ";
        out.shown += " | ";
      }
      out.run += p.run;
      out.shown += p.shown;
      out.known = out.known && p.known;
    }
    return out;
  }

  // Every simple command of a tree, expanded as far as it can be without running anything.
  void collect(const NodePtr& n) {
    // An empty body or missing branch has no commands. For the rest, both outcomes of each
    // condition are followed, since which one will run is not known yet.
    if (!n) return;
    Ctx c;
    c.fd = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    if (n->kind == Node::Kind::Simple) {
      if (auto lc = collect_simple(*n)) judge({*lc}, static_rendered_[n.get()]);
      return;
    }
    if (n->kind == Node::Kind::Pipeline) {
      std::vector<balgin_core::LineCommand> parts;
      std::vector<Rendered> texts;
      const bool outer = stdin_piped_;
      for (std::size_t i = 0; i < n->kids.size(); ++i) {
        const NodePtr& k = n->kids[i];
        stdin_piped_ = outer || i > 0;
        if (k->kind == Node::Kind::Simple) {
          stdin_piped_ = outer;
          if (auto lc = collect_simple(*k)) {
            parts.push_back(std::move(*lc));
            texts.push_back(static_rendered_[k.get()]);
            continue;
          }
        } else {
          static_known_ = false;
          collect(k);
        }
        // What it writes into the pipe is not a command's words the gate could name.
        parts.push_back({});
        texts.push_back({"", "", false});
      }
      stdin_piped_ = outer;
      judge(std::move(parts), joined(texts));
      return;
    }
    if (n->kind != Node::Kind::List && n->kind != Node::Kind::AndOr) static_known_ = false;
    if (n->kind == Node::Kind::Function) {
      // A definition runs nothing. Its body is collected at each call, with the arguments of that
      // call.
      static_functions_[n->name] = n->kids[0];
      return;
    }
    if (n->kind == Node::Kind::For) {
      // Each pass of the loop, with the loop's variable as that pass will have it.
      auto items = n->has_in ? expand_words(c, n->words) : sh_.positional_;
      if (flow_ == Flow::Abort) flow_ = Flow::Normal;
      // Bounds the work for a loop over many words. Commands of later passes that differ have no
      // entry in gated_, so gate_now judges them as they come.
      if (items.size() > 1000) items.resize(1000);
      for (const auto& item : items) {
        sh_.vars_[n->name].value = item;
        collect(n->kids[0]);
      }
      // With no items known the body is still looked at once, because the list may turn out
      // non-empty when a substitution in it has run.
      if (items.empty()) collect(n->kids[0]);
      return;
    }
    if (n->kind == Node::Kind::Case) {
      (void)plain(c, n->word, false);
      if (flow_ == Flow::Abort) flow_ = Flow::Normal;
    }
    for (const auto& k : n->kids) collect(k);
    for (const auto& it : n->items) collect(it.body);
  }

  // Whether the line reads as written: lists of plain commands whose words need no more than
  // quotes taken off (and `~`), so that the words the gate saw, quoted again, are the line.
  static bool reads_as_written(const NodePtr& n) {
    // Refuses compound commands, `!`, here-documents and words with `$`, backquotes or pattern
    // characters. The test is on the raw text, so a quoted `*` counts as well; gate_all then falls
    // back to another text for the approval.
    if (!n) return true;
    switch (n->kind) {
      case Node::Kind::List:
      case Node::Kind::AndOr:
      case Node::Kind::Pipeline:
        if (n->bang) return false;
        for (const auto& k : n->kids)
          if (!reads_as_written(k)) return false;
        return true;
      case Node::Kind::Simple: {
        auto literal = [](const std::string& w) {
          return w.find_first_of("$`*?[") == std::string::npos;
        };
        if (!std::all_of(n->words.begin(), n->words.end(), literal) ||
            !std::all_of(n->assigns.begin(), n->assigns.end(), literal))
          return false;
        for (const auto& r : n->redirs)
          if (r.op == Redir::Op::Here || !literal(r.target)) return false;
        return true;
      }
      default:
        return false;
    }
  }

  // The whole line from the words the gate saw, each simple command as it will run.
  Rendered render_tree(const NodePtr& n) {
    Rendered out;
    if (!n) return out;
    // Appends a rendered part and the separator after it to both texts, so that run and shown keep
    // the same shape.
    auto add = [&](const Rendered& r, std::string_view sep) {
      out.run += r.run;
      out.shown += r.shown;
      out.run += sep;
      out.shown += sep;
    };
    switch (n->kind) {
      case Node::Kind::List:
        for (std::size_t i = 0; i < n->kids.size(); ++i) {
          const bool last = i + 1 == n->kids.size();
          // `&` follows a background command even at the end of the line, where `;` would be left
          // out.
          const bool async = i < n->async.size() && n->async[i];
          add(render_tree(n->kids[i]), async ? (last ? " &" : " & ") : (last ? "" : "; "));
        }
        break;
      case Node::Kind::AndOr:
        for (std::size_t i = 0; i < n->kids.size(); ++i) {
          // ops[i] stands between parts i and i + 1, so the last part has none after it.
          std::string_view sep = i < n->ops.size() ? (n->ops[i] == '&' ? " && " : " || ") : "";
          add(render_tree(n->kids[i]), sep);
        }
        break;
      case Node::Kind::Pipeline:
        for (std::size_t i = 0; i < n->kids.size(); ++i)
          add(render_tree(n->kids[i]), i + 1 < n->kids.size() ? " | " : "");
        break;
      case Node::Kind::Simple:
        if (auto it = static_rendered_.find(n.get()); it != static_rendered_.end()) return it->second;
        out.known = false;
        break;
      default:
        out.known = false;
    }
    return out;
  }

  static std::string fingerprint_with(const std::vector<std::pair<std::string, std::string>>& assigns,
                                      const std::vector<std::string>& words) {
    // The values are included, so a command that passed with `A=1` in front is judged again if it
    // comes with `A=2`.
    std::vector<std::string> all;
    for (const auto& [k, v] : assigns) all.push_back(k + "=" + v);
    all.insert(all.end(), words.begin(), words.end());
    return fingerprint(all);
  }

  // `text`: what the approval runs again, when it is not the refused command alone.
  std::expected<void, ExecError> refusal(const balgin_core::Refusal& refusal,
                                         const Rendered* text = nullptr) {
    // A denial carries just its reason. Otherwise the verdict asks for approval, and approval_id
    // is then read without a test, so a refusal of that kind must carry one.
    if (auto* deny = std::get_if<Verdict::Deny>(&refusal.verdict.value))
      return std::unexpected(ExecError{ExecError::Denied{deny->reason}});
    const Command& subject = refusal.subject;
    std::string run = quote_command(subject.program, subject.args);
    std::string shown = show_command(subject.program, subject.args);
    if (text) {
      run = text->run;
      shown = text->shown;
    }
    return std::unexpected(ExecError{ExecError::NeedsApproval{
        std::move(run), *refusal.approval_id,
        std::get<Verdict::NeedsApproval>(refusal.verdict.value).reason, std::move(shown)}});
  }

  // The whole line before any of it runs.
  std::expected<void, ExecError> gate_all(const NodePtr& tree, std::string_view line) {
    if (!assistant_) return {};
    std::vector<balgin_core::Request> requests;
    // The pass may set variables as the line would; none of that stays.
    auto vars = sh_.vars_;
    auto positional = sh_.positional_;
    static_ = true;
    static_requests_ = &requests;
    static_texts_.clear();
    static_rendered_.clear();
    static_runs_ = 0;
    static_known_ = true;
    stdin_piped_ = false;
    // The line starts in one folder; a `cd` found on the way adds more.
    gate_dirs_ = {sh_.cwd_};
    collect(tree);
    static_ = false;
    sh_.vars_ = std::move(vars);
    sh_.positional_ = std::move(positional);
    static_functions_.clear();
    static_requests_ = nullptr;
    flow_ = Flow::Normal;
    auto passed = sh_.enforcer.authorize_all(requests);
    if (passed) return {};
    // Nothing of this line will run, so no entry may stay behind to let a later command through.
    gated_.clear();
    // Nothing of the line has run. A line that reads as written runs again as a whole, since
    // what is held may depend on the rest of it (a cd before it, the pipe into it); otherwise the
    // approval is for the command as it will run, with the pipeline it is in.
    const auto& r = passed.error();
    std::optional<Rendered> text;
    if (reads_as_written(tree)) {
      text = render_tree(tree);
      if (!text->known) text.reset();
    }
    if (!text && r.index < requests.size() && requests[r.index].approval &&
        !requests[r.index].hold) {
      // The index of the refusal finds its text, since static_texts_ was filled in step with the
      // requests.
      text = static_texts_[r.index];
      // A pipeline with a part of no words of its own runs again as the line was written.
      if (!text->known) text = Rendered{std::string(line), show_line(line)};
    }
    static_texts_.clear();
    static_rendered_.clear();
    return refusal(r, text ? &*text : nullptr);
  }

  static std::string show_line(std::string_view line) {
    std::string out;
    // Control bytes are written as escapes, a newline as `\x0a`, so they cannot move the cursor or
    // break the display. Bytes from 0x80 up pass through, which keeps UTF-8 readable.
    for (unsigned char ch : line) {
      if (ch < 0x20 || ch == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", ch);
        out += buf;
      } else {
        out += static_cast<char>(ch);
      }
    }
    return out;
  }

  // A command whose words came out other than the gate saw them (a command substitution, a
  // variable set earlier in the line) is judged again as it now stands. `piped`: its input comes
  // from the command before it in a pipeline.
  std::optional<ExecError> gate_now(const Ctx& c,
                                    const std::vector<std::pair<std::string, std::string>>& assigns,
                                    const std::vector<std::string>& words, bool piped = false) {
    if (!assistant_ && !assistant_child_) return std::nullopt;
    auto f = fingerprint_with(assigns, words);
    if (auto it = gated_.find(f); it != gated_.end()) {
      // Erases this one entry through its iterator. Erasing by value would remove all equal ones,
      // and a second copy of the command in the line would be judged again.
      gated_.erase(it);
      return std::nullopt;
    }
    std::vector<balgin_core::LineCommand> parts;
    // The empty command stands for the one before it in the pipeline.
    if (piped) parts.emplace_back();
    parts.push_back(line_command(assigns, words, {}, {}));
    auto requests = balgin_core::look_through(parts, line_context(sh_.cwd_));
    auto passed = sh_.enforcer.authorize_all(requests);
    if (passed) return std::nullopt;
    const auto& r = passed.error();
    std::optional<Rendered> text;
    if (r.index < requests.size() && requests[r.index].approval && !requests[r.index].hold)
      text = render(parts.back(), {}, {});
    auto e = refusal(r, text ? &*text : nullptr).error();
    // A copy of the shell (a subshell, a part of a pipeline) has no one to ask: the command does
    // not run, and says why.
    if (in_child_) say(c, e.display());
    return e;
  }

  // Set together with Flow::Abort when gate_now refuses. run_script and run_or_plan return it as
  // the line's error, in place of a status.
  std::optional<ExecError> refused_;

  // --- processes -----------------------------------------------------------------------

  // `signal`: set to the signal that ended the child, if one did.
  static int wait_status(pid_t pid, int* signal = nullptr) {
    // Collects one child, starting over when a signal interrupts the wait. A child killed by a
    // signal gives 128 plus its number, so SIGTERM, 15, gives 143. A pid that cannot be waited for
    // gives 127.
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) return 127;
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) {
      if (signal) *signal = WTERMSIG(st);
      return 128 + WTERMSIG(st);
    }
    return 1;
  }

  std::vector<std::string> child_env(const std::vector<std::pair<std::string, std::string>>& assigns) {
    std::map<std::string, std::string, std::less<>> merged;
    // Exported variables first; then the command's own assignments replace or join them, exported
    // or not. That is why `A=1 cmd` passes A to cmd alone.
    for (const auto& [k, v] : sh_.vars_)
      if (v.exported) merged.emplace(k, v.value);
    for (const auto& [k, v] : assigns) merged.insert_or_assign(k, v);
    std::vector<std::string> out;
    out.reserve(merged.size());
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
  }

  // Runs `fn` in a copy of the shell: a subshell, a part of a pipeline that is not a program.
  template <class Fn>
  pid_t fork_child(Ctx& c, pid_t group, Fn fn) {
    // The child may write to the line's pipe, so it has to be drained before the shell prints
    // next.
    pipe_dirty_ = true;
    pid_t pid = ::fork();
    if (pid < 0) {
      say(c, std::string("fork: ") + std::strerror(errno));
      return -1;
    }
    if (pid == 0) {
      // Parent and child both make this call, since either may run first after the fork; whichever
      // comes second changes nothing.
      if (group >= 0) ::setpgid(0, group);
      // Handlers survive a fork. The shell's own, such as note_signal, would only set flags in the
      // copy, so the signals a job should react to go back to their default.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(s, &dfl, nullptr);
      // The mask is inherited as well, and run_or_plan blocks SIGPIPE around a line. With it still
      // blocked, a writer whose reader has gone would get errors where the signal should end it.
      sigset_t none;
      sigemptyset(&none);
      ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
      in_child_ = true;
      assistant_child_ = assistant_child_ || assistant_;
      assistant_ = false;
      // The flag is the parent's: a copy of it in this process would no longer change.
      cut_ = nullptr;
      // A subshell starts with the traps reset, except for signals ignored.
      for (auto it = sh_.traps_.begin(); it != sh_.traps_.end();)
        it = it->second.empty() ? std::next(it) : sh_.traps_.erase(it);
      int st = fn(c);
      // `exit` and a fatal error leave their status in sh_.status_; what fn returns may be that of
      // an outer construct that was unwinding.
      if (flow_ == Flow::Exit || flow_ == Flow::Abort) st = sh_.status_;
      // Runs for an EXIT trap set inside the subshell. The trap sees st as `$?`, and may replace
      // it with an `exit` of its own. After that _exit ends the copy without running the host's
      // exit handlers or flushing its buffers a second time.
      if (sh_.traps_.contains(0)) {
        sh_.status_ = st;
        run_exit_trap(c);
        st = sh_.status_;
      }
      ::_exit(st & 0xff);
    }
    if (group >= 0) ::setpgid(pid, group == 0 ? pid : group);
    return pid;
  }

  // --- redirections --------------------------------------------------------------------

  static int lift(int fd) {
    // Moves a descriptor out of 0 to 9 and closes the low one. Numbers already at 10 or above, and
    // -1, are returned as they are. The copy is close-on-exec, so programs do not inherit it by
    // accident.
    if (fd < 0 || fd >= kFds) return fd;
    int n = ::fcntl(fd, F_DUPFD_CLOEXEC, kFds);
    ::close(fd);
    return n;
  }

  // Applies a command's redirections left to right; false when one failed (already reported).
  bool redirect(Ctx& c, const std::vector<Redir>& rs, Owned& own) {
    // The order carries meaning, since each step sees the table as the ones before left it. With
    // output at 1, `>f 2>&1` puts the file at fd[1] and copies it to fd[2]; `2>&1 >f` copies the
    // old output first, so errors do not reach the file.
    for (const auto& r : rs) {
      using Op = Redir::Op;
      if (r.op == Op::Here) {
        std::string body = r.here->quoted ? r.here->body : heredoc_text(c, r.here->body);
        if (flow_ == Flow::Abort) return false;
        int fd = here_fd(body);
        if (fd < 0) {
          say(c, std::string("cannot make a here-document: ") + std::strerror(errno));
          return false;
        }
        // own closes the descriptor when the command ends; the table just borrows the number.
        own.fds.emplace_back(fd);
        c.fd[r.fd] = fd;
        continue;
      }
      std::string target = plain(c, r.target, false);
      if (flow_ == Flow::Abort) return false;
      if (r.op == Op::DupIn || r.op == Op::DupOut) {
        if (target == "-") {
          c.fd[r.fd] = -1;
          continue;
        }
        if (target.size() == 1 && target[0] >= '0' && target[0] <= '9') {
          int src = c.fd[target[0] - '0'];
          if (src < 0) {
            say(c, target + ": Bad file descriptor");
            return false;
          }
          // Copies the number within the table, with no new descriptor. Two entries may therefore
          // name the same one, which is why Ctx itself must not close anything.
          c.fd[r.fd] = src;
          continue;
        }
        if (r.op == Op::DupIn) {
          say(c, "Syntax error: Bad fd number");
          return false;
        }
        // `>&file` writes both streams to a file, as `>file 2>&1` would.
      }
      int flags = 0;
      switch (r.op) {
        case Op::In: flags = O_RDONLY; break;
        case Op::Out:
        case Op::Clobber:
        case Op::DupOut: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        case Op::Append: flags = O_WRONLY | O_CREAT | O_APPEND; break;
        case Op::ReadWrite: flags = O_RDWR | O_CREAT; break;
        default: break;
      }
      const std::string path = absolute(sh_.cwd_, target);
      if (noclobber_ && r.op == Op::Out) {
        // Only a regular file is kept; a device or fifo is written as before.
        struct stat st{};
        // For a name that is free, O_EXCL makes the open fail if someone creates the file in the
        // meantime, where it would otherwise be emptied. For a regular file that is there it makes
        // the open fail for certain.
        if (::stat(path.c_str(), &st) != 0) flags |= O_EXCL;
        else if (S_ISREG(st.st_mode)) flags |= O_EXCL | O_CREAT;
      }
      auto f = open_file(path, flags);
      if (!f) {
        int e = f.error();
        if (flags == O_RDONLY)
          say(c, "cannot open " + target + ": " + (e == ENOENT ? "No such file" : std::strerror(e)));
        else
          say(c, "cannot create " + target + ": " +
                     (e == ENOENT ? "Directory nonexistent" : std::strerror(e)));
        return false;
      }
      // open may have returned a low number if the host has one free, and those are kept for the
      // child's set-up.
      int fd = lift(f->release());
      own.fds.emplace_back(fd);
      c.fd[r.fd] = fd;
      if (r.op == Op::DupOut && r.fd == 1) c.fd[2] = fd;
    }
    return true;
  }

  std::string heredoc_text(const Ctx& c, std::string_view body) {
    // With heredoc set, expansions and backslashes work and quotes stay as characters. Marks are
    // removed, and a break between parameters becomes a space.
    Text t;
    expand_part(c, body, t, false, true);
    std::string s;
    for (std::size_t i = 0; i < t.s.size(); ++i)
      if (t.a[i] != kEmpty) s += t.a[i] == kBreak || t.a[i] == kSoftBreak ? ' ' : t.s[i];
    return s;
  }

  // A descriptor to read the text from: a pipe when it fits, else a file no one else can see.
  static int here_fd(const std::string& body) {
    // The text is written before anyone reads, so it must fit in the pipe or the write would wait
    // for ever. 60000 stays below the 65536 bytes a Linux pipe normally holds.
    if (body.size() <= 60000) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) < 0) return -1;
      (void)balgin_sys::write_all(p[1], body);
      ::close(p[1]);
      return lift(p[0]);
    }
    // O_TMPFILE makes a file without a name, which disappears when its last descriptor closes. The
    // position goes back to the start after writing, so the command reads from the beginning.
    int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    (void)balgin_sys::write_all(fd, body);
    ::lseek(fd, 0, SEEK_SET);
    return lift(fd);
  }

  // --- running -------------------------------------------------------------------------

  int run(const NodePtr& n, Ctx& c) {
    // An empty tree, or a line that is being unwound, leaves the status as it is.
    if (!n) return sh_.status_;
    if (stopped()) return sh_.status_;
    int st = run_node(*n, c);
    return st;
  }

  // After a command in a list: `set -e` ends the script on a failure outside a condition.
  void errexit(int st) {
    // All five conditions matter: it failed, `set -e` is on, no condition surrounds it, the
    // failure was not spared, and nothing else is ending the script already.
    if (st != 0 && sh_.opt_e_ && condition_ == 0 && !exempt_ && flow_ == Flow::Normal)
      flow_ = Flow::Exit;
  }

  int run_node(const Node& n, Ctx& c) {
    switch (n.kind) {
      case Node::Kind::Simple: {
        int st = run_simple(n, c);
        // Whatever happened inside a function the command called, its failure now counts as that
        // of a simple command, so `f` ends a `set -e` script even if its last step was `false &&
        // true`.
        exempt_ = false;
        return set_status(st);
      }
      case Node::Kind::List: {
        int st = sh_.status_;
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          // Signals are acted on here, between the commands of a list, because a handler cannot
          // run shell text itself.
          if (g_signalled && own_process_) run_signal_traps(c);
          if (stopped()) break;
          if (n.async[i]) {
            background(n.kids[i], c);
            st = set_status(0);
          } else {
            exempt_ = false;
            st = run(n.kids[i], c);
            errexit(st);
          }
        }
        return st;
      }
      case Node::Kind::AndOr: {
        int st = 0;
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          if (i > 0) {
            char op = n.ops[i - 1];
            // A skipped part leaves st alone, which makes the operators work from left to right:
            // in `false && a || b` a is skipped with status 1, and that 1 then lets b run.
            if ((op == '&' && st != 0) || (op == '|' && st == 0)) continue;
          }
          const bool last = i + 1 == n.kids.size();
          if (!last) ++condition_;
          st = run(n.kids[i], c);
          if (!last) --condition_;
          // If the last part runs, a simple command there clears this again and its failure
          // counts. If it is skipped, as in `false && true`, the mark stays and the list does not
          // end the script.
          if (!last) exempt_ = true;
          if (stopped()) break;
        }
        return set_status(st);
      }
      case Node::Kind::Pipeline:
        return set_status(run_pipeline(n, c));
      case Node::Kind::Subshell:
      case Node::Kind::Group:
      case Node::Kind::If:
      case Node::Kind::While:
      case Node::Kind::Until:
      case Node::Kind::For:
      case Node::Kind::Case: {
        // Redirections change this copy, so those of a group or loop hold for its whole body and
        // end with it.
        Ctx cc = c;
        Owned own;
        if (!redirect(cc, n.redirs, own)) return set_status(flow_ == Flow::Abort ? 2 : 2);
        return set_status(run_compound(n, cc));
      }
      case Node::Kind::Function:
        // Keeps a shared pointer to the body, so the function outlives the line that defined it.
        // Defining one again replaces it.
        sh_.functions_[n.name] = n.kids[0];
        return set_status(0);
    }
    return 0;
  }

  void run_signal_traps(Ctx& c) {
    // Cleared before the entries are looked at. A signal arriving during the loop sets it again
    // and is handled next time; clearing it afterwards could lose that one.
    g_signalled = false;
    for (int sig = 1; sig < 65; ++sig) {
      if (!g_pending[sig].exchange(false)) continue;
      auto it = sh_.traps_.find(sig);
      if (it == sh_.traps_.end() || it->second.empty()) continue;
      const int saved = sh_.status_;
      run_text(c, it->second);
      // The interrupted script must not notice the trap in `$?`. If the trap ended the script, its
      // own status is kept.
      if (flow_ == Flow::Normal) sh_.status_ = saved;
    }
  }

  // The trap for the shell's own end, once: as it runs, the shell's status is the one it ends
  // with unless the trap itself exits.
  void run_exit_trap(Ctx& c) {
    auto it = sh_.traps_.find(0);
    if (it == sh_.traps_.end() || it->second.empty()) return;
    // Taken out of the table before it runs, so an `exit` inside the trap cannot start it a second
    // time.
    std::string action = std::move(it->second);
    sh_.traps_.erase(it);
    const int saved = sh_.status_;
    if (flow_ != Flow::Abort) flow_ = Flow::Normal;
    // After `exit` flow_ is still Exit, and with that stopped() would keep the trap's own commands
    // from running.
    flow_ = Flow::Normal;
    run_text(c, action);
    if (flow_ != Flow::Exit) sh_.status_ = saved;
  }

  int set_status(int st) {
    // While a fatal error or `exit` unwinds, the status is decided already; the constructs on the
    // way up must not write over it.
    if (flow_ != Flow::Abort && flow_ != Flow::Exit) sh_.status_ = st;
    return sh_.status_;
  }

  int run_compound(const Node& n, Ctx& c) {
    switch (n.kind) {
      case Node::Kind::Subshell: {
        // The body runs in a forked copy, so variables, folder and traps it changes are gone
        // afterwards. What comes back is its status.
        pid_t pid = fork_child(c, -1, [&](Ctx& cc) { return run(n.kids[0], cc); });
        exempt_ = false;
        if (pid < 0) return 2;
        return wait_status(pid);
      }
      case Node::Kind::Group:
        return run(n.kids[0], c);
      case Node::Kind::If: {
        // kids holds pairs of condition and body. An odd number of them means the last one is the
        // `else` part, and with no branch taken the status is 0.
        for (std::size_t i = 0; i + 1 < n.kids.size(); i += 2) {
          ++condition_;
          int st = run(n.kids[i], c);
          --condition_;
          if (stopped()) return st;
          if (st == 0) return run(n.kids[i + 1], c);
        }
        if (n.kids.size() % 2 == 1) return run(n.kids.back(), c);
        return 0;
      }
      case Node::Kind::While:
      case Node::Kind::Until: {
        int st = 0;
        ++loop_depth_;
        while (true) {
          ++condition_;
          int cond = run(n.kids[0], c);
          --condition_;
          // Has to come before stopped(), which would see a Break or Continue as a reason to leave
          // and would not count this loop.
          if (loop_control()) break;
          if (stopped()) break;
          // `while` goes on as long as the condition gives 0, `until` as long as it does not.
          if ((cond == 0) != (n.kind == Node::Kind::While)) break;
          st = run(n.kids[1], c);
          if (loop_control()) break;
          if (stopped()) break;
        }
        --loop_depth_;
        return st;
      }
      case Node::Kind::For: {
        // The words are expanded once, before the first pass, and without `in` the parameters are
        // copied, so changes the body makes to either do not affect the loop.
        std::vector<std::string> items =
            n.has_in ? expand_words(c, n.words) : sh_.positional_;
        if (flow_ == Flow::Abort) return 2;
        int st = 0;
        ++loop_depth_;
        for (const auto& item : items) {
          if (!set_var(c, n.name, item)) {
            st = 2;
            break;
          }
          st = run(n.kids[0], c);
          if (loop_control()) break;
          if (stopped()) break;
        }
        --loop_depth_;
        return st;
      }
      case Node::Kind::Case: {
        std::string w = plain(c, n.word, false);
        if (n.word.size() && n.word[0] == '~') w = expand_assign_value(c, n.word);
        for (const auto& item : n.items) {
          for (const auto& p : item.patterns) {
            // Patterns are expanded one at a time and the first match wins, so a substitution in a
            // later pattern does not run.
            Text pat = pattern_text(c, p, false);
            if (flow_ == Flow::Abort) return 2;
            if (matches(pat, w)) return item.body ? run(item.body, c) : 0;
          }
        }
        return 0;
      }
      default:
        return run_node(n, c);
    }
  }

  // A `break` or `continue` that reaches this loop: true when the loop is to end.
  bool loop_control() {
    if (flow_ == Flow::Break) {
      // For `break 2` the inner loop lowers the count to 1, leaves Break standing and ends. The
      // outer loop lowers it to 0, sets Normal and ends too. `continue 2` works the same, but the
      // outer loop then goes on with its next pass.
      if (--flow_count_ <= 0) flow_ = Flow::Normal;
      return true;
    }
    if (flow_ == Flow::Continue) {
      if (--flow_count_ <= 0) {
        flow_ = Flow::Normal;
        return false;
      }
      return true;
    }
    return false;
  }

  void background(const NodePtr& n, Ctx& c) {
    Ctx bc = c;
    balgin_sys::Fd nul;
    // A job that kept the line's output open would hold the pipe after the line is over, so at the
    // window its output goes to /dev/null.
    if (null_background_) {
      auto f = open_file("/dev/null", O_RDWR);
      if (f) {
        nul = std::move(*f);
        bc.fd[1] = bc.fd[2] = nul.get();
      }
    }
    if (bc.fd[0] == 0 || null_background_) {
      // A job in the background reads nothing from the terminal.
      auto f = open_file("/dev/null", O_RDONLY);
      if (f) {
        // The descriptor must stay open until the fork has copied it. The parent then clears the
        // list, and the child keeps its own copy.
        own_bg_.push_back(std::move(*f));
        bc.fd[0] = own_bg_.back().get();
      }
    }
    pid_t pid = fork_child(bc, jobs_ ? 0 : -1, [&](Ctx& cc) { return run(n, cc); });
    own_bg_.clear();
    if (pid > 0) {
      sh_.last_background_ = pid;
      // Remembered for `wait`; whatever is left when the line or script ends is handed to
      // reap_later.
      sh_.background_.push_back(pid);
    }
  }
  std::vector<balgin_sys::Fd> own_bg_;

  int run_pipeline(const Node& n, Ctx& c) {
    // A single command runs in this process, not in a copy, so `x=1` or `cd` on its own changes
    // the shell. `!` makes 0 into 1 and any failure into 0, and a failure under it does not end a
    // `set -e` script.
    if (n.kids.size() == 1) {
      if (n.bang) ++condition_;
      int st = run(n.kids[0], c);
      if (n.bang) --condition_;
      if (n.bang) exempt_ = true;
      return n.bang ? st == 0 : st;
    }
    std::vector<pid_t> pids;
    balgin_sys::Fd prev;
    pid_t group = jobs_ ? 0 : -1;
    int failed_last = 0;
    for (std::size_t i = 0; i < n.kids.size(); ++i) {
      const bool last = i + 1 == n.kids.size();
      Ctx cc = c;
      balgin_sys::Fd next_read, write_end;
      if (!last) {
        auto p = make_pipe();
        if (!p) {
          say(c, std::string("pipe: ") + std::strerror(p.error()));
          break;
        }
        // Both ends go to 10 or above before they enter the table, for the same reason as in
        // redirect.
        next_read.reset(lift(p->read.release()));
        write_end.reset(lift(p->write.release()));
        cc.fd[1] = write_end.get();
      }
      if (prev) cc.fd[0] = prev.get();
      last_spawn_error_ = 0;
      start_piped_ = i > 0;
      // Parts start one after another without waiting. This process's copy of each writing end
      // closes at the end of the pass; if it stayed open, the next part would never see the end of
      // its input.
      pid_t pid = start(*n.kids[i], cc, group);
      start_piped_ = false;
      // When the last part could not start, its error is the pipeline's status: 127 for a program
      // that was not found.
      if (pid < 0 && last) failed_last = last_spawn_error_ ? last_spawn_error_ : 1;
      if (pid > 0) {
        pids.push_back(pid);
        if (jobs_ && group == 0) {
          // The first part to start leads the process group and the later ones join it, so one
          // signal reaches the whole pipeline.
          group = pid;
          if (!in_child_) sh_.control_->set_job(pid);
        }
      }
      prev = std::move(next_read);
    }
    prev.reset();
    int st = 0;
    for (std::size_t i = 1; i < pids.size(); ++i) {
      int s = wait_status(pids[i]);
      if (i + 1 == pids.size()) st = s;
    }
    // The leader is collected last. Its pid is also the group's number that control_ sends signals
    // to, so wait_exit waits for its end, clear_job forgets the group, and only then does
    // wait_status release the pid for reuse.
    if (!pids.empty()) {
      (void)wait_exit(pids.front());
      if (jobs_ && !in_child_) sh_.control_->clear_job();
      int s = wait_status(pids.front());
      if (pids.size() == 1) st = s;
    }
    if (failed_last) st = failed_last;
    exempt_ = n.bang;
    return n.bang ? st == 0 : st;
  }

  // One part of a pipeline, started without waiting for it: a program is spawned, anything else
  // runs in a copy of the shell.
  pid_t start(const Node& n, Ctx& c, pid_t group) {
    if (n.kind == Node::Kind::Simple && !n.words.empty()) {
      // Expanded here, in the shell, because the words tell whether this is a program to spawn or
      // something that needs a copy of the shell.
      auto words = expand_words(c, n.words);
      if (flow_ == Flow::Abort) {
        // The failure concerns this part alone. The other parts of the pipeline still run, as they
        // would if it had failed in a process of its own.
        flow_ = Flow::Normal;
        return -1;
      }
      if (!words.empty() && !find_builtin(words[0]) && !sh_.functions_.contains(words[0])) {
        std::vector<std::pair<std::string, std::string>> assigns;
        for (const auto& a : n.assigns) {
          auto eq = assignment_name(a);
          assigns.emplace_back(a.substr(0, eq), expand_assign_value(c, std::string_view(a).substr(eq + 1)));
        }
        if (auto e = gate_now(c, assigns, words, start_piped_)) {
          refused_ = std::move(*e);
          flow_ = Flow::Abort;
          return -1;
        }
        Owned own;
        Ctx cc = c;
        if (!redirect(cc, n.redirs, own)) {
          if (flow_ == Flow::Abort) flow_ = Flow::Normal;
          last_spawn_error_ = 2;
          return -1;
        }
        trace(cc, assigns, words);
        return spawn(cc, assigns, words, group);
      }
      // The expanded words are handed over by value, so the copy does not expand them again and
      // run their substitutions twice.
      return fork_child(c, group, [&, words](Ctx& cc) { return run_simple_words(n, cc, words); });
    }
    return fork_child(c, group, [&](Ctx& cc) { return run_node(n, cc); });
  }

  void trace(const Ctx& c, const std::vector<std::pair<std::string, std::string>>& assigns,
             const std::vector<std::string>& words) {
    // Written to the command's own stderr after redirection. Values of assignments are quoted, the
    // words are not.
    if (!sh_.opt_x_) return;
    std::string line = "+";
    for (const auto& [k, v] : assigns) line += " " + k + "=" + quote_word(v);
    for (const auto& w : words) line += " " + w;
    say(c, line);
  }

  // Starts a program; -1 after saying why it could not.
  pid_t spawn(const Ctx& c, const std::vector<std::pair<std::string, std::string>>& assigns,
              const std::vector<std::string>& words, pid_t group) {
    // The program gets the shell's folder and the exported variables, since the process itself may
    // stand elsewhere and hold others.
    ChildSpec spec;
    spec.program = words[0];
    spec.args.assign(words.begin() + 1, words.end());
    spec.cwd = sh_.cwd_;
    spec.env = child_env(assigns);
    spec.group = group;
    for (int i = 0; i < kFds; ++i) spec.fds[i] = c.fd[i];
    pipe_dirty_ = true;
    auto pid = spawn_child(spec);
    if (pid) return *pid;
    int e = pid.error();
    if (e == ENOEXEC) {
      // A script without a #! line is read by the system's shell, as every shell does.
      ChildSpec sh = spec;
      sh.program = "/bin/sh";
      // `./s a` becomes `/bin/sh ./s a`: the script's path goes in front of its arguments. If that
      // fails too, the first error is the one reported.
      sh.args.insert(sh.args.begin(), words[0]);
      if (auto p = spawn_child(sh)) return *p;
    }
    if (e == ENOENT)
      say(c, words[0].find('/') == std::string::npos ? words[0] + ": command not found"
                                                      : words[0] + ": not found");
    else
      say(c, words[0] + ": " + (e == EACCES ? "Permission denied" : std::strerror(e)));
    // 127 means the program was not found, 126 that it was found but could not be run. Callers
    // read it after a -1.
    last_spawn_error_ = e == ENOENT ? 127 : 126;
    return -1;
  }
  int last_spawn_error_ = 0;
  // Raised by b_exec when it has redirections and no program, and taken down by run_simple_words
  // right after the built-in returns.
  bool exec_kept_ = false;
  // Descriptors opened by `exec 3>file`. They outlive the command and close with this Interp.
  std::vector<balgin_sys::Fd> kept_fds_;

  int run_simple(const Node& n, Ctx& c) {
    // Reset so that a command without a substitution does not pick up the status of an earlier
    // one.
    last_subst_status_ = 0;
    auto words = expand_words(c, n.words);
    if (flow_ == Flow::Abort) return 2;
    return run_simple_words(n, c, words);
  }

  // Takes the words already expanded, because start needed them before it forked. Assignments are
  // still raw here and are expanded now.
  int run_simple_words(const Node& n, Ctx& c, std::vector<std::string> words) {
    std::vector<std::pair<std::string, std::string>> assigns;
    for (const auto& a : n.assigns) {
      auto eq = assignment_name(a);
      assigns.emplace_back(a.substr(0, eq), expand_assign_value(c, std::string_view(a).substr(eq + 1)));
      if (flow_ == Flow::Abort) return 2;
      // Alone on a line, each assignment is made before the next is expanded: `a=1 b=$a`.
      if (words.empty() && !set_var(c, assigns.back().first, assigns.back().second))
        return abort(c, "");
    }
    // Stands after expansion and before the redirections, so the command is judged with its final
    // words and a refused one has not created or emptied a file.
    if (auto e = gate_now(c, assigns, words)) {
      refused_ = std::move(*e);
      flow_ = Flow::Abort;
      return 2;
    }
    if (words.empty()) {
      Owned own;
      Ctx cc = c;
      trace(cc, assigns, words);
      for (const auto& [k, v] : assigns)
        if (!set_var(c, k, v)) return abort(c, "");
      if (!redirect(cc, n.redirs, own)) return 2;
      // Assignments alone succeed unless a substitution in them failed, and `> file` alone creates
      // the file and gives 0.
      return last_subst_status_;
    }
    Owned own;
    Ctx cc = c;
    if (!redirect(cc, n.redirs, own)) return 2;
    trace(cc, assigns, words);
    // The order decides who wins: special built-ins, then functions, then the other built-ins,
    // then programs. A function may replace `echo`, but not `export`.
    const BuiltinEntry* b = find_builtin(words[0]);
    if (b && b->special) {
      for (const auto& [k, v] : assigns)
        if (!set_var(c, k, v)) return abort(c, "");
      int st = b->run(*this, cc, words);
      // The changed table is copied to the caller's, and the open descriptors move to kept_fds_.
      // Left in own they would close on return, and the table would name closed descriptors.
      if (exec_kept_) {
        exec_kept_ = false;
        c.fd = cc.fd;
        for (auto& f : own.fds) kept_fds_.push_back(std::move(f));
      }
      return st;
    }
    if (auto f = sh_.functions_.find(words[0]); f != sh_.functions_.end())
      return call_function(f->second, cc, words, assigns);
    if (b) {
      // Assignments before a regular built-in last only while it runs.
      auto saved = save_vars(assigns);
      for (const auto& [k, v] : assigns) set_var(c, k, v);
      int st = b->run(*this, cc, words);
      restore_vars(saved);
      // A regular built-in's error (read with no name, a bad option) fails that command only;
      // the script goes on, as it would after a program's failure.
      if (flow_ == Flow::Abort && !refused_) {
        flow_ = Flow::Normal;
        st = set_status(2);
      }
      return st;
    }
    return run_program(cc, assigns, words);
  }

  using Saved = std::vector<std::pair<std::string, std::optional<detail::ShellState::Var>>>;
  // Stores each variable whole, with its flags, or an empty optional if it was unset, so restoring
  // brings back the exported state as well.
  Saved save_vars(const std::vector<std::pair<std::string, std::string>>& assigns) {
    Saved s;
    for (const auto& [k, v] : assigns) {
      auto it = sh_.vars_.find(k);
      s.emplace_back(k, it == sh_.vars_.end() ? std::nullopt : std::optional(it->second));
    }
    return s;
  }
  void restore_vars(Saved& s) {
    // Goes backwards so that, for a name saved twice, the oldest value is written last and wins.
    // Two `local x` in one function would otherwise leave the first one's value behind.
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
      if (it->second)
        sh_.vars_[it->first] = *it->second;
      else
        sh_.vars_.erase(it->first);
    }
  }

  int run_program(Ctx& c, const std::vector<std::pair<std::string, std::string>>& assigns,
                  const std::vector<std::string>& words) {
    // A program in the foreground gets its own process group at the prompt, so an interrupt can be
    // sent to it alone. Inside a copy of the shell it stays in the group of that copy.
    pid_t group = jobs_ && !in_child_ ? 0 : -1;
    pid_t pid = spawn(c, assigns, words, group);
    if (pid < 0) return last_spawn_error_ ? last_spawn_error_ : 127;
    if (group == 0) sh_.control_->set_job(pid);
    (void)wait_exit(pid);
    if (group == 0) sh_.control_->clear_job();
    int sig = 0;
    int st = wait_status(pid, &sig);
    report_signal(c, sig);
    return st;
  }

  // As a shell says when a program it waited for was killed: "Terminated", "Killed". An
  // interrupt and a closed pipe go unsaid.
  void report_signal(const Ctx& c, int sig) {
    if (sig == 0 || sig == SIGINT || sig == SIGPIPE) return;
    if (const char* what = ::strsignal(sig)) say(c, what);
  }

  int call_function(const NodePtr& body, Ctx& c, const std::vector<std::string>& words,
                    const std::vector<std::pair<std::string, std::string>>& assigns) {
    if (call_depth_ >= kMaxCallDepth)
      return abort(c, words[0] + ": function calls nested too deeply (more than " +
                          std::to_string(kMaxCallDepth) + ")");
    auto saved_vars = save_vars(assigns);
    for (const auto& [k, v] : assigns) set_var(c, k, v);
    std::vector<std::string> saved(words.begin() + 1, words.end());
    // After the swap saved holds the caller's parameters; the same swap further down returns them.
    std::swap(saved, sh_.positional_);
    ++call_depth_;
    locals_.emplace_back();
    // A loop around the call is not the function's: break and continue inside it see none.
    int loops = std::exchange(loop_depth_, 0);
    int st = run(body, c);
    loop_depth_ = loops;
    // `return` has arrived and stops here. Exit and Abort pass through, since they end more than
    // the function.
    if (flow_ == Flow::Return) {
      flow_ = Flow::Normal;
      st = sh_.status_;
    }
    // Locals go back before the assignments made for the call. With `x=1 f` and a `local x` in f,
    // x becomes 1 first and then what it was before the call.
    restore_vars(locals_.back());
    locals_.pop_back();
    --call_depth_;
    std::swap(saved, sh_.positional_);
    restore_vars(saved_vars);
    return st;
  }

  int run_text(Ctx& c, std::string_view text) {
    // The whole text is parsed before any of it runs, so a syntax error at its end keeps its start
    // from running too.
    auto tree = parse_program(text, true);
    if (!tree) return abort(c, tree.error().message);
    if (call_depth_ >= kMaxCallDepth) return abort(c, "eval nested too deeply");
    ++call_depth_;
    int st = *tree ? run(*tree, c) : 0;
    --call_depth_;
    return *tree ? st : 0;
  }
};

namespace {

// --- built-ins ---------------------------------------------------------------------------

int b_true(Interp&, Ctx&, std::vector<std::string>&) { return 0; }
int b_false(Interp&, Ctx&, std::vector<std::string>&) { return 1; }

int b_echo(Interp& in, Ctx& c, std::vector<std::string>& a) {
  std::size_t i = 1;
  bool newline = true;
  // Just the exact word `-n` in first place is an option; anything else is printed.
  if (a.size() > 1 && a[1] == "-n") {
    newline = false;
    i = 2;
  }
  std::string o;
  for (; i < a.size(); ++i) {
    // The first word printed has index 1, or 2 after `-n`, and a space goes before each one after
    // it.
    if (i > (newline ? 1u : 2u)) o += ' ';
    const std::string& w = a[i];
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (w[k] != '\\' || k + 1 >= w.size()) {
        o += w[k];
        continue;
      }
      char e = w[++k];
      switch (e) {
        case 'a': o += '\a'; break;
        case 'b': o += '\b'; break;
        // `\c` ends the output at once: what was gathered is printed, without the later words and
        // without a newline.
        case 'c': in.out(c, o); return 0;
        case 'e': o += '\033'; break;
        case 'f': o += '\f'; break;
        case 'n': o += '\n'; break;
        case 'r': o += '\r'; break;
        case 't': o += '\t'; break;
        case 'v': o += '\v'; break;
        case '\\': o += '\\'; break;
        case '0': {
          int v = 0;
          // Up to three octal digits after the 0: `\0101` is 1 * 64 + 0 * 8 + 1 = 65, the letter
          // A.
          for (int d = 0; d < 3 && k + 1 < w.size() && w[k + 1] >= '0' && w[k + 1] <= '7'; ++d)
            v = v * 8 + (w[++k] - '0');
          o += static_cast<char>(v);
          break;
        }
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          // Without the leading 0 the digit starts the (up to three digit) octal number.
          int v = e - '0';
          // Here the first digit is already in v, so two more may follow: `\1012` is the letter A
          // and then a plain 2.
          for (int d = 0; d < 2 && k + 1 < w.size() && w[k + 1] >= '0' && w[k + 1] <= '7'; ++d)
            v = v * 8 + (w[++k] - '0');
          o += static_cast<char>(v);
          break;
        }
        // An unknown escape keeps its backslash, so `\x41` and `\8` are printed as they stand.
        default:
          o += '\\';
          o += e;
      }
    }
  }
  if (newline) o += '\n';
  if (c.fd[1] < 0) {
    in.say(c, "echo: I/O error");
    return 1;
  }
  return in.emit(c.fd[1], o) ? 0 : 1;
}

int b_pwd(Interp& in, Ctx& c, std::vector<std::string>& a) {
  // -P: the folder with its links resolved; the last of -L and -P counts.
  bool physical = false;
  for (std::size_t i = 1; i < a.size() && a[i].size() > 1 && a[i][0] == '-'; ++i)
    for (char f : a[i].substr(1)) physical = f == 'P' ? true : f == 'L' ? false : physical;
  if (physical) {
    // If the folder no longer resolves, for instance because it was removed, the name the shell
    // remembers is printed instead.
    if (char* real = ::realpath(in.sh_.cwd_.c_str(), nullptr)) {
      std::string r = real;
      std::free(real);
      in.out(c, r + "\n");
      return 0;
    }
  }
  in.out(c, in.sh_.cwd_ + "\n");
  return 0;
}

int b_cd(Interp& in, Ctx& c, std::vector<std::string>& a) {
  std::size_t i = 1;
  while (i < a.size() && (a[i] == "-L" || a[i] == "-P")) ++i;
  if (i < a.size() && a[i] == "--") ++i;
  std::string target;
  bool print = false;
  if (i >= a.size()) {
    auto home = in.get("HOME");
    // Without a home folder to go to, `cd` stays where it is and reports success.
    if (!home || home->empty()) return 0;
    target = *home;
  } else if (a[i] == "-") {
    // With no previous folder, `cd -` stays where it is, and says so.
    target = in.get("OLDPWD").value_or(in.sh_.cwd_);
    print = true;
  } else {
    target = a[i];
  }
  std::string dir = normalize(absolute(in.sh_.cwd_, target));
  // Being a folder is not enough: without the right to search it, no file below could be reached.
  // Nothing has been changed yet at this point.
  if (!is_directory(dir) || ::access(dir.c_str(), X_OK) != 0) {
    in.say(c, "cd: can't cd to " + target);
    return 2;
  }
  std::string old = in.sh_.cwd_;
  // Only the shell's notion of its folder moves, and programs are started with it as theirs. The
  // process itself stays, so code that opens files has to join names with cwd_.
  in.sh_.cwd_ = dir;
  in.set_var(c, "OLDPWD", old);
  in.set_var(c, "PWD", dir);
  if (print) in.out(c, dir + "\n");
  return 0;
}

int b_exit(Interp& in, Ctx& c, std::vector<std::string>& a) {
  int st = in.sh_.status_;
  if (a.size() > 1) {
    auto v = parse_number(a[1]);
    if (!v || *v < 0) return in.abort(c, "exit: Illegal number: " + a[1]);
    // A process can report just one byte, so `exit 256` ends with 0.
    st = static_cast<int>(*v & 0xff);
  }
  in.sh_.status_ = st;
  in.flow_ = Flow::Exit;
  // Tells the caller of run_or_plan that the shell itself is over. An `exit` in a subshell ends
  // that subshell alone.
  if (!in.in_child_) in.sh_.exited_ = true;
  return st;
}

// 'text' with each ' written as '"'"', the form set and export -p print values in.
std::string single_quoted(const std::string& v) {
  std::string q = "'";
  for (char ch : v) q += ch == '\'' ? std::string("'\"'\"'") : std::string(1, ch);
  return q + "'";
}

int b_export(Interp& in, Ctx& c, std::vector<std::string>& a) {
  // `export` and `readonly` share this function and differ in the flag they list and set.
  bool readonly = a[0] == "readonly";
  if (a.size() == 1 || (a.size() == 2 && a[1] == "-p")) {
    for (const auto& [k, v] : in.sh_.vars_)
      if (readonly ? v.readonly : v.exported)
        in.out(c, std::string(readonly ? "readonly " : "export ") + k + "=" + single_quoted(v.value) + "\n");
    return 0;
  }
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "-p" || a[i] == "--") continue;
    auto eq = a[i].find('=');
    std::string name = a[i].substr(0, eq);
    if (!is_name(name)) return in.abort(c, a[0] + ": " + a[i] + ": bad variable name");
    // The value is stored before the flag is set; the other way round `readonly r=1` would be
    // refused by its own flag.
    if (eq != std::string::npos && !in.set_var(c, name, a[i].substr(eq + 1))) return in.abort(c, "");
    auto& v = in.sh_.vars_[name];
    (readonly ? v.readonly : v.exported) = true;
  }
  return 0;
}

int b_unset(Interp& in, Ctx& c, std::vector<std::string>& a) {
  bool functions = false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "-f") {
      // Holds for the names after it, so `unset a -f b` removes the variable a and the function b.
      functions = true;
      continue;
    }
    if (a[i] == "-v") continue;
    if (functions) {
      in.sh_.functions_.erase(a[i]);
      continue;
    }
    auto it = in.sh_.vars_.find(a[i]);
    if (it != in.sh_.vars_.end()) {
      // Ends a script, since `unset` is a special built-in. A name that is not set at all is no
      // error.
      if (it->second.readonly) {
        return in.abort(c, "unset: " + a[i] + ": is read only");
      }
      in.sh_.vars_.erase(it);
    }
  }
  return 0;
}

int b_set(Interp& in, Ctx& c, std::vector<std::string>& a) {
  if (a.size() == 1) {
    for (const auto& [k, v] : in.sh_.vars_) in.out(c, k + "=" + single_quoted(v.value) + "\n");
    return 0;
  }
  std::size_t i = 1;
  for (; i < a.size(); ++i) {
    const std::string& w = a[i];
    if (w == "--") {
      // What follows `--` replaces the parameters even if it is nothing, so `set --` clears them.
      ++i;
      in.sh_.positional_.assign(a.begin() + static_cast<long>(i), a.end());
      return 0;
    }
    if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) break;
    bool on = w[0] == '-';
    if (w == "-o" || w == "+o") {
      if (i + 1 >= a.size()) return 0;
      const std::string& o = a[++i];
      if (o == "errexit") in.sh_.opt_e_ = on;
      else if (o == "nounset") in.sh_.opt_u_ = on;
      else if (o == "xtrace") in.sh_.opt_x_ = on;
      else if (o == "noglob") in.noglob_ = on;
      else if (o == "noclobber") in.noclobber_ = on;
      continue;
    }
    for (std::size_t k = 1; k < w.size(); ++k) {
      switch (w[k]) {
        case 'e': in.sh_.opt_e_ = on; break;
        case 'u': in.sh_.opt_u_ = on; break;
        case 'x': in.sh_.opt_x_ = on; break;
        case 'f': in.noglob_ = on; break;
        case 'C': in.noclobber_ = on; break;
        // Accepted without effect, so that scripts which set them go on.
        case 'a': case 'v': case 'n': case 'm': case 'b': break;
        default:
          return in.abort(c, std::string("set: Illegal option ") + w[0] + w[k]);
      }
    }
  }
  // Parameters are replaced only if words are left, so `set -e` does not touch them.
  if (i < a.size()) in.sh_.positional_.assign(a.begin() + static_cast<long>(i), a.end());
  return 0;
}

int b_shift(Interp& in, Ctx& c, std::vector<std::string>& a) {
  long long n = 1;
  if (a.size() > 1) {
    auto v = parse_number(a[1]);
    if (!v || *v < 0) return in.abort(c, "shift: Illegal number: " + a[1]);
    n = *v;
  }
  auto& p = in.sh_.positional_;
  // Tested before erasing, since an iterator moved past the end would be undefined. Shifting by
  // exactly the number of parameters is allowed and leaves none.
  if (static_cast<std::size_t>(n) > p.size())
    return in.abort(c, "shift: can't shift that many");
  p.erase(p.begin(), p.begin() + n);
  return 0;
}

int b_return(Interp& in, Ctx& c, std::vector<std::string>& a) {
  int st = in.sh_.status_;
  if (a.size() > 1) {
    auto v = parse_number(a[1]);
    if (!v || *v < 0) return in.abort(c, "return: Illegal number: " + a[1]);
    // Kept whole, as $? shows it; only a process's own exit status is cut to a byte.
    st = static_cast<int>(std::min<long long>(*v, INT_MAX));
  }
  in.sh_.status_ = st;
  // call_function ends the unwinding this starts, and so does b_dot for a `return` in a file it
  // reads.
  in.flow_ = Flow::Return;
  return st;
}

int b_loop(Interp& in, Ctx& c, std::vector<std::string>& a) {
  long long n = 1;
  if (a.size() > 1) {
    auto v = parse_number(a[1]);
    if (!v || *v < 1) return in.abort(c, a[0] + ": Illegal number: " + a[1]);
    n = *v;
  }
  if (in.loop_depth_ == 0) return 0;
  in.flow_ = a[0] == "break" ? Flow::Break : Flow::Continue;
  // Limited to the loops there are, so `break 9` inside two loops leaves both and no count is left
  // over.
  in.flow_count_ = static_cast<int>(std::min<long long>(n, in.loop_depth_));
  return 0;
}

int b_local(Interp& in, Ctx& c, std::vector<std::string>& a) {
  if (in.locals_.empty()) return in.abort(c, "local: not in a function");
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto eq = a[i].find('=');
    std::string name = a[i].substr(0, eq);
    if (!is_name(name)) return in.abort(c, "local: " + a[i] + ": bad variable name");
    auto it = in.sh_.vars_.find(name);
    // The old state is saved before the new value is set, and call_function brings it back.
    // Without a `=` the variable keeps showing its outer value until the function assigns to it.
    in.locals_.back().emplace_back(name, it == in.sh_.vars_.end() ? std::nullopt
                                                                   : std::optional(it->second));
    if (eq != std::string::npos) in.set_var(c, name, a[i].substr(eq + 1));
  }
  return 0;
}

int b_eval(Interp& in, Ctx& c, std::vector<std::string>& a) {
  // The arguments were expanded once as words of `eval`; joined by spaces they are parsed as new
  // text, so quotes and expansions in them are read a second time.
  std::string text;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (i > 1) text += ' ';
    text += a[i];
  }
  in.sh_.status_ = 0;
  return in.run_text(c, text);
}

int b_dot(Interp& in, Ctx& c, std::vector<std::string>& a) {
  if (a.size() < 2) return 0;
  std::string path = a[1];
  // A name without a slash is searched for along PATH. The file has to be a regular one, but need
  // not be executable, since it is read and not started.
  if (path.find('/') == std::string::npos) {
    std::string p = in.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::stringstream ss(p);
    std::string dir;
    std::string found;
    while (std::getline(ss, dir, ':')) {
      // An empty part of PATH means the current folder.
      std::string cand = absolute(in.sh_.cwd_, (dir.empty() ? "." : dir) + "/" + path);
      struct stat st;
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = cand;
        break;
      }
    }
    if (found.empty()) return in.abort(c, ".: " + path + ": not found");
    path = found;
  }
  std::ifstream f(absolute(in.sh_.cwd_, path), std::ios::binary);
  if (!f) return in.abort(c, ".: cannot open " + a[1] + ": No such file");
  std::stringstream text;
  text << f.rdbuf();
  // Words after the file are not its parameters: the script sees the shell's own.
  in.sh_.status_ = 0;
  int st = in.run_text(c, text.str());
  // `return` in the file ends just the file. `exit` and errors go on upwards.
  if (in.flow_ == Flow::Return) {
    in.flow_ = Flow::Normal;
    st = in.sh_.status_;
  }
  return st;
}

int b_exec(Interp& in, Ctx& c, std::vector<std::string>& a) {
  if (a.size() == 1) {
    // The redirections stay for the rest of the shell: the descriptors are its own now.
    in.exec_kept_ = true;
    return 0;
  }
  std::vector<std::string> words(a.begin() + 1, a.end());
  // The program is started as a child and waited for, and then the shell ends with its status;
  // this process is not replaced.
  int st = in.run_program(c, {}, words);
  in.sh_.status_ = st;
  in.flow_ = Flow::Exit;
  if (!in.in_child_) in.sh_.exited_ = true;
  return st;
}

// Where a name would be found: a built-in, a function, a file along PATH.
std::optional<std::string> lookup_path(Interp& in, const std::string& name) {
  if (name.find('/') != std::string::npos) {
    std::string p = absolute(in.sh_.cwd_, name);
    if (::access(p.c_str(), X_OK) == 0 && !is_directory(p)) return name;
    return std::nullopt;
  }
  std::string path = in.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (true) {
    auto end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The name returned is built from PATH as written, and may be relative. The tests use the full
    // path, because the process may stand in another folder.
    std::string cand = (dir.empty() ? "." : dir) + "/" + name;
    std::string full = absolute(in.sh_.cwd_, cand);
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return cand;
    // The test comes after the part was tried, so that an empty part at the end of PATH is tried
    // too.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

bool keyword(std::string_view w) {
  static const std::set<std::string_view> k = {"if", "then", "else", "elif", "fi", "do",
                                               "done", "case", "esac", "while", "until", "for",
                                               "{", "}", "!", "in"};
  return k.contains(w);
}

int b_type(Interp& in, Ctx& c, std::vector<std::string>& a) {
  int st = 0;
  for (std::size_t i = 1; i < a.size(); ++i) {
    const std::string& n = a[i];
    if (keyword(n)) {
      in.out(c, n + " is a shell keyword\n");
    } else if (in.sh_.functions_.contains(n)) {
      in.out(c, n + " is a shell function\n");
    } else if (auto* b = find_builtin(n)) {
      in.out(c, n + (b->special ? " is a special shell builtin\n" : " is a shell builtin\n"));
    } else if (auto p = lookup_path(in, n)) {
      in.out(c, n + " is " + *p + "\n");
    } else if (n.find('/') != std::string::npos &&
               ::access(absolute(in.sh_.cwd_, n).c_str(), F_OK) == 0) {
      // A path is not searched for: it is what would run.
      in.out(c, n + " is " + n + "\n");
    } else {
      in.out(c, n + ": not found\n");
      // One missing name makes the whole command fail, though the others are still described.
      st = 127;
    }
  }
  return st;
}

int b_command(Interp& in, Ctx& c, std::vector<std::string>& a) {
  std::size_t i = 1;
  bool v = false, V = false;
  while (i < a.size() && a[i].size() > 1 && a[i][0] == '-') {
    if (a[i] == "--") {
      ++i;
      break;
    }
    for (char f : a[i].substr(1)) {
      if (f == 'v') v = true;
      if (f == 'V') V = true;
    }
    ++i;
  }
  if (i >= a.size()) return 0;
  if (v || V) {
    int st = 0;
    for (; i < a.size(); ++i) {
      const std::string& n = a[i];
      if (V) {
        std::vector<std::string> t{"type", n};
        st = b_type(in, c, t);
        continue;
      }
      if (keyword(n) || find_builtin(n) || in.sh_.functions_.contains(n)) {
        in.out(c, n + "\n");
      } else if (auto p = lookup_path(in, n)) {
        // A relative result is made absolute here, unlike in `type`, which prints it as found.
        in.out(c, (p->front() == '/' ? *p : absolute(in.sh_.cwd_, *p)) + "\n");
      } else {
        st = 127;
      }
    }
    return st;
  }
  std::vector<std::string> words(a.begin() + static_cast<long>(i), a.end());
  // Functions are passed over, so a function named `ls` can reach the program with `command ls`.
  if (auto* b = find_builtin(words[0])) return b->run(in, c, words);
  return in.run_program(c, {}, words);
}

int b_read(Interp& in, Ctx& c, std::vector<std::string>& a) {
  bool raw = false;
  std::size_t i = 1;
  std::string prompt;
  while (i < a.size() && a[i].size() > 1 && a[i][0] == '-') {
    if (a[i] == "--") {
      ++i;
      break;
    }
    if (a[i] == "-r") {
      raw = true;
    } else if (a[i] == "-p" && i + 1 < a.size()) {
      prompt = a[++i];
    } else {
      // The abort is softened by run_simple_words, as `read` is a regular built-in: the command
      // fails with 2 and the script goes on.
      return in.abort(c, "read: Illegal option " + a[i]);
    }
    ++i;
  }
  std::vector<std::string> names(a.begin() + static_cast<long>(i), a.end());
  if (names.empty()) return in.abort(c, "read: arg count");
  if (!prompt.empty()) in.say(c, prompt);
  // Byte by byte, so that what follows the line is left for the next reader.
  std::string line;
  std::string attr;  // 'q' for an escaped byte, which never splits
  bool got_newline = false;
  int fd = c.fd[0];
  while (fd >= 0) {
    char ch;
    ssize_t n = ::read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!raw && ch == '\\') {
      char next;
      ssize_t m;
      do {
        m = ::read(fd, &next, 1);
      } while (m < 0 && errno == EINTR);
      if (m <= 0) break;
      // An escaped newline joins the next line on: neither character is kept and the reading
      // continues.
      if (next == '\n') continue;
      line += next;
      attr += 'q';
      continue;
    }
    if (ch == '\n') {
      got_newline = true;
      break;
    }
    line += ch;
    attr += 'l';
  }
  const std::string sep = in.ifs();
  // Positions are tested and not characters, because the same byte may split in one place and be
  // escaped in another.
  auto is_ifs = [&](std::size_t k) { return attr[k] != 'q' && sep.find(line[k]) != std::string::npos; };
  auto is_ws = [&](std::size_t k) { return is_ifs(k) && (line[k] == ' ' || line[k] == '\t' || line[k] == '\n'); };
  std::size_t k = 0;
  while (k < line.size() && is_ws(k)) ++k;
  // Each name takes one field and the last takes what remains: `first second third` read into a
  // and b gives `first` and `second third`. Names without a field are set to empty.
  for (std::size_t ni = 0; ni < names.size(); ++ni) {
    std::string value;
    if (ni + 1 == names.size()) {
      // The last name takes the rest, less the blanks at its end.
      std::size_t end = line.size();
      while (end > k && is_ws(end - 1)) --end;
      value = line.substr(k, end - k);
      k = line.size();
    } else {
      while (k < line.size() && !is_ifs(k)) value += line[k++];
      // One separator: blanks around at most one other IFS byte.
      while (k < line.size() && is_ws(k)) ++k;
      if (k < line.size() && is_ifs(k) && !is_ws(k)) {
        ++k;
        while (k < line.size() && is_ws(k)) ++k;
      }
    }
    if (!is_name(names[ni])) return in.abort(c, "read: " + names[ni] + ": bad variable name");
    if (!in.set_var(c, names[ni], value)) return 2;
  }
  // The end of the input without a newline gives 1, though the variables have been set. This is
  // what ends a `while read` loop.
  return got_newline ? 0 : 1;
}

int b_wait(Interp& in, Ctx& c, std::vector<std::string>& a) {
  auto& bg = in.sh_.background_;
  int st = 0;
  if (a.size() == 1) {
    // Waits for all jobs of this shell and reports 0, whatever they returned.
    for (pid_t p : bg) st = Interp::wait_status(p);
    bg.clear();
    return 0;
  }
  for (std::size_t i = 1; i < a.size(); ++i) {
    const bool digits = !a[i].empty() && std::all_of(a[i].begin(), a[i].end(), [](char d) {
      return d >= '0' && d <= '9';
    });
    if (!digits && !a[i].starts_with('%')) return in.abort(c, "wait: Illegal number: " + a[i]);
    pid_t p = static_cast<pid_t>(std::atoi(a[i].c_str()));
    auto it = std::find(bg.begin(), bg.end(), p);
    // A pid that is not one of this shell's jobs gives 127 without a wait, which could otherwise
    // collect a child that belongs to someone else.
    if (it == bg.end()) {
      st = 127;
      continue;
    }
    bg.erase(it);
    st = Interp::wait_status(p);
  }
  return st;
}

int b_test(Interp& in, Ctx& c, std::vector<std::string>& a);

int b_trap(Interp& in, Ctx& c, std::vector<std::string>& a) {
  auto& traps = in.sh_.traps_;
  if (a.size() == 1) {
    for (const auto& [n, action] : traps)
      in.out(c, "trap -- " + single_quoted(action) + " " + signal_name(n) + "\n");
    return 0;
  }
  std::size_t i = 1;
  if (a[i] == "--") ++i;
  if (i >= a.size()) return 0;
  // A first operand that is a condition resets every one named.
  bool reset = a[i] == "-" || signal_number(a[i]).has_value();
  std::string action = reset ? "" : a[i];
  if (a[i] == "-" || !reset) ++i;
  int st = 0;
  for (; i < a.size(); ++i) {
    auto n = signal_number(a[i]);
    // The system does not let a process catch or ignore these two.
    if (!n || *n == SIGKILL || *n == SIGSTOP) {
      in.say(c, "trap: " + a[i] + ": bad trap");
      st = 1;
      continue;
    }
    if (reset)
      traps.erase(*n);
    else
      traps[*n] = action;
    // 0 is the shell's end and has no handler. In the window's shell the trap is just recorded, as
    // the signals are the host's.
    if (*n == 0 || !in.own_process_) continue;
    // The earlier handling is saved at the first trap for a signal and not again; a later save
    // would store note_signal, and run_script could not put the host's back.
    if (!in.saved_actions_.contains(*n)) {
      struct sigaction old {};
      ::sigaction(*n, nullptr, &old);
      // A signal ignored when the shell started stays ignored, whatever the script says.
      if (old.sa_handler == SIG_IGN) {
        traps.erase(*n);
        continue;
      }
      in.saved_actions_[*n] = old;
    }
    struct sigaction sa {};
    // An empty action means to ignore the signal, which programs started later inherit. Another
    // action installs the handler that merely takes note.
    sa.sa_handler = reset ? SIG_DFL : action.empty() ? SIG_IGN : note_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(*n, &sa, nullptr);
  }
  return st;
}

int b_umask(Interp& in, Ctx& c, std::vector<std::string>& a) {
  if (a.size() == 1) {
    // The mask can be read only by setting it, so it is set to 0 and put straight back.
    mode_t m = ::umask(0);
    ::umask(m);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m));
    in.out(c, std::string(buf) + "\n");
    return 0;
  }
  unsigned v = 0;
  // Reads octal: `077` is 7 * 8 + 7 = 63. The mask belongs to the whole process, and a bad digit
  // is reported before anything is changed.
  for (char d : a[1]) {
    if (d < '0' || d > '7') {
      in.say(c, "umask: Illegal number: " + a[1]);
      return 2;
    }
    v = v * 8 + static_cast<unsigned>(d - '0');
  }
  ::umask(static_cast<mode_t>(v & 0777));
  return 0;
}

int b_getopts(Interp& in, Ctx& c, std::vector<std::string>& a) {
  if (a.size() < 3) return in.abort(c, "getopts: usage: getopts optstring var [arg...]");
  const std::string& spec = a[1];
  const std::string& name = a[2];
  std::vector<std::string> args =
      a.size() > 3 ? std::vector<std::string>(a.begin() + 3, a.end()) : in.sh_.positional_;
  // OPTIND counts from 1, as the parameters do, and is read from the variable on each call, so a
  // script can start over by setting it.
  auto optind = parse_number(in.get("OPTIND").value_or("1")).value_or(1);
  if (optind < 1) optind = 1;
  // Where in a cluster such as -abc the next option is, kept beside OPTIND as the shell does.
  auto pos = parse_number(in.get("OPTPOS").value_or("1")).value_or(1);
  auto done = [&] {
    in.set_var(c, name, "?");
    in.sh_.vars_.erase("OPTARG");
    return 1;
  };
  if (static_cast<std::size_t>(optind) > args.size()) return done();
  const std::string& arg = args[optind - 1];
  // At the start of an argument it is decided whether options go on: `--` is stepped over and ends
  // them, while a lone `-` or a plain word ends them and stays.
  if (pos == 1) {
    if (arg == "--") {
      in.set_var(c, "OPTIND", std::to_string(optind + 1));
      return done();
    }
    if (arg.size() < 2 || arg[0] != '-') return done();
  }
  // With `ab:` and the arguments `-ab -b arg file`, the first call gives a and sets OPTPOS to 2.
  // The second gives b, finds its argument used up and takes the whole next one, `-b`, as the
  // value, so OPTIND becomes 3. The third meets `arg` and ends.
  char opt = arg[static_cast<std::size_t>(pos)];
  auto at = spec.find(opt);
  auto advance = [&](bool whole) {
    if (whole || static_cast<std::size_t>(pos) + 1 >= arg.size()) {
      in.set_var(c, "OPTIND", std::to_string(optind + 1));
      in.set_var(c, "OPTPOS", "1");
    } else {
      in.set_var(c, "OPTPOS", std::to_string(pos + 1));
    }
  };
  if (opt == ':' || at == std::string::npos) {
    // A colon at the start of spec asks for silence: no message is printed, and the letter is put
    // in OPTARG for the script to report.
    if (!spec.starts_with(':')) in.say(c, std::string("Illegal option -") + opt);
    in.set_var(c, name, "?");
    if (spec.starts_with(':')) in.set_var(c, "OPTARG", std::string(1, opt));
    advance(false);
    return 0;
  }
  if (at + 1 < spec.size() && spec[at + 1] == ':') {
    std::string value;
    if (static_cast<std::size_t>(pos) + 1 < arg.size()) {
      value = arg.substr(static_cast<std::size_t>(pos) + 1);
      in.set_var(c, "OPTIND", std::to_string(optind + 1));
    } else if (static_cast<std::size_t>(optind) < args.size()) {
      // optind counts from 1, so as an index it already names the argument after the current one.
      value = args[optind];
      in.set_var(c, "OPTIND", std::to_string(optind + 2));
    } else {
      if (!spec.starts_with(':')) in.say(c, std::string("No arg for -") + opt + " option");
      in.set_var(c, name, spec.starts_with(':') ? ":" : "?");
      if (spec.starts_with(':')) in.set_var(c, "OPTARG", std::string(1, opt));
      advance(true);
      return 0;
    }
    in.set_var(c, "OPTPOS", "1");
    in.set_var(c, "OPTARG", value);
    in.set_var(c, name, std::string(1, opt));
    return 0;
  }
  in.set_var(c, name, std::string(1, opt));
  in.sh_.vars_.erase("OPTARG");
  advance(false);
  return 0;
}

// The flag marks the special built-ins. Some functions serve several names and look at the first
// word to tell them apart, as b_loop, b_export and b_test do. find_builtin and builtin_names both
// read this table, so an entry here is all a new command needs.
const std::vector<BuiltinEntry> kBuiltins = {
    {":", b_true, true},        {".", b_dot, true},           {"[", b_test, false},
    {"break", b_loop, true},    {"cd", b_cd, false},          {"command", b_command, false},
    {"continue", b_loop, true}, {"echo", b_echo, false},      {"eval", b_eval, true},
    {"exec", b_exec, true},     {"exit", b_exit, true},       {"export", b_export, true},
    {"false", b_false, false},  {"local", b_local, true},     {"pwd", b_pwd, false},
    {"read", b_read, false},    {"readonly", b_export, true}, {"return", b_return, true},
    {"set", b_set, true},       {"shift", b_shift, true},     {"test", b_test, false},
    {"true", b_true, false},    {"type", b_type, false},      {"unset", b_unset, true},
    {"wait", b_wait, false},     {"trap", b_trap, true},       {"umask", b_umask, false},
    {"getopts", b_getopts, false},
};

const std::vector<BuiltinEntry>& builtin_table() { return kBuiltins; }

// test / [: the POSIX forms by the number of arguments.
struct Test {
  // Evaluates an expression over the words w, with i as the position of the next one to read.
  // Short forms are decided by their count in run; longer ones go through expr, which reads by
  // precedence.
  Interp& in;
  Ctx& c;
  std::vector<std::string> w;
  std::size_t i = 0;
  // Set on an error that has been reported. Evaluation goes on with a filler value, and run turns
  // the flag into status 2 at the end, apart from the true and false answers 0 and 1.
  bool bad = false;

  static bool unary_op(const std::string& s) {
    return s.size() == 2 && s[0] == '-' && std::strchr("bcdefghknprsStuwxzLO", s[1]);
  }
  static bool binary_op(const std::string& s) {
    return s == "=" || s == "!=" || s == "-eq" || s == "-ne" || s == "-lt" || s == "-le" ||
           s == "-gt" || s == "-ge" || s == "-nt" || s == "-ot" || s == "-ef" || s == "<" ||
           s == ">";
  }
  long long num(const std::string& s) {
    std::string t = s;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
    auto v = parse_number(t);
    if (!v) {
      in.say(c, "test: Illegal number: " + s);
      bad = true;
      return 0;
    }
    return *v;
  }
  bool unary(const std::string& op, const std::string& arg) {
    char f = op[1];
    if (f == 'n') return !arg.empty();
    if (f == 'z') return arg.empty();
    if (f == 't') {
      auto v = parse_number(arg);
      // Looks in the command's own table, so `[ -t 1 ]` with its output redirected asks about the
      // new target.
      return v && *v >= 0 && *v < kFds && c.fd[*v] >= 0 && ::isatty(c.fd[*v]);
    }
    std::string p = absolute(in.sh_.cwd_, arg);
    struct stat st;
    // Links are asked about with lstat, before stat below follows them to their target.
    if (f == 'L' || f == 'h') return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // An empty name has to be refused by itself, because joined to the folder it would name the
    // folder and exist.
    if (arg.empty() || ::stat(p.c_str(), &st) != 0) return false;
    switch (f) {
      case 'e': return true;
      case 'f': return S_ISREG(st.st_mode);
      case 'd': return S_ISDIR(st.st_mode);
      case 'b': return S_ISBLK(st.st_mode);
      case 'c': return S_ISCHR(st.st_mode);
      case 'p': return S_ISFIFO(st.st_mode);
      case 'S': return S_ISSOCK(st.st_mode);
      case 's': return st.st_size > 0;
      case 'r': return ::access(p.c_str(), R_OK) == 0;
      case 'w': return ::access(p.c_str(), W_OK) == 0;
      case 'x': return ::access(p.c_str(), X_OK) == 0;
      case 'u': return st.st_mode & S_ISUID;
      case 'g': return st.st_mode & S_ISGID;
      case 'k': return st.st_mode & S_ISVTX;
      case 'O': return st.st_uid == ::geteuid();
      case 'G': return st.st_gid == ::getegid();
      default: return false;
    }
  }
  bool binary(const std::string& l, const std::string& op, const std::string& r) {
    if (op == "=") return l == r;
    if (op == "!=") return l != r;
    if (op == "<") return l < r;
    if (op == ">") return l > r;
    if (op == "-nt" || op == "-ot" || op == "-ef") {
      struct stat a, b;
      bool ha = ::stat(absolute(in.sh_.cwd_, l).c_str(), &a) == 0;
      bool hb = ::stat(absolute(in.sh_.cwd_, r).c_str(), &b) == 0;
      if (op == "-ef") return ha && hb && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      // Times are compared in nanoseconds. A file that is missing counts as older than one that
      // exists, and two missing files are neither newer nor older.
      auto ta = ha ? a.st_mtim.tv_sec * 1000000000LL + a.st_mtim.tv_nsec : LLONG_MIN;
      auto tb = hb ? b.st_mtim.tv_sec * 1000000000LL + b.st_mtim.tv_nsec : LLONG_MIN;
      return op == "-nt" ? (ha && (!hb || ta > tb)) : (hb && (!ha || ta < tb));
    }
    long long x = num(l), y = num(r);
    if (op == "-eq") return x == y;
    if (op == "-ne") return x != y;
    if (op == "-lt") return x < y;
    if (op == "-le") return x <= y;
    if (op == "-gt") return x > y;
    // The operators above are ruled out, and binary_op admits no other, so this is `-ge`.
    return x >= y;
  }
  // expr: or; or: and (-o and)*; and: not (-a not)*; not: ! not | primary
  bool expr() {
    bool v = and_();
    while (i < w.size() && w[i] == "-o") {
      ++i;
      // Both sides are read even if the first decides, since reading is what moves i past the
      // words.
      bool r = and_();
      v = v || r;
    }
    return v;
  }
  bool and_() {
    bool v = not_();
    while (i < w.size() && w[i] == "-a") {
      ++i;
      bool r = not_();
      v = v && r;
    }
    return v;
  }
  bool not_() {
    // A `!` that is the last word is not a negation but a plain, non-empty string.
    if (i < w.size() && w[i] == "!" && w.size() - i > 1) {
      ++i;
      return !not_();
    }
    return primary();
  }
  bool primary() {
    if (i >= w.size()) {
      bad = true;
      in.say(c, "test: argument expected");
      return false;
    }
    if (w[i] == "(" && w.size() - i >= 3) {
      ++i;
      bool v = expr();
      if (i >= w.size() || w[i] != ")") {
        bad = true;
        in.say(c, "test: closing paren expected");
        return false;
      }
      ++i;
      return v;
    }
    // The form with two operands is tried first, so `-f = -f` compares two strings and does not
    // look for a file named `=`.
    if (w.size() - i >= 3 && binary_op(w[i + 1])) {
      bool v = binary(w[i], w[i + 1], w[i + 2]);
      i += 3;
      return v;
    }
    if (unary_op(w[i]) && w.size() - i >= 2) {
      bool v = unary(w[i], w[i + 1]);
      i += 2;
      return v;
    }
    return !w[i++].empty();
  }
  int run() {
    const std::size_t n = w.size();
    bool v = false;
    // The number of words decides the meaning, so that operands which look like operators do no
    // damage: `[ -f ]` is true as a non-empty string, and `[ ! = x ]` compares `!` with x.
    if (n == 0) return 1;
    if (n == 1) return w[0].empty();
    if (n == 2) {
      if (w[0] == "!") return !w[1].empty();
      if (unary_op(w[0])) return unary(w[0], w[1]) ? 0 : 1;
    }
    if (n == 3 && binary_op(w[1])) {
      v = binary(w[0], w[1], w[2]);
      return bad ? 2 : v ? 0 : 1;
    }
    if (n == 3 && w[0] == "!") {
      Test t{in, c, {w[1], w[2]}};
      int r = t.run();
      // A failed inner test stays 2; the negation swaps 0 and 1 only.
      return r == 2 ? 2 : !r;
    }
    v = expr();
    // Words left over mean the expression ended early, as in `[ a b ]`, which is an error and not
    // false.
    if (!bad && i < w.size()) {
      in.say(c, "test: unexpected operator");
      return 2;
    }
    return bad ? 2 : v ? 0 : 1;
  }
};

int b_test(Interp& in, Ctx& c, std::vector<std::string>& a) {
  std::vector<std::string> w(a.begin() + 1, a.end());
  if (a[0] == "[") {
    // For `[` the closing bracket is an ordinary last argument that has to be there and is taken
    // off before the count matters.
    if (w.empty() || w.back() != "]") {
      in.say(c, "[: missing ]");
      return 2;
    }
    w.pop_back();
  }
  Test t{in, c, std::move(w)};
  return t.run();
}

}  // namespace

bool is_builtin(std::string_view name) { return find_builtin(name) != nullptr; }

const std::vector<std::string_view>& builtin_names() {
  // Built at the first call and kept. The views point at the literals in the table, so they stay
  // valid.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& b : builtin_table()) n.push_back(b.name);
    return n;
  }();
  return names;
}

Shell Shell::with_policy(balgin_core::Policy policy) {
  Shell sh(std::move(policy));
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // The environment is shown and passed on as text; entries that are not text are left out.
    if (eq == std::string_view::npos || eq == 0 || !balgin_sys::valid_utf8(entry)) continue;
    sh.s_.vars_.emplace(std::string(entry.substr(0, eq)),
                     detail::ShellState::Var{std::string(entry.substr(eq + 1)), true, false});
  }
  // Starts in the home folder if there is one, else where the process stands, else at the root, so
  // cwd_ is not left empty. getcwd allocates its result here, hence the free.
  if (auto home = sh.env_get("HOME"); home && is_directory(*home)) {
    sh.s_.cwd_ = *home;
  } else if (char* here = ::getcwd(nullptr, 0)) {
    sh.s_.cwd_ = here;
    std::free(here);
  } else {
    sh.s_.cwd_ = "/";
  }
  sh.s_.shell_pid_ = ::getpid();
  sh.s_.vars_["PPID"].value = std::to_string(::getppid());
  // IFS starts as space, tab and newline, whatever the environment held: it is not taken from
  // there, so a program cannot change how this shell splits words.
  sh.s_.vars_["IFS"] = detail::ShellState::Var{" \t\n", false, false};
  sh.set_cwd(sh.s_.cwd_);
  return sh;
}

void Shell::set_arguments(std::string arg0, std::vector<std::string> args) {
  s_.arg0_ = std::move(arg0);
  s_.positional_ = std::move(args);
}

// Answers for variables a program would receive; one that is set but not exported counts as
// absent.
std::optional<std::string> Shell::env_get(std::string_view name) const {
  auto it = s_.vars_.find(name);
  if (it == s_.vars_.end() || !it->second.exported) return std::nullopt;
  return it->second.value;
}

std::vector<std::pair<std::string, std::string>> Shell::env_pairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : s_.vars_)
    if (v.exported) out.emplace_back(k, v.value);
  return out;
}

}  // namespace balgin_shell

namespace balgin_shell {

namespace {

// A copy of the descriptor at 10 or above, so that a child's set-up never overwrites a source
// it still has to copy from.
balgin_sys::Fd high_copy(int fd) {
  // A closed descriptor gives an empty Fd, whose command then finds that stream closed.
  if (fd < 0) return balgin_sys::Fd();
  return balgin_sys::Fd(::fcntl(fd, F_DUPFD_CLOEXEC, kFds));
}

// A word that expands without running anything: no command substitution in it.
bool plain_word(std::string_view w) {
  // Only what single quotes leave alone is taken as it is: `sh -c '... $(x) ...'` is plain.
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '\\') {
      ++i;
    } else if (w[i] == '$' && i + 1 < w.size() && w[i + 1] == '\'') {
      auto end = dollar_single_end(w, i + 2);
      if (!end) return true;
      i = *end - 1;
    } else if (w[i] == '\'') {
      auto end = w.find('\'', i + 1);
      if (end == std::string_view::npos) return true;
      i = end;
    } else if (w[i] == '`'  || (w[i] == '$' && i + 1 < w.size() && w[i + 1] == '(')) {
      // `$((` counts here too, so a word with arithmetic takes the ordinary path in run_or_plan.
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::int32_t, ExecError> Shell::run_script(std::string_view text, Stdio stdio,
                                                         bool assistant) {
  // Works on copies at 10 or above. The caller's descriptors stay open and its own, and the copies
  // close on return.
  balgin_sys::Fd in = high_copy(stdio.in), out = high_copy(stdio.out), err = high_copy(stdio.err);
  Ctx c;
  c.fd = {in.get(), out.get(), err.get(), -1, -1, -1, -1, -1, -1, -1};
  Interp run(s_, assistant, false, false);
  run.own_process_ = true;
  auto syntax_error = [&](const SyntaxError& e) {
    if (err) (void)balgin_sys::write_all(err.get(), e.message + "\n");
    s_.status_ = 2;
  };
  if (assistant) {
    // The gate sees the whole script before any of it runs.
    auto tree = parse_program(text, true);
    if (!tree) {
      syntax_error(tree.error());
      return s_.status_;
    }
    if (auto g = run.gate_all(*tree, text); !g) return std::unexpected(g.error());
    // Starts once the whole script has passed; a command whose words came out otherwise may still
    // be refused on the way, which leaves refused_ set.
    run.run(*tree, c);
    if (run.refused_) return std::unexpected(*run.refused_);
  } else {
    // A line at a time: what comes before a syntax error runs, as a shell reading a script does.
    for (std::size_t pos = 0; pos < text.size() && run.flow_ == Flow::Normal;) {
      auto line = parse_line_at(text, pos);
      if (!line) {
        syntax_error(line.error());
        break;
      }
      // The position has to move forward, or the loop would read the same text for ever.
      if (line->second <= pos) break;
      pos = line->second;
      if (line->first) run.run(line->first, c);
    }
  }
  // A signal that came during the last command has had no later command to be noticed at, so its
  // trap runs here, before the one for the end.
  if (run.own_process_ && g_signalled) run.run_signal_traps(c);
  run.run_exit_trap(c);
  // Gives the host its handlers back as they were before the script's first trap for each signal.
  for (const auto& [sig, old] : run.saved_actions_) ::sigaction(sig, &old, nullptr);
  // Jobs still running are not waited for here, but someone has to collect them, or they would
  // stay as zombies.
  for (pid_t p : s_.background_) reap_later(p);
  s_.background_.clear();
  return s_.status_;
}

std::expected<RunOutcome, ExecError> Shell::run_or_plan(std::string_view line, bool assistant,
                                                        OutputSink& sink) {
  auto tree = parse_program(line, false);
  if (!tree) {
    // Wrong text fails as a command does; unfinished text is not over yet.
    if (!tree.error().incomplete) s_.status_ = 2;
    return std::unexpected(
        ExecError{ExecError::Parse{tree.error().message, tree.error().incomplete}});
  }
  Interp run(s_, assistant, true, true);
  // Judged before the choice below, so a program returned as a plan has passed the gate just like
  // one that runs here.
  if (auto g = run.gate_all(*tree, line); !g) return std::unexpected(g.error());
  if (!*tree) return Ran{s_.status_, s_.exited_};

  // A lone program with nothing to redirect runs on a terminal of its own.
  const Node& top = **tree;
  if (top.kids.size() == 1 && !top.async[0] && top.kids[0]->kind == Node::Kind::Simple) {
    const Node& cmd = *top.kids[0];
    // Expanding a word with a substitution would already run a command, so such lines are left to
    // the full path.
    const bool plain = std::all_of(cmd.words.begin(), cmd.words.end(), plain_word) &&
                       std::all_of(cmd.assigns.begin(), cmd.assigns.end(), plain_word);
    if (plain && !cmd.words.empty() && cmd.redirs.empty()) {
      Ctx quiet;
      // With its descriptors closed this trial expansion cannot print. If it fails or the command
      // is not a program, the full run below expands the words again and reports what there is to
      // report.
      quiet.fd = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
      auto words = run.expand_words(quiet, cmd.words);
      if (!words.empty() && !is_builtin(words[0]) && !s_.functions_.contains(words[0]) &&
          run.flow_ == Flow::Normal) {
        Plan plan{words[0], {words.begin() + 1, words.end()}, env_pairs(), s_.cwd_};
        for (const auto& a : cmd.assigns) {
          auto eq = assignment_name(a);
          plan.env.emplace_back(a.substr(0, eq),
                                run.expand_assign_value(quiet, std::string_view(a).substr(eq + 1)));
        }
        return plan;
      }
      run.flow_ = Flow::Normal;
    }
  }

  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(ExecError::io("pipe", pipe.error()));
  balgin_sys::Fd line_read = high_copy(pipe->read.get());
  balgin_sys::Fd line_write = high_copy(pipe->write.get());
  // The low copies must close. A writing end left open would keep the reader from ever seeing the
  // end of the output.
  pipe.value().read.reset();
  pipe.value().write.reset();
  auto nul = open_file("/dev/null", O_RDONLY);
  if (!nul) return std::unexpected(ExecError::io("/dev/null", nul.error()));
  balgin_sys::Fd nothing = high_copy(nul->get());
  // Written to once, when the line is over, so that the reader wakes from poll even if a
  // background program still holds the line's pipe.
  auto stop = make_pipe();
  if (!stop) return std::unexpected(ExecError::io("pipe", stop.error()));

  LineOutput output(sink);
  std::atomic<bool> cut{false};
  std::atomic<bool> busy{false};
  std::optional<ExecError> failed;
  // Both the reader thread and the shell's own output, through direct_, write to output and may
  // set failed. This lock covers both.
  std::mutex output_mutex;
  // A built-in writing to the line once it is cut gets EPIPE, not a signal that ends the host.
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  // Blocking SIGPIPE turns a write to a hung-up pipe into an EPIPE error in this thread.
  // fork_child undoes the block in its copies.
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  s_.control_->begin_line();
  std::thread reader([&] {
    char buf[65536];
    using Clock = std::chrono::steady_clock;
    // How far the ending has gone: 0 is running, 1 interrupted, 2 sent SIGTERM, 3 sent SIGKILL.
    int stage = 0;
    Clock::time_point deadline{};
    auto take = [&](std::size_t n) {
      std::lock_guard lock(output_mutex);
      // Another thread may have cut the line while this piece was being read. It is dropped, and
      // closing the end makes programs that go on printing fail.
      if (cut.load()) {
        line_read.reset();
        return;
      }
      if (auto w = output.write(std::string_view(buf, n)); !w) {
        failed = w.error();
        cut = true;
      }
      if (output.cut()) cut = true;
      // The line has printed all it may: its programs are hung up on, as a closed terminal does,
      // and what they print goes nowhere.
      if (cut.load()) {
        s_.control_->signal_job(SIGHUP);
        line_read.reset();
      }
    };
    while (true) {
      // poll passes over entries of -1, so a closed line or a missing wake descriptor needs no
      // case of its own.
      pollfd fds[3] = {{line_read ? line_read.get() : -1, POLLIN, 0},
                       {s_.control_->wake_fd(), POLLIN, 0},
                       {stop->read.get(), POLLIN, 0}};
      int timeout = -1;
      // With nothing to be woken by, the interrupt has to be looked for every 50 milliseconds.
      if (s_.control_->wake_fd() < 0) timeout = 50;
      if (stage == 1 || stage == 2) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      int r = ::poll(fds, 3, timeout);
      if (r < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) || (stage == 0 && s_.control_->interrupted())) {
        s_.control_->consume_wake();
        // The first interrupt starts the countdown; further ones are taken off the wake descriptor
        // and do not push the deadline back.
        if (stage == 0) {
          stage = 1;
          deadline = Clock::now() + LineControl::kGrace;
        }
      }
      if ((stage == 1 || stage == 2) && Clock::now() >= deadline) {
        // A program that outlives the interrupt is ended more firmly, step by step.
        s_.control_->signal_job(stage == 1 ? SIGTERM : SIGKILL);
        // A stopped process does not act on SIGTERM until it is continued.
        s_.control_->signal_job(SIGCONT);
        ++stage;
        deadline = Clock::now() + LineControl::kGrace;
      }
      if (line_read && (fds[0].revents & (POLLIN | POLLHUP))) {
        // Raised before the read takes bytes out of the pipe. sync_ would otherwise find the pipe
        // empty while a piece is still on its way to the sink.
        busy = true;
        ssize_t n = ::read(line_read.get(), buf, sizeof buf);
        if (n > 0) {
          take(static_cast<std::size_t>(n));
          busy = false;
          // Goes round again while there is output, so the pipe is read dry before the stop signal
          // is looked at.
          continue;
        }
        busy = false;
        if (n == 0) line_read.reset();
      }
      if (fds[2].revents & POLLIN) {
        if (!line_read) break;
        // The line is over: what its programs left in the pipe is still theirs to show, but a
        // program it left running in the background is not waited for.
        int fl = ::fcntl(line_read.get(), F_GETFL);
        ::fcntl(line_read.get(), F_SETFL, fl | O_NONBLOCK);
        // Reading without blocking takes what is there and stops at an empty pipe, even if a
        // background program keeps the other end open.
        while (true) {
          ssize_t n = ::read(line_read.get(), buf, sizeof buf);
          if (n <= 0) break;
          take(static_cast<std::size_t>(n));
        }
        break;
      }
    }
  });
  Ctx c;
  c.fd = {nothing.get(), line_write.get(), line_write.get(), -1, -1, -1, -1, -1, -1, -1};
  run.cut_ = &cut;
  // Not a copy: a copy would keep the pipe open for readers after the line is cut.
  const int watched = line_read.get();
  run.line_fd_ = line_write.get();
  run.direct_ = [&](std::string_view text) {
    // Returns false once the line is cut, and emit passes that on, so `echo` then reports a
    // failure.
    std::lock_guard lock(output_mutex);
    if (cut.load()) return false;
    if (auto w = output.write(text); !w) {
      failed = w.error();
      cut = true;
    }
    if (output.cut()) cut = true;
    if (cut.load()) s_.control_->signal_job(SIGHUP);
    return !cut.load();
  };
  run.sync_ = [&] {
    // The reader has taken all there is once the pipe is empty and it is not passing a piece on.
    for (int spins = 0; !cut.load() && !s_.control_->interrupted(); ++spins) {
      int queued = 0;
      if (::ioctl(watched, FIONREAD, &queued) < 0) break;
      if (queued == 0 && !busy.load()) break;
      // Turns over quickly at first, as the reader is usually done at once, and after a hundred
      // rounds sleeps briefly so a long wait does not keep a processor busy.
      if (spins > 100)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      else
        std::this_thread::yield();
    }
  };
  run.run(*tree, c);
  // The shell ends with this line: its trap for the end runs, printing with the line.
  if (s_.exited_) run.run_exit_trap(c);
  // Both callbacks refer to locals of this function and are no longer wanted once the reader is
  // told to stop.
  run.sync_ = nullptr;
  run.direct_ = nullptr;
  // Gives up the shell's own writing end first. If no program holds another, the reader comes to
  // the end of the output by itself.
  line_write.reset();
  c.fd = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  (void)balgin_sys::write_all(stop->write.get(), "x");
  // After this the reader no longer touches output, failed or cut, and they can be read without
  // the lock.
  reader.join();
  // A SIGPIPE that came while it was blocked is still pending and would be delivered to the host
  // when the old mask returns. A zero timeout takes it away without waiting.
  timespec zero{};
  while (::sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // As a shell reports a job that SIGINT ended, whatever its programs made of the signal.
  if (s_.control_->interrupted()) s_.status_ = 130;
  s_.control_->end_line();
  // Jobs started with `&` go on after the line; they are handed over to be collected when they
  // end.
  for (pid_t p : s_.background_) reap_later(p);
  s_.background_.clear();
  // Called in every case, before the errors are sorted out below: a refusal comes first, then a
  // sink that failed during the line, then a failure to finish.
  auto f = output.finish();
  if (run.refused_) return std::unexpected(*run.refused_);
  if (failed) return std::unexpected(*failed);
  if (!f) return std::unexpected(f.error());
  return Ran{s_.status_, s_.exited_};
}

}  // namespace balgin_shell
