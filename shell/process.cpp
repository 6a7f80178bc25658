#include "shell/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

namespace balgin_shell {

std::expected<Fd, int> open_file(const std::string& path, int flags) {
  // A FIFO with nobody on the other side would block open() forever, inside the shell where
  // nothing can stop it. Opened without blocking, a FIFO for reading gives its reader whatever a
  // writer sends (or the end at once when there is none), and one for writing fails with ENXIO
  // when there is no reader. The child then gets an ordinary blocking descriptor.
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return std::unexpected(errno);
  if (int fl = ::fcntl(fd.get(), F_GETFL);
      fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0)
    return std::unexpected(errno);
  // Kept clear of 0 to 2 so that a child's stream set-up never overwrites one of its own
  // sources (with stdio closed, "echo hi | cat > f" once gave cat its output as input).
  if (auto lifted = balgin_sys::lift_above_stdio(fd); !lifted)
    return std::unexpected(lifted.error());
  return fd;
}

namespace {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// The PATH search runs here rather than in the spawn call, because the child's PATH (not ours)
// decides, and relative entries are relative to the child's directory.
std::expected<std::string, int> resolve_program(const ChildSpec& spec) {
  const std::string& prog = spec.program;
  if (prog.empty()) return std::unexpected(ENOENT);
  if (prog.find('/') != std::string::npos)
    return prog.front() == '/' ? prog : join_path(spec.cwd, prog);

  // No PATH at all, no search: as in the shell itself, a name alone is then found nowhere.
  std::optional<std::string_view> found_path;
  for (const auto& kv : spec.env)
    if (kv.starts_with("PATH=")) found_path = std::string_view(kv).substr(5);
  if (!found_path) return std::unexpected(ENOENT);
  std::string_view path = *found_path;

  int err = ENOENT;
  std::size_t start = 0;
  while (true) {
    auto end = path.find(':', start);
    std::string_view dir = path.substr(start, end == std::string_view::npos ? end : end - start);
    std::string cand = join_path(dir.empty() ? "." : dir, prog);
    if (cand.front() != '/') cand = join_path(spec.cwd, cand);
    struct stat st;
    if (::stat(cand.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
      err = EACCES;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::unexpected(err);
}

class SpawnAttrs {
 public:
  SpawnAttrs() {
    posix_spawnattr_init(&attr_);
    // Children start with default signal handling and nothing blocked, whatever the host ignores
    // (a host that ignores SIGPIPE must not hand that on to `yes | head`).
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::expected<pid_t, int> spawn_child(const ChildSpec& spec) {
  auto path = resolve_program(spec);
  if (!path) return std::unexpected(path.error());

  SpawnAttrs sa;
  int rc = 0;
  if (spec.group >= 0) {
    rc = posix_spawnattr_setpgroup(&sa.attr_, spec.group);
    short flags = 0;
    if (rc == 0) rc = posix_spawnattr_getflags(&sa.attr_, &flags);
    if (rc == 0) rc = posix_spawnattr_setflags(&sa.attr_, flags | POSIX_SPAWN_SETPGROUP);
  }
  for (int target = 0; target < 10 && rc == 0; ++target) {
    const int from = spec.fds[target];
    if (from < 0) {
      if (::fcntl(target, F_GETFD) >= 0)
        rc = posix_spawn_file_actions_addclose(&sa.actions_, target);
    } else if (from == target) {
      // dup2 onto itself would leave close-on-exec set; a copy above clears it on the way.
      int flags = ::fcntl(from, F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC)) {
        rc = posix_spawn_file_actions_adddup2(&sa.actions_, from, 99);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions_, 99, target);
        if (rc == 0) rc = posix_spawn_file_actions_addclose(&sa.actions_, 99);
      }
    } else {
      rc = posix_spawn_file_actions_adddup2(&sa.actions_, from, target);
    }
  }
  if (rc == 0 && !spec.cwd.empty())
    rc = posix_spawn_file_actions_addchdir_np(&sa.actions_, spec.cwd.c_str());
  if (rc != 0) return std::unexpected(rc);

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(spec.env.size() + 1);
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, path->c_str(), &sa.actions_, &sa.attr_, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

std::expected<int, int> wait_child(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

std::expected<void, int> wait_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

}  // namespace balgin_shell
