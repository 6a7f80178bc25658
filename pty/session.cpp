#include "pty/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sys/reaper.hpp"
#include "sys/text.hpp"

namespace balgin_pty {

namespace {

constexpr char kTerm[] = "xterm-256color";
constexpr char kFallbackShell[] = "/bin/sh";
// Where a name is looked up when the program's environment has no PATH at all.
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

IoError refused(std::string message) {
  return IoError{std::move(message), 0};
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The child replaces 0 to 2 with the terminal, and stray writes of the host's to its own stderr
// must not become the program's keyboard input, so every descriptor here lives above them.
constexpr int kFirstFree = STDERR_FILENO + 1;

std::expected<void, IoError> lift(Fd& fd) {
  if (auto lifted = balgin_sys::lift_above_stdio(fd); !lifted)
    return std::unexpected(io_err(lifted.error(), "cannot open a pseudo-terminal"));
  return {};
}

std::expected<void, IoError> set_size(int fd, std::uint16_t rows, std::uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (ioctl(fd, TIOCSWINSZ, &ws) < 0)
    return std::unexpected(io_err(errno, "cannot set the terminal size"));
  return {};
}

struct PtyPair {
  Fd master;
  Fd slave;
};

std::expected<PtyPair, IoError> open_pty(std::uint16_t rows, std::uint16_t cols) {
  constexpr std::string_view what = "cannot open a pseudo-terminal";
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected(io_err(errno, what));
  if (fcntl(master.get(), F_SETFD, FD_CLOEXEC) < 0) return std::unexpected(io_err(errno, what));
  if (auto lifted = lift(master); !lifted) return std::unexpected(lifted.error());
  if (grantpt(master.get()) < 0 || unlockpt(master.get()) < 0)
    return std::unexpected(io_err(errno, what));
  char name[128];
  if (int err = ptsname_r(master.get(), name, sizeof name); err != 0)
    return std::unexpected(io_err(err, what));
  Fd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return std::unexpected(io_err(errno, what));
  if (auto lifted = lift(slave); !lifted) return std::unexpected(lifted.error());
  if (auto sized = set_size(master.get(), rows, cols); !sized)
    return std::unexpected(sized.error());
  // Line editing in the program's cooked mode must erase whole UTF-8 characters, not bytes.
  termios tio{};
  if (tcgetattr(slave.get(), &tio) < 0) return std::unexpected(io_err(errno, what));
  tio.c_iflag |= IUTF8;
  if (tcsetattr(slave.get(), TCSANOW, &tio) < 0) return std::unexpected(io_err(errno, what));
  return PtyPair{std::move(master), std::move(slave)};
}

// What the child sends back when it cannot become the program.
struct ChildFailure {
  enum Stage : int { kSetup = 1, kChdir, kExec } stage;
  int err;
  int candidate;  // which exec candidate the error belongs to, -1 when none
};

// Everything the child touches is built before fork: after it only async-signal-safe calls run,
// since the host is multi-threaded and another thread may hold the allocator's lock.
struct Launch {
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
  std::vector<std::string> envp_text;
  std::vector<char*> envp;
  std::vector<std::string> candidates;
  std::vector<const char*> candidate_ptrs;
  std::string cwd;
};

bool name_is_path(std::string_view program) {
  return program.find('/') != std::string::npos;
}

Launch prepare(const PtyCommand& command) {
  Launch l;
  l.argv_text.push_back(command.program);
  l.argv_text.insert(l.argv_text.end(), command.args.begin(), command.args.end());
  for (auto& a : l.argv_text) l.argv.push_back(a.data());
  l.argv.push_back(nullptr);

  for (const auto& [name, value] : command.env) l.envp_text.push_back(name + "=" + value);
  for (auto& e : l.envp_text) l.envp.push_back(e.data());
  l.envp.push_back(nullptr);

  if (name_is_path(command.program)) {
    l.candidates.push_back(command.program);
  } else {
    auto path_it = command.env.find("PATH");
    std::string_view path = kDefaultPath;
    if (path_it != command.env.end()) path = path_it->second;
    while (true) {
      auto colon = path.find(':');
      std::string_view dir = path.substr(0, colon);
      // An empty entry means the working directory, which the child has already entered.
      l.candidates.push_back(dir.empty() ? command.program
                                         : std::string(dir) + "/" + command.program);
      if (colon == std::string_view::npos) break;
      path.remove_prefix(colon + 1);
    }
  }
  for (auto& c : l.candidates) l.candidate_ptrs.push_back(c.c_str());
  l.cwd = command.cwd.string();
  return l;
}

[[noreturn]] void fail_child(int report_fd, ChildFailure::Stage stage, int err, int candidate) {
  ChildFailure failure{stage, err, candidate};
  const char* p = reinterpret_cast<const char*>(&failure);
  std::size_t left = sizeof failure;
  while (left > 0) {
    ssize_t n = write(report_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(127);
}

[[noreturn]] void run_child(int slave, int report_fd, const Launch& l) {
  // Dispositions the host ignores or blocks would otherwise survive exec and, for instance,
  // leave the program deaf to Ctrl-C.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (setsid() < 0) fail_child(report_fd, ChildFailure::kSetup, errno, -1);
  if (ioctl(slave, TIOCSCTTY, 0) < 0) fail_child(report_fd, ChildFailure::kSetup, errno, -1);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (dup2(slave, fd) < 0) fail_child(report_fd, ChildFailure::kSetup, errno, -1);
  if (!l.cwd.empty() && chdir(l.cwd.c_str()) < 0)
    fail_child(report_fd, ChildFailure::kChdir, errno, -1);

  // Like a shell's lookup: keep searching past entries that do not exist, remember a match
  // that may not be run, and stop at any other failure.
  int last_err = ENOENT, last_candidate = -1, denied_candidate = -1;
  for (std::size_t i = 0; i < l.candidate_ptrs.size(); ++i) {
    execve(l.candidate_ptrs[i], l.argv.data(), l.envp.data());
    int err = errno;
    int index = static_cast<int>(i);
    switch (err) {
      case EACCES:
        if (denied_candidate < 0) denied_candidate = index;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        last_err = err;
        last_candidate = index;
        break;
      default:
        fail_child(report_fd, ChildFailure::kExec, err, index);
    }
  }
  if (denied_candidate >= 0) fail_child(report_fd, ChildFailure::kExec, EACCES, denied_candidate);
  fail_child(report_fd, ChildFailure::kExec, last_err, last_candidate);
}

IoError explain(const ChildFailure& failure, const PtyCommand& command, const Launch& l) {
  const std::string& program = command.program;
  switch (failure.stage) {
    case ChildFailure::kSetup:
      return io_err(failure.err, program + ": cannot attach the terminal");
    case ChildFailure::kChdir:
      return io_err(failure.err, program + ": cannot change directory to " + l.cwd);
    case ChildFailure::kExec:
      break;
  }
  if (failure.err == ENOENT && !name_is_path(program))
    return IoError{program + ": command not found", ENOENT};
  if (failure.err == EACCES && failure.candidate >= 0 &&
      static_cast<std::size_t>(failure.candidate) < l.candidates.size()) {
    std::filesystem::path tried = l.candidates[static_cast<std::size_t>(failure.candidate)];
    if (tried.is_relative() && !command.cwd.empty()) tried = command.cwd / tried;
    struct stat st {};
    if (stat(tried.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return IoError{program + ": is a directory", EISDIR};
  }
  return io_err(failure.err, program);
}

std::expected<void, IoError> check(const PtyCommand& command) {
  if (command.program.empty()) return std::unexpected(refused("no program to run"));
  if (has_nul(command.program)) return std::unexpected(refused("program name contains a NUL byte"));
  for (const auto& arg : command.args)
    if (has_nul(arg))
      return std::unexpected(refused(command.program + ": argument contains a NUL byte"));
  if (has_nul(command.cwd.native()))
    return std::unexpected(refused("working directory contains a NUL byte"));
  for (const auto& [name, value] : command.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
      return std::unexpected(
          refused("invalid environment variable name: " +
                  (has_nul(name) ? std::string("(contains a NUL byte)") : name)));
    if (has_nul(value))
      return std::unexpected(refused("environment variable " + name + " contains a NUL byte"));
  }
  return {};
}

std::string login_shell() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (true) {
    int err = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_shell == nullptr || *found->pw_shell == '\0')
      return kFallbackShell;
    return found->pw_shell;
  }
}

// Another handle on the terminal may have made the shared open file non-blocking; the blocking
// operations then wait here instead of failing.
void wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// The environment of a program on a terminal: base, then SHELL when neither base nor the host
// has one, TERM, then the pairs in order.
PtyCommand command_for(std::string_view program, std::span<const std::string> args,
                       const std::filesystem::path& cwd, std::map<std::string, std::string> base,
                       std::span<const std::pair<std::string, std::string>> env) {
  PtyCommand command;
  command.program = program;
  command.args.assign(args.begin(), args.end());
  command.cwd = cwd;
  command.env = std::move(base);
  // Only a missing SHELL is filled in: one the host was given, even an empty one, is the choice of
  // whoever started the host and is passed on like the rest of its environment.
  if (!command.env.contains("SHELL") && getenv("SHELL") == nullptr)
    command.env["SHELL"] = login_shell();
  command.env["TERM"] = kTerm;
  for (const auto& [name, value] : env) command.env[name] = value;
  return command;
}

}  // namespace

IoError io_err(int errnum, std::string_view context) {
  std::string text = balgin_sys::errno_phrase(errnum);
  if (!context.empty()) text = std::string(context) + ": " + text;
  return IoError{std::move(text), errnum};
}

std::expected<std::size_t, IoError> PtyReader::read(std::span<std::byte> buffer) {
  while (true) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // Linux reports a terminal whose other side has been closed by everyone as EIO.
    if (errno == EIO) return 0;
    if (errno == EAGAIN) {
      wait_ready(fd_.get(), POLLIN);
      continue;
    }
    if (errno != EINTR) return std::unexpected(io_err(errno, "cannot read from the program"));
  }
}

std::expected<std::size_t, IoError> PtyReader::read(std::span<char> buffer) {
  return read(std::as_writable_bytes(buffer));
}

std::expected<PtySession, IoError> PtySession::spawn_program(
    std::string_view program, std::span<const std::string> args, const std::filesystem::path& cwd,
    std::span<const std::pair<std::string, std::string>> env, std::uint16_t rows,
    std::uint16_t cols) {
  std::map<std::string, std::string> host;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first of duplicate entries is the one getenv would have given.
    host.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return spawn(command_for(program, args, cwd, std::move(host), env),
               std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1));
}

std::expected<PtySession, IoError> PtySession::spawn_in_env(
    std::string_view program, std::span<const std::string> args, const std::filesystem::path& cwd,
    std::span<const std::pair<std::string, std::string>> env, std::uint16_t rows,
    std::uint16_t cols) {
  return spawn(command_for(program, args, cwd, {}, env), std::max<std::uint16_t>(rows, 1),
               std::max<std::uint16_t>(cols, 1));
}

std::expected<PtySession, IoError> PtySession::spawn(const PtyCommand& command, std::uint16_t rows,
                                                     std::uint16_t cols) {
  if (auto ok = check(command); !ok) return std::unexpected(ok.error());
  Launch launch = prepare(command);

  auto pty = open_pty(rows, cols);
  if (!pty) return std::unexpected(pty.error());

  auto report = balgin_sys::make_pipe();
  if (!report) return std::unexpected(io_err(report.error(), command.program + ": cannot start"));
  // make_pipe keeps both ends above the standard streams the child is about to replace.
  Fd report_read = std::move(report->read), report_write = std::move(report->write);

  pid_t pid = fork();
  if (pid < 0) return std::unexpected(io_err(errno, command.program + ": cannot start"));
  if (pid == 0) run_child(pty->slave.get(), report_write.get(), launch);

  report_write.reset();
  // From now on only the program holds the terminal's other side, so its end (and that of its
  // descendants) shows up on the master as the end of output.
  pty->slave.reset();

  ChildFailure failure{};
  ssize_t got;
  do got = read(report_read.get(), &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  if (got != 0) {
    int read_err = errno;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof failure))
      return std::unexpected(io_err(got < 0 ? read_err : EIO, command.program + ": cannot start"));
    return std::unexpected(explain(failure, command, launch));
  }

