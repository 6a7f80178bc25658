#include "desktop/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/audit.hpp"
#include "desktop/history.hpp"
#include "desktop/interactive.hpp"
#include "desktop/render.hpp"
#include "desktop/search.hpp"
#include "desktop/settings.hpp"
#include "desktop/state.hpp"
#include "desktop/url.hpp"
#include "nl/json.hpp"
#include "nl/resolve.hpp"
#include "nl/silence.hpp"
#include "shell/complete.hpp"
#include "sys/text.hpp"

namespace balgin_desktop {

namespace {

constexpr std::string_view kVersion = "0.1.0";

// ---- Arguments ---------------------------------------------------------------------------
//
// Every argument is taken and checked before a handler locks anything, so a bad call changes
// nothing and never waits behind a lock.

class Args {
 public:
  Args(std::string_view cmd, const Json& args) : cmd_(cmd), args_(args) {}

  std::expected<const Json*, std::string> get(std::string_view key) const {
    if (!args_.is_object())
      return std::unexpected(prefix() + "the arguments must be a JSON object");
    auto it = args_.find(key);
    if (it == args_.end())
      return std::unexpected(prefix() + "missing key \"" + std::string(key) + "\"");
    return &*it;
  }

  // A view into the arguments, which outlive the handler: a large paste is not copied.
  std::expected<std::string_view, std::string> string(std::string_view key) const {
    auto v = get(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(wrong(key, "a string"));
    return (*v)->get_ref<const std::string&>();
  }

  std::expected<std::uint64_t, std::string> unsigned_int(std::string_view key, std::uint64_t max,
                                                         std::string_view what) const {
    auto v = get(key);
    if (!v) return std::unexpected(v.error());
    const Json& j = **v;
    // A transport that builds its arguments in code may hold a non-negative count as signed.
    const bool whole =
        j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
    if (whole && j.get<std::uint64_t>() <= max) return j.get<std::uint64_t>();
    return std::unexpected(wrong(key, what));
  }

  std::expected<std::uint16_t, std::string> u16(std::string_view key) const {
    auto v =
        unsigned_int(key, std::numeric_limits<std::uint16_t>::max(), "an integer from 0 to 65535");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint16_t>(*v);
  }

  // "cols" and "rows" in the order the command takes them, each raised to 1 and held to the
  // emulator's largest, so a program's terminal is never given a size its screen is not. Beyond
  // that a size is a mistake, not a display, and would ask for gigabytes of cells.
  std::expected<std::pair<unsigned, unsigned>, std::string> sides(std::string_view first,
                                                                  std::string_view second) const {
    auto a = u16(first);
    if (!a) return std::unexpected(a.error());
    auto b = u16(second);
    if (!b) return std::unexpected(b.error());
    const auto held = [](std::string_view key, unsigned side) {
      using balgin_term::Term;
      return std::clamp(side, 1u, key == "cols" ? Term::kMaxCols : Term::kMaxRows);
    };
    return std::pair{held(first, *a), held(second, *b)};
  }

  std::expected<std::size_t, std::string> word(std::string_view key) const {
    static const std::string what =
        "an integer from 0 to " + std::to_string(std::numeric_limits<std::size_t>::max());
    auto v = unsigned_int(key, std::numeric_limits<std::size_t>::max(), what);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::size_t>(*v);
  }

  // An optional switch: false when the key (or the whole argument object) is left out.
  std::expected<bool, std::string> flag(std::string_view key) const {
    if (!args_.is_object()) return false;
    auto it = args_.find(key);
    if (it == args_.end()) return false;
    if (!it->is_boolean()) return std::unexpected(wrong(key, "true or false"));
    return it->get<bool>();
  }

  std::string wrong(std::string_view key, std::string_view what) const {
    return prefix() + "\"" + std::string(key) + "\" must be " + std::string(what);
  }

 private:
  std::string prefix() const { return "invalid arguments for command " + std::string(cmd_) + ": "; }

  std::string_view cmd_;
  const Json& args_;
};

// Answers exactly once: the handler answers itself (under a lock where a snapshot needs it)
// or returns the answer for the caller to send.
class Reply {
 public:
  explicit Reply(const Respond& respond) : respond_(respond) {}
  void operator()(Answer answer) {
    if (done_) return;
    done_ = true;
    respond_(std::move(answer));
  }
  bool done() const { return done_; }

