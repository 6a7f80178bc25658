#include "shell/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "sys/fd.hpp"
#include "sys/text.hpp"

namespace balgin_shell {

LineOutput::LineOutput(OutputSink& sink)
    : sink_(sink), limit_(sink.streams() ? SIZE_MAX : kLimit) {}

std::expected<void, ExecError> LineOutput::write(std::string_view bytes) {
  if (bytes.size() > limit_ - written_) {
    bytes = bytes.substr(0, limit_ - written_);
    cut_ = true;
  }
  if (bytes.empty()) return {};
  written_ += bytes.size();
  if (held_.empty()) {
    std::size_t whole = balgin_sys::complete_prefix(bytes);
    held_.assign(bytes.substr(whole));
    return pass(bytes.substr(0, whole));
  }
  // Rare: a character was cut between two reads.
  std::string joined = std::move(held_) + std::string(bytes);
  std::size_t whole = balgin_sys::complete_prefix(joined);
  held_.assign(std::string_view(joined).substr(whole));
  joined.resize(whole);
  return pass(joined);
}

std::expected<void, ExecError> LineOutput::pass(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto w = sink_.write(bytes); !w) return std::unexpected(ExecError{ExecError::Io{w.error()}});
  at_line_start_ = bytes.back() == '\n';
  return {};
}

std::expected<void, ExecError> LineOutput::finish() {
  std::string rest = std::move(held_);
  held_.clear();
  if (cut_) {
    if (!(rest.empty() ? at_line_start_ : rest.back() == '\n')) rest += '\n';
    rest += kCutNote;
  }
  return pass(rest);
}

namespace {

// Readable once the child has ended; empty where the kernel has no pidfds, and the children are
// then looked at on a short clock instead.
balgin_sys::Fd exit_watch(pid_t child) {
  balgin_sys::Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  if (fd && !balgin_sys::lift_above_stdio(fd)) fd.reset();
  return fd;
}

bool has_exited(pid_t child) {
  siginfo_t info{};
  // WNOWAIT: the status stays for the caller's own wait.
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

class Reader {
 public:
  Reader(int fd, LineOutput& out) : fd_(fd), out_(out) {}

  // One read of at most `limit` bytes, so that a program that writes without a pause cannot keep
  // the caller from looking at anything else: how many bytes it took, 0 when there were none
  // yet. `ended` is set at the end of the pipe.
  std::expected<std::size_t, ExecError> read_once(bool& ended, std::size_t limit = sizeof buf_) {
    ssize_t n;
    do n = ::read(fd_, buf_, std::min(sizeof buf_, limit));
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return 0;
    if (n <= 0) {
      ended = true;
      return 0;
    }
    if (auto w = out_.write({buf_, static_cast<std::size_t>(n)}); !w)
      return std::unexpected(w.error());
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
  LineOutput& out_;
  char buf_[65536];
};

// After an interrupt, the signal each grace period that a job outlives brings.
class Escalation {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the clock at the first call after the interrupt and sends what is due; the time to the
  // next step in milliseconds, -1 when there is none.
  int step(LineControl& control) {
    if (next_ == std::size(kSteps) || !control.interrupted()) return -1;
    const auto now = Clock::now();
    if (!since_) since_ = now;
    for (; next_ < std::size(kSteps) && now >= *since_ + kSteps[next_].after; ++next_)
      control.signal_job(kSteps[next_].signal);
    if (next_ == std::size(kSteps)) return -1;
    auto due = *since_ + kSteps[next_].after - now;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due).count());
  }

 private:
  struct Step {
    int signal;
    Clock::duration after;
  };
  static constexpr Step kSteps[] = {{SIGTERM, LineControl::kGrace},
                                    {SIGKILL, 2 * LineControl::kGrace}};
  std::optional<Clock::time_point> since_;
  std::size_t next_ = 0;
};

}  // namespace

std::expected<Drained, ExecError> drain(const std::vector<pid_t>& children, int fd, LineOutput& out,
                                        LineControl& control, std::string_view program) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
    return std::unexpected(ExecError::io(program, errno));
  // The pipe, then what tells of an interrupt, then one exit watch per child.
  std::vector<pollfd> fds{{fd, POLLIN, 0}, {control.wake_fd(), POLLIN, 0}};
  std::vector<balgin_sys::Fd> watches;
  bool on_clock = control.wake_fd() < 0;
  for (pid_t child : children) {
    watches.push_back(exit_watch(child));
    on_clock = on_clock || !watches.back();
    fds.push_back({watches.back().get(), POLLIN, 0});
  }
  auto reader = std::make_unique<Reader>(fd, out);
  Escalation escalation;
  std::size_t running = children.size();
  while (true) {
    int wait = escalation.step(control);
    if (on_clock && (wait < 0 || wait > 50)) wait = 50;
    if (::poll(fds.data(), fds.size(), wait) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ExecError::io(program, errno));
    }
    if (fds[1].revents != 0) control.consume_wake();
    if (fds[0].revents != 0) {
      bool ended = false;
      if (auto got = reader->read_once(ended); !got) return std::unexpected(got.error());
      if (out.cut()) return Drained::Cut;
      if (ended) fds[0].fd = -1;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      pollfd& watch = fds[i + 2];
      if (watch.fd == -2) continue;  // seen to have exited
      if (watches[i] ? watch.revents != 0 : has_exited(children[i])) {
        watch.fd = -2;  // poll skips negative descriptors
        --running;
      }
    }
    if (running > 0) continue;
    // Every child has ended, so everything they wrote is in the pipe. Read that much and no more:
    // what comes later is from descendants that outlived them.
    int left = 0;
    if (fds[0].fd < 0 || ::ioctl(fd, FIONREAD, &left) < 0) left = 0;
    for (auto want = static_cast<std::size_t>(left); want > 0;) {
      bool ended = false;
      auto got = reader->read_once(ended, want);
      if (!got) return std::unexpected(got.error());
      if (out.cut()) return Drained::Cut;
      if (ended || *got == 0) break;
      want -= *got;
    }
    return Drained::Ended;
  }
}

}  // namespace balgin_shell