  Fd writer(fcntl(pty->master.get(), F_DUPFD_CLOEXEC, kFirstFree));
  if (!writer) {
    IoError error = io_err(errno, "cannot open the terminal for writing");
    // The program is already running and is left to run; it only must not stay a zombie.
    balgin_sys::reap_later(pid);
    return std::unexpected(std::move(error));
  }
  return PtySession(std::move(pty->master), pid, std::move(writer));
}

PtySession::PtySession(PtySession&& other) noexcept
    : master_(std::move(other.master_)),
      pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_),
      writer_(std::move(other.writer_)) {}

PtySession& PtySession::operator=(PtySession&& other) noexcept {
  if (this != &other) {
    release();
    master_ = std::move(other.master_);
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
    writer_ = std::move(other.writer_);
  }
  return *this;
}

PtySession::~PtySession() {
  release();
}

void PtySession::release() noexcept {
  master_.reset();
  writer_.reset();
  // Nobody waits for the program any more; it must not stay a zombie when it ends.
  if (pid_ > 0 && !reaped_) balgin_sys::reap_later(pid_);
  pid_ = -1;
}

std::expected<PtyReader, IoError> PtySession::reader() const {
  Fd fd(fcntl(master_.get(), F_DUPFD_CLOEXEC, kFirstFree));
  if (!fd) return std::unexpected(io_err(errno, "cannot open a reader on the terminal"));
  return PtyReader(std::move(fd));
}