 private:
  const Respond& respond_;
  bool done_ = false;
};

Answer ok(const Json& value) {
  return json_text(value);
}

Answer reject(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace

// ---- State -------------------------------------------------------------------------------

namespace {
class ChannelSink;
}  // namespace

struct Bridge::State {
  State(const std::filesystem::path& policy_path, BridgeOptions opts)
      : options(opts),
        shell(policy_path, load_policy(policy_path)),
        settings_path(balgin_desktop::settings_path(policy_path.parent_path())),
        scrollback_lines(load_settings(settings_path).settings.scrollback_lines),
        line_control(shell.shell.line_control()),
        policy_hash(audit_policy_hash(shell.shell.policy().to_json())) {
    if (options.audit_path) {
      auto log = AuditLog::open(*options.audit_path);
      if (log) {
        audit.emplace(std::move(*log));
      } else {
        std::fprintf(stderr, "balgin: the audit trail is off: %s\n", log.error().c_str());
      }
    }
  }

  BridgeOptions options;
  InteractiveState interactive;
  TermState term;
  ShellState shell;
  // settings.json beside the policy; the scrollback it asks for is given to every terminal
  // term_open makes.
  const std::filesystem::path settings_path;
  std::atomic<std::size_t> scrollback_lines;
  // The running shell's, kept here because the shell itself stays locked while a line runs;
  // taken again when a fresh shell replaces one that exited, under its own lock.
  std::mutex control_mutex;
  std::shared_ptr<balgin_shell::LineControl> line_control;
  std::shared_ptr<balgin_shell::LineControl> current_control() {
    std::lock_guard lock(control_mutex);
    return line_control;
  }

  // The assistant's audit trail. The policy hash and what was proposed for a request are
  // guarded by the shell mutex, like the policy they describe.
  std::optional<AuditLog> audit;
  std::string policy_hash;
  std::map<std::string, std::string> proposed;  // command -> the request it answered
  std::map<std::string, std::string> held;      // approval id -> command
  std::multiset<std::string> approved;          // commands granted and not yet started

  // The sink of the line running now, for an interrupt to wake.
  std::mutex running_mutex;
  ChannelSink* running_sink = nullptr;

  // Reader threads are joined only when the bridge goes; one that has ended is joined when the
  // next program starts.
  std::mutex readers_mutex;
  struct Reader {
    std::thread thread;
    std::shared_ptr<ProgramLink> link;
  };
  std::vector<Reader> readers;

  // Two workers, each running its commands one at a time in the order they came: the terminal
  // commands have their own, so the page can paint a line's output while the line runs.
  struct Job {
    std::string cmd;
    Json args;
    std::shared_ptr<Channel> channel;
    Respond respond;
  };
  struct Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool stopping = false;
    std::thread thread;
  };
  Worker commands;
  Worker terminal;
};

namespace {

using State = Bridge::State;

// ---- Shell commands ----------------------------------------------------------------------

// The current directory with a leading HOME (from the shell's own environment, a plain text
// prefix) shown as "~".
std::string prompt_of(const balgin_shell::Shell& shell) {
  std::string dir = balgin_sys::lossy_utf8(shell.cwd());
  if (auto home = shell.env_get("HOME"); home && !home->empty() && dir.starts_with(*home))
    dir = "~" + dir.substr(home->size());
  return dir + " % ";
}

Answer shell_prompt(State& s) {
  std::lock_guard lock(s.shell.mutex);
  return ok(prompt_of(s.shell.shell));
}

// A fresh shell once the last one ran `exit`: the process's environment and the home directory
// again, under the policy in force. Approvals granted to the ended shell do not carry over.
Answer shell_restart(State& s) {
  std::lock_guard lock(s.shell.mutex);
  if (!s.shell.shell.exited()) return reject("shell_restart: the shell has not exited");
  balgin_core::Policy policy = s.shell.shell.policy();
  s.shell.shell = balgin_shell::Shell::with_policy(std::move(policy));
  {
    // Ctrl+C stops the new shell's lines, as it did the first one's.
    std::lock_guard control(s.control_mutex);
    s.line_control = s.shell.shell.line_control();
  }
  return ok(prompt_of(s.shell.shell));
}

// ---- Audit trail ---------------------------------------------------------------------------

// Assistant traffic only; called with the shell mutex held. A failed write is reported and the
// command goes on: the trail must never stand between the user and the terminal.
void audit(State& s, std::string event, std::string command, std::string verdict,
           std::string reason, std::optional<int> exit_status = std::nullopt) {
  if (!s.audit) return;
  AuditEntry entry;
  entry.event = std::move(event);
  if (auto it = s.proposed.find(command); it != s.proposed.end()) entry.request = it->second;
  entry.command = std::move(command);
  entry.verdict = std::move(verdict);
  entry.reason = std::move(reason);
  entry.policy_hash = s.policy_hash;
  entry.exit_status = exit_status;
  if (auto written = s.audit->append(std::move(entry)); !written)
    std::fprintf(stderr, "balgin: cannot write the audit trail: %s\n", written.error().c_str());
}

// Passes everything on to the line's own sink. The line asks its sink what it is (streams())
// once the gate has let every command through, right before its first program starts; that, or
// failing it the first output, writes the trail's entry of what is about to run and why it was
// allowed. A line that hangs, outlives the host or takes it down is in the trail all the same.
class StartAudit final : public balgin_shell::OutputSink {
 public:
  StartAudit(balgin_shell::OutputSink& inner, std::function<void()> on_start)
      : inner_(inner), on_start_(std::move(on_start)) {}
  std::expected<void, std::string> write(std::string_view bytes) override {
    start();
    return inner_.write(bytes);
  }
  bool streams() const override {
    start();
    return inner_.streams();
  }
  // Once only; also for a line that never asked (the entry of its end must not come alone).
  void start() const {
    if (started_) return;
    started_ = true;
    on_start_();
  }
  bool started() const { return started_; }