std::expected<Fd, IoError> PtySession::duplicate() const {
  Fd fd(fcntl(master_.get(), F_DUPFD_CLOEXEC, kFirstFree));
  if (!fd) return std::unexpected(io_err(errno, "cannot open the terminal for writing"));
  return fd;
}

std::expected<void, IoError> PtySession::write_input(std::span<const std::byte> data) {
  const std::byte* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(writer_.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      wait_ready(writer_.get(), POLLOUT);
      continue;
    }
    if (n <= 0) return std::unexpected(io_err(n < 0 ? errno : EIO, "cannot write to the program"));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> PtySession::write_input(std::string_view data) {
  return write_input(std::as_bytes(std::span(data.data(), data.size())));
}

std::expected<void, IoError> PtySession::resize(std::uint16_t rows, std::uint16_t cols) {
  return set_size(master_.get(), rows, cols);
}

std::expected<std::uint32_t, IoError> PtySession::wait() {
  if (pid_ <= 0) return std::unexpected(io_err(ECHILD, "no program to wait for"));
  if (reaped_) return exit_code_;
  int status = 0;
  pid_t done;
  do done = waitpid(pid_, &status, 0);
  while (done < 0 && errno == EINTR);
  if (done < 0) return std::unexpected(io_err(errno, "cannot wait for the program"));
  reaped_ = true;
  if (WIFEXITED(status))
    exit_code_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    exit_code_ = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return exit_code_;
}

}  // namespace balgin_pty