 private:
  balgin_shell::OutputSink& inner_;
  std::function<void()> on_start_;
  mutable bool started_ = false;
};

// Why the gate let an assistant's line through; called as it starts, with the shell mutex held.
// A grant is for one command of the line (the one that was held), so the line holds it.
std::string why_allowed(State& s, const std::string& line) {
  for (auto it = s.approved.begin(); it != s.approved.end(); ++it) {
    if (line.find(*it) != std::string::npos) {
      s.approved.erase(it);
      return "approved by the user";
    }
  }
  return "allowed by the policy";
}

// ---- Streaming a line's output -------------------------------------------------------------
//
// A line's output goes out on its channel as it is printed, at most max_in_flight messages
// ahead of the page's delivery reports: while the page is behind, the sink does not return, so
// the line's programs wait on their pipes and the host holds no more than that. The wait ends
// when the page catches up, when it goes (the line then stops), or on an interrupt.

class ChannelSink final : public balgin_shell::OutputSink {
 public:
  ChannelSink(std::shared_ptr<Channel> channel, std::size_t max_in_flight,
              std::shared_ptr<balgin_shell::LineControl> control)
      : channel_(std::move(channel)), max_(max_in_flight), control_(std::move(control)) {
    channel_->listen({[this] { change([&] { delivered_ = std::min(delivered_ + 1, sent_); }); },
                      [this] { change([] {}); }});
  }
  ~ChannelSink() override { channel_->listen({}); }

  // An interrupt must not wait for a page that is behind.
  void wake() {
    change([] {});
  }

  std::expected<void, std::string> write(std::string_view bytes) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return sent_ - delivered_ < max_ || channel_->closed() || control_->interrupted();
      });
      ++sent_;
    }
    const Json message = {{"type", "output"}, {"data", balgin_sys::lossy_utf8(bytes)}};
    if (channel_->closed() || !channel_->send(json_text(message)))
      return std::unexpected(std::string("the page is gone"));
    return {};
  }
  bool streams() const override { return true; }

 private:
  template <class Change>
  void change(Change f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }

  std::shared_ptr<Channel> channel_;
  const std::size_t max_;
  std::shared_ptr<balgin_shell::LineControl> control_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t sent_ = 0;
  std::size_t delivered_ = 0;
};

Answer shell_run(State& s, const Args& args, std::shared_ptr<Channel> channel) {
  auto line = args.string("line");
  if (!line) return reject(line.error());
  auto origin = args.string("origin");
  if (!origin) return reject(origin.error());
  if (!channel && args.get("onOutput")) return reject(args.wrong("onOutput", "a channel"));
  const bool assistant = *origin == "assistant";

  Json result = Json::object();
  std::lock_guard lock(s.shell.mutex);
  balgin_shell::StringSink captured;
  std::optional<ChannelSink> streamed;
  if (channel) streamed.emplace(channel, s.options.max_in_flight, s.current_control());
  balgin_shell::OutputSink& sink = streamed ? static_cast<balgin_shell::OutputSink&>(*streamed)
                                            : static_cast<balgin_shell::OutputSink&>(captured);
  {
    std::lock_guard running(s.running_mutex);
    s.running_sink = streamed ? &*streamed : nullptr;
  }
  const std::string text(*line);
  std::optional<StartAudit> audited;
  if (assistant) {
    audited.emplace(sink, [&s, &text] { audit(s, "run", text, "allow", why_allowed(s, text)); });
  }
  auto outcome = s.shell.shell.run_or_plan(
      *line, assistant, audited ? static_cast<balgin_shell::OutputSink&>(*audited) : sink);
  {
    std::lock_guard running(s.running_mutex);
    s.running_sink = nullptr;
  }
  result["output"] = "";
  result["prompt"] = prompt_of(s.shell.shell);
  result["exited"] = s.shell.shell.exited();
  result["needs_approval"] = nullptr;
  result["denied"] = nullptr;
  result["incomplete"] = false;
  result["interactive"] = nullptr;
  // The line's exit status ($?), for the notice of a long line that ended unseen.
  result["status"] = nullptr;
  if (outcome) {
    if (auto* plan = std::get_if<balgin_shell::Plan>(&*outcome)) {
      if (assistant) audit(s, "run", text, "allow", why_allowed(s, text) + ", on a terminal");
      result["interactive"] = Json{{"program", plan->program}, {"args", plan->args}};
      std::lock_guard pending(s.interactive.pending_mutex);
      s.interactive.pending = InteractiveSpec{std::move(plan->program), std::move(plan->args),
                                              std::move(plan->env), std::move(plan->cwd)};
    } else {
      if (assistant) {
        audited->start();
        audit(s, "run", text, "allow", "ended", std::get<balgin_shell::Ran>(*outcome).status);
      }
      result["output"] = balgin_sys::lossy_utf8(captured.data);
      result["status"] = std::get<balgin_shell::Ran>(*outcome).status;
    }
    return ok(result);
  }
  using balgin_shell::ExecError;
  // A line that started and then failed still gets the entry of its end.
  if (audited && audited->started()) audit(s, "run", text, "allow", "ended with an error");
  const auto& error = outcome.error().value;
  if (const auto* denied = std::get_if<ExecError::Denied>(&error)) {
    if (assistant) audit(s, "denial", std::string(*line), "deny", denied->reason);
    result["denied"] = denied->reason;
  } else if (const auto* held = std::get_if<ExecError::NeedsApproval>(&error)) {
    s.held[held->approval_id] = held->command;
    result["needs_approval"] = Json{{"command", held->command},
                                    {"approval_id", held->approval_id},
                                    {"reason", held->reason},
                                    {"shown", held->shown}};
  } else if (const auto* parse = std::get_if<ExecError::Parse>(&error);
             parse && parse->incomplete && !assistant) {
    // Not wrong, only unfinished: the line editor asks for the rest with "> ".
    result["incomplete"] = true;
  } else {
    // What earlier pipelines of the line printed stays above the error.
    result["output"] = balgin_sys::lossy_utf8(captured.data + outcome.error().display() + "\n");
    result["status"] = s.shell.shell.status();
  }
  return ok(result);
}

// Served at once on the transport's thread, never behind the line it stops.
Answer shell_interrupt(State& s) {
  s.current_control()->interrupt();
  std::lock_guard running(s.running_mutex);
  if (s.running_sink) s.running_sink->wake();
  return ok(nullptr);
}

Answer shell_grant(State& s, const Args& args) {
  auto id = args.string("approvalId");
  if (!id) return reject(id.error());
  std::lock_guard lock(s.shell.mutex);
  s.shell.shell.grant(std::string(*id));
  if (auto held = s.held.extract(std::string(*id))) {
    s.approved.insert(held.mapped());
    audit(s, "approval", held.mapped(), "ask", "");
  }
  return ok(nullptr);
}

// The user said no to a held command: nothing runs, the trail says so.
Answer shell_reject(State& s, const Args& args) {
  auto id = args.string("approvalId");
  if (!id) return reject(id.error());
  std::lock_guard lock(s.shell.mutex);
  if (auto held = s.held.extract(std::string(*id))) audit(s, "rejection", held.mapped(), "ask", "");
  return ok(nullptr);
}

// {line, cursor} -> {start, end, candidates, names}: completions of the word before the cursor,
// from the shell's own directory, HOME and PATH. cursor, start and end count code points.
Answer shell_complete(State& s, const Args& args) {
  auto line = args.string("line");
  if (!line) return reject(line.error());
  auto cursor = args.word("cursor");
  if (!cursor) return reject(cursor.error());
  balgin_shell::CompletionContext context;
  {
    std::lock_guard lock(s.shell.mutex);
    const balgin_shell::Shell& shell = s.shell.shell;
    context = {shell.cwd(), shell.env_get("HOME"), shell.env_get("PATH")};
  }
  // The directories are read without the shell's lock.
  const auto found = balgin_shell::complete(*line, *cursor, context);
  // A name that is not UTF-8 cannot cross to the page intact, and a mangled one would complete
  // to a file that does not exist: such names are left out.
  Json names = Json::array();
  Json candidates = Json::array();
  for (std::size_t i = 0; i < found.candidates.size(); ++i) {
    const std::string& c = found.candidates[i];
    if (!balgin_sys::valid_utf8(c) || !balgin_sys::valid_utf8(found.names[i])) continue;
    candidates.push_back(c);
    names.push_back(found.names[i]);
  }
  return ok(Json{{"start", found.start},
                 {"end", found.end},
                 {"candidates", std::move(candidates)},
                 {"names", std::move(names)}});
}

// ---- Interactive commands ----------------------------------------------------------------

void join_ended_readers(State& s) {
  std::vector<State::Reader> ended;
  {
    std::lock_guard lock(s.readers_mutex);
    for (auto it = s.readers.begin(); it != s.readers.end();) {
      if (it->link->done()) {
        ended.push_back(std::move(*it));
        it = s.readers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : ended) r.thread.join();
}

void shell_spawn(State& s, const Args& args, std::shared_ptr<Channel> channel, Reply& reply) {
  auto size = args.sides("rows", "cols");
  if (!size) return reply(reject(size.error()));
  if (!channel) {
    // The transport makes a channel for every "onOutput" it carries.
    auto given = args.get("onOutput");
    return reply(reject(given ? args.wrong("onOutput", "a channel") : given.error()));
  }

  std::optional<InteractiveSpec> spec;
  {
    std::lock_guard lock(s.interactive.pending_mutex);
    spec = std::exchange(s.interactive.pending, std::nullopt);
  }
  if (!spec) return reply(reject("no pending interactive command"));

  // The program gets exactly the shell's environment: what the shell has unset stays unset.
  auto pty = balgin_pty::PtySession::spawn_in_env(spec->program, spec->args, spec->cwd, spec->env,
                                                  static_cast<std::uint16_t>(size->first),
                                                  static_cast<std::uint16_t>(size->second));
  if (!pty) return reply(reject(pty.error().message));
  auto reader = pty->reader();
  if (!reader) return reply(reject(reader.error().message));
  auto input = pty->duplicate();
  if (!input) return reply(reject(input.error().message));
  auto link = ProgramLink::create(std::move(*input));
  if (!link) return reply(reject(link.error()));

  std::optional<Session> replaced;
  {
    std::lock_guard lock(s.interactive.session_mutex);
    replaced = std::exchange(s.interactive.session, Session(std::move(*pty), *link));
  }
  // Only one program owns the screen and the keys: the one it replaces is hung up.
  if (replaced) hang_up(std::move(*replaced));

  // The answer goes first, so the page has it before the program's first message.
  reply(ok(nullptr));
  join_ended_readers(s);
  // A page that goes away leaves nobody to read the program: it is hung up like one ended.
  auto channel_gone = [&s, link = std::weak_ptr<ProgramLink>(*link)] {
    std::optional<Session> gone;
    {
      std::lock_guard lock(s.interactive.session_mutex);
      if (s.interactive.session && s.interactive.session->link == link.lock())
        gone = std::exchange(s.interactive.session, std::nullopt);
    }
    if (gone) hang_up(std::move(*gone));
  };
  try {
    std::thread thread(run_reader, std::move(*reader), std::move(channel), s.term.emulator, *link,
                       s.options.max_in_flight, std::move(channel_gone));
    std::lock_guard lock(s.readers_mutex);
    s.readers.push_back({std::move(thread), *link});
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "balgin: cannot start the reader thread: %s\n", e.what());
    std::abort();
  }
}

Answer shell_write(State& s, const Args& args) {
  auto data = args.string("data");
  if (!data) return reject(data.error());
  std::lock_guard lock(s.interactive.session_mutex);
  if (s.interactive.session) s.interactive.session->link->write_input(*data);
  return ok(nullptr);
}

Answer shell_resize(State& s, const Args& args) {
  auto size = args.sides("rows", "cols");
  if (!size) return reject(size.error());
  std::lock_guard lock(s.interactive.session_mutex);
  if (s.interactive.session)
    (void)s.interactive.session->pty.resize(static_cast<std::uint16_t>(size->first),
                                            static_cast<std::uint16_t>(size->second));
  return ok(nullptr);
}

// Never waits for the program: one that outlives its terminal (nohup, a daemon) must not hold
// up the commands behind this one.
Answer shell_end(State& s) {
  std::optional<Session> session;
  {
    std::lock_guard lock(s.interactive.session_mutex);
    session = std::exchange(s.interactive.session, std::nullopt);
  }
  if (session) hang_up(std::move(*session));
  return ok(nullptr);
}

// ---- Terminal commands -------------------------------------------------------------------
//
// Each answers while it still holds the emulator mutex, so its snapshot leaves before any
// snapshot taken after it by the reader thread.

void term_open(State& s, const Args& args, Reply& reply) {
  auto size = args.sides("cols", "rows");
  if (!size) return reply(reject(size.error()));
  SharedEmulator& t = *s.term.emulator;
  std::lock_guard lock(t.mutex);
  // The page's colours outlast the screen: it tells them once per theme, not per screen.
  const balgin_term::ThemeColours theme = t.emulator.term.theme_colours();
  t.emulator = balgin_term::Emulator(size->first, size->second);
  t.emulator.term.scrollback.set_limit(s.scrollback_lines.load());
  t.emulator.term.set_theme_colours(theme);
  reply(render_json(t.emulator, true));
}

// "#rrggbb", the form the page keeps its theme's colours in.
std::optional<balgin_term::Color> hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    const char* first = text.data() + 1 + 2 * i;
    const auto [end, ec] = std::from_chars(first, first + 2, v[i], 16);
    if (ec != std::errc{} || end != first + 2) return std::nullopt;
  }
  return balgin_term::Color::rgb(v[0], v[1], v[2]);
}

// The theme's default colours, which programs ask for to choose dark or light colours.
void term_theme(State& s, const Args& args, Reply& reply) {
  balgin_term::ThemeColours theme;
  for (auto [key, slot] : {std::pair{"fg", &theme.fg}, std::pair{"bg", &theme.bg},
                           std::pair{"cursor", &theme.cursor}}) {
    auto text = args.string(key);
    if (!text) return reply(reject(text.error()));
    const auto colour = hex_colour(*text);
    if (!colour)
      return reply(
          reject(std::string("term_theme: ") + key + " is not a colour of the form #rrggbb"));
    *slot = *colour;
  }
  SharedEmulator& t = *s.term.emulator;
  std::lock_guard lock(t.mutex);
  t.emulator.term.set_theme_colours(theme);
  reply(ok(nullptr));
}

void term_feed(State& s, const Args& args, Reply& reply) {
  auto data = args.string("data");
  if (!data) return reply(reject(data.error()));
  SharedEmulator& t = *s.term.emulator;
  std::lock_guard lock(t.mutex);
  t.emulator.feed(*data);
  reply(render_json(t.emulator, false));
}

void term_resize(State& s, const Args& args, Reply& reply) {
  auto size = args.sides("cols", "rows");
  if (!size) return reply(reject(size.error()));
  SharedEmulator& t = *s.term.emulator;
  std::lock_guard lock(t.mutex);
  t.emulator.term.resize(size->first, size->second);
  reply(render_json(t.emulator, true));
}

// "cells": true gives each cell as its own record, for tools and tests; the page takes the
// compact form.
void term_render(State& s, const Args& args, Reply& reply) {
  auto cells = args.flag("cells");
  if (!cells) return reply(reject(cells.error()));
  SharedEmulator& t = *s.term.emulator;
  std::lock_guard lock(t.mutex);
  reply(render_json(t.emulator, true, *cells ? SnapshotForm::cells : SnapshotForm::compact));
}

void term_scroll(State& s, const Args& args, Reply& reply) {
  auto offset = args.word("offset");
  if (!offset) return reply(reject(offset.error()));
  SharedEmulator& t = *s.term.emulator;
  std::lock_guard lock(t.mutex);
  reply(render_scrolled_json(t.emulator, *offset));
}

// {pattern, regex?, caseSensitive?} -> {matches: [[start row, col, end row, col], ...],
// truncated, first_row, screen_row}: rows numbered as the snapshots number scrolled-off lines,
// first_row the oldest kept, screen_row the screen's first.
void term_search(State& s, const Args& args, Reply& reply) {
  auto pattern = args.string("pattern");
  if (!pattern) return reply(reject(pattern.error()));
  SearchQuery query{std::string(*pattern)};
  for (auto [key, flag] :
       {std::pair{"regex", &query.regex}, std::pair{"caseSensitive", &query.case_sensitive}}) {
    auto v = args.get(key);
    if (!v) continue;
    if (!(*v)->is_boolean()) return reply(reject(args.wrong(key, "true or false")));
    *flag = (*v)->get<bool>();
  }
  auto searcher = Searcher::compile(query);
  if (!searcher) return reply(reject("term_search: " + searcher.error()));
  SharedEmulator& t = *s.term.emulator;
  std::lock_guard lock(t.mutex);
  const balgin_term::Term& term = t.emulator.term;
  auto found = searcher->run(term, kMaxSearchMatches);
  if (!found) return reply(reject("term_search: " + found.error()));
  Json matches = Json::array();
  for (const SearchMatch& m : found->matches)
    matches.push_back(Json::array({m.start_row, m.start_col, m.end_row, m.end_col}));
  reply(ok(Json{{"matches", std::move(matches)},
                {"truncated", found->truncated},
                {"first_row", term.scrollback.total() - term.scrollback.size()},
                {"screen_row", term.scrollback.total()}}));
}

// ---- Resolver and policy -----------------------------------------------------------------

// Checks an address the page wants opened; the window opens the one it answers with.
Answer open_url(const Args& args) {
  auto url = args.string("url");
  if (!url) return reject(url.error());
  auto checked = web_url(*url);
  if (!checked) return reject("open_url: " + checked.error());
  return ok(Json{{"url", *checked}});
}

Answer nl_resolve(State& s, const Args& args) {
  auto input = args.string("input");
  if (!input) return reject(input.error());
  auto resolution = balgin_nl::resolve(*input);
  if (resolution) {
    std::lock_guard lock(s.shell.mutex);
    s.proposed[resolution->command] = std::string(*input);
    // Only the latest proposals matter for the trail; old ones need not be kept for ever.
    if (s.proposed.size() > 64) s.proposed.erase(s.proposed.begin());
    audit(s, "proposal", resolution->command, "", resolution->explanation);
  }
  return ok(balgin_nl::to_json(resolution));
}

// The line shown when nl_resolve answered null: what was understood and what kind of request works.
Answer nl_hint(const Args& args) {
  auto input = args.string("input");
  if (!input) return reject(input.error());
  return ok(Json{{"hint", balgin_nl::silence(*input)}});
}

Answer get_policy(State& s) {
  balgin_core::Policy policy;
  {
    std::lock_guard lock(s.shell.mutex);
    policy = s.shell.shell.policy();
  }
  return ok(Json::parse(policy.to_json()));
}

Answer set_policy(State& s, const Args& args) {
  auto value = args.get("policy");
  if (!value) return reject(value.error());
  auto policy = balgin_core::Policy::from_json(json_text(**value));
  if (!policy) return reject(args.wrong("policy", "a policy: " + policy.error()));
  if (auto stored = store_policy(s.shell.policy_path, *policy); !stored)
    return reject(stored.error());
  std::lock_guard lock(s.shell.mutex);
  s.policy_hash = audit_policy_hash(policy->to_json());
  s.shell.shell.set_policy(std::move(*policy));
  return ok(nullptr);
}

// ---- Settings ---------------------------------------------------------------------------

// -> {settings, problem, path, found}: the file read afresh, so a hand edit shows the next time;
// found says whether there is one (a first start has none).
Answer get_settings(State& s) {
  LoadedSettings loaded = load_settings(s.settings_path);
  return ok(Json{{"settings", settings_json(loaded.settings)},
                 {"problem", loaded.problem ? Json(*loaded.problem) : Json(nullptr)},
                 {"path", s.settings_path.string()},
                 {"found", loaded.found}});
}

// {settings} -> the settings as stored: the keys given over the defaults. The terminal's
// scrollback takes the new size at once.
Answer set_settings(State& s, const Args& args) {
  auto value = args.get("settings");
  if (!value) return reject(value.error());
  auto settings = settings_from_json(**value);
  if (!settings) return reject(args.wrong("settings", "settings: " + settings.error()));
  if (auto stored = store_settings(s.settings_path, *settings); !stored)
    return reject("cannot store the settings: " + stored.error());
  s.scrollback_lines = settings->scrollback_lines;
  {
    SharedEmulator& t = *s.term.emulator;
    std::lock_guard lock(t.mutex);
    t.emulator.term.scrollback.set_limit(settings->scrollback_lines);
  }
  return ok(settings_json(*settings));
}

// ---- Kept history -----------------------------------------------------------------------

std::expected<HistoryFile, std::string> history_file(const Args& args) {
  auto name = args.string("mode");
  if (!name) return std::unexpected(name.error());
  auto mode = history_mode(*name);
  if (!mode) return std::unexpected(args.wrong("mode", "\"shell\" or \"assistant\""));
  auto dir = history_dir();
  if (!dir) return std::unexpected(dir.error());
  return HistoryFile(history_path(*dir, *mode));
}

// {mode} -> the kept lines, oldest first.
Answer history_list(const Args& args) {
  auto file = history_file(args);
  if (!file) return reject(file.error());
  return ok(file->load());
}

// {line, mode} -> null; a line not worth keeping is left out without complaint.
Answer history_add(const Args& args) {
  auto line = args.string("line");
  if (!line) return reject(line.error());
  auto file = history_file(args);
  if (!file) return reject(file.error());
  if (auto added = file->add(*line); !added)
    return reject("cannot keep the history: " + added.error());
  return ok(nullptr);
}

}  // namespace

// One command as its handler sees it.
struct Call {
  State& s;
  const Args& args;
  std::shared_ptr<Channel> channel;
  Reply& reply;
};

namespace {

// Every command the bridge answers; dispatch, the workers' routing and the fuzzer all read it.
constexpr Command kCommands[] = {
    {"shell_prompt", [](Call& c) { c.reply(shell_prompt(c.s)); }},
    {"shell_run", [](Call& c) { c.reply(shell_run(c.s, c.args, std::move(c.channel))); }},
    {"shell_grant", [](Call& c) { c.reply(shell_grant(c.s, c.args)); }},
    {"shell_spawn", [](Call& c) { shell_spawn(c.s, c.args, std::move(c.channel), c.reply); }},
    {"shell_write", [](Call& c) { c.reply(shell_write(c.s, c.args)); }},
    {"shell_resize", [](Call& c) { c.reply(shell_resize(c.s, c.args)); }},
    {"shell_end", [](Call& c) { c.reply(shell_end(c.s)); }},
    {"term_open", [](Call& c) { term_open(c.s, c.args, c.reply); }, Lane::terminal},
    {"term_feed", [](Call& c) { term_feed(c.s, c.args, c.reply); }, Lane::terminal},
    {"term_resize", [](Call& c) { term_resize(c.s, c.args, c.reply); }, Lane::terminal},
    {"term_render", [](Call& c) { term_render(c.s, c.args, c.reply); }, Lane::terminal},
    {"term_scroll", [](Call& c) { term_scroll(c.s, c.args, c.reply); }, Lane::terminal},
    {"term_search", [](Call& c) { term_search(c.s, c.args, c.reply); }, Lane::terminal},
    {"term_theme", [](Call& c) { term_theme(c.s, c.args, c.reply); }, Lane::terminal},
    {"nl_resolve", [](Call& c) { c.reply(nl_resolve(c.s, c.args)); }},
    {"nl_hint", [](Call& c) { c.reply(nl_hint(c.args)); }},
    {"get_policy", [](Call& c) { c.reply(get_policy(c.s)); }},
    {"set_policy", [](Call& c) { c.reply(set_policy(c.s, c.args)); }},
    {"core_version", [](Call& c) { c.reply(ok(kVersion)); }},
    {"shell_complete", [](Call& c) { c.reply(shell_complete(c.s, c.args)); }},
    {"open_url", [](Call& c) { c.reply(open_url(c.args)); }},
    {"shell_restart", [](Call& c) { c.reply(shell_restart(c.s)); }},
    // It stops the line the commands' worker is running, so it cannot wait behind it.
    {"shell_interrupt", [](Call& c) { c.reply(shell_interrupt(c.s)); }, Lane::at_once},
    {"shell_reject", [](Call& c) { c.reply(shell_reject(c.s, c.args)); }},
    {"history_list", [](Call& c) { c.reply(history_list(c.args)); }},
    {"history_add", [](Call& c) { c.reply(history_add(c.args)); }, Lane::commands,
     /*writes_user_state=*/true},
    {"get_settings", [](Call& c) { c.reply(get_settings(c.s)); }},
    {"set_settings", [](Call& c) { c.reply(set_settings(c.s, c.args)); }, Lane::commands,
     /*writes_user_state=*/true},
};

constexpr const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// A second row with a name would never be reached.
static_assert([] {
  for (const Command& command : kCommands)
    if (find_command(command.name) != &command) return false;
  return true;
}());

void dispatch(State& s, std::string_view cmd, const Json& json, std::shared_ptr<Channel> channel,
              Reply& reply) {
  const Command* command = find_command(cmd);
  if (command == nullptr) return reply(reject("unknown command: " + std::string(cmd)));
  const Args args(cmd, json);
  Call call{s, args, std::move(channel), reply};
  command->run(call);
}

void run_worker(State::Worker& w, Bridge& bridge) {
  while (true) {
    State::Job job;
    {
      std::unique_lock lock(w.mutex);
      w.changed.wait(lock, [&] { return w.stopping || !w.jobs.empty(); });
      if (w.jobs.empty()) return;
      job = std::move(w.jobs.front());
      w.jobs.pop_front();
    }
    bridge.handle(job.cmd, job.args, std::move(job.channel), job.respond);
  }
}

// Runs the commands already queued, then ends the worker.
void stop_worker(State::Worker& w) {
  {
    std::lock_guard lock(w.mutex);
    w.stopping = true;
  }
  w.changed.notify_all();
}

}  // namespace

// ---- Bridge ------------------------------------------------------------------------------

std::expected<std::unique_ptr<Bridge>, std::string> Bridge::start(BridgeOptions options) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  if (!options.audit_path) {
    if (auto path = AuditLog::default_path()) options.audit_path = *path;
  }
  return std::make_unique<Bridge>(*dir / "policy.json", options);
}

Bridge::Bridge(std::filesystem::path policy_path, BridgeOptions options)
    : state_(std::make_unique<State>(policy_path, options)) {
  state_->commands.thread = std::thread(run_worker, std::ref(state_->commands), std::ref(*this));
  state_->terminal.thread = std::thread(run_worker, std::ref(state_->terminal), std::ref(*this));
}

Bridge::~Bridge() {
  stop_worker(state_->commands);
  stop_worker(state_->terminal);
  // A line still running would hold the worker, and so the window's closing, for as long as it
  // likes.
  (void)shell_interrupt(*state_);
  state_->commands.thread.join();
  state_->terminal.thread.join();
  // The window is closing: its program is hung up as any terminal's would be.
  std::optional<Session> session;
  {
    std::lock_guard lock(state_->interactive.session_mutex);
    session = std::exchange(state_->interactive.session, std::nullopt);
  }
  if (session) hang_up(std::move(*session));
  std::vector<State::Reader> readers;
  {
    std::lock_guard lock(state_->readers_mutex);
    readers = std::move(state_->readers);
  }
  for (auto& r : readers) r.link->request_stop();
  for (auto& r : readers) r.thread.join();
}

void Bridge::handle(std::string_view cmd, const Json& args, std::shared_ptr<Channel> on_output,
                    const Respond& respond) {
  Reply reply(respond);
  try {
    dispatch(*state_, cmd, args, std::move(on_output), reply);
  } catch (const std::exception& e) {
    reply(reject(std::string("internal error in ") + std::string(cmd) + ": " + e.what()));
  }
  if (!reply.done()) reply(reject("internal error in " + std::string(cmd) + ": no answer"));
}

void Bridge::submit(std::string cmd, Json args, std::shared_ptr<Channel> on_output,
                    Respond respond) {
  // An interrupt is for the line the worker is running now: it cannot wait behind it.
  const Command* command = find_command(cmd);
  const Lane lane = command ? command->lane : Lane::commands;
  if (lane == Lane::at_once) return handle(cmd, args, std::move(on_output), respond);
  State::Worker& w = lane == Lane::terminal ? state_->terminal : state_->commands;
  {
    std::lock_guard lock(w.mutex);
    w.jobs.push_back({std::move(cmd), std::move(args), std::move(on_output), std::move(respond)});
  }
  w.changed.notify_one();
}

std::span<const Command> commands() {
  return kCommands;
}

TermState& Bridge::term_state() {
  return state_->term;
}
ShellState& Bridge::shell_state() {
  return state_->shell;
}
InteractiveState& Bridge::interactive_state() {
  return state_->interactive;
}

}  // namespace balgin_desktop
