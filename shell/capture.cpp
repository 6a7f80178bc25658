#include "shell/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sys/fd.hpp"

namespace balgin_shell {

std::expected<void, ExecError> LineOutput::write(std::string_view bytes) {
  if (bytes.size() > room()) {
    bytes = bytes.substr(0, room());
    cut_ = true;
  }
  if (bytes.empty()) return {};
  if (auto w = sink_.write(bytes); !w) return std::unexpected(ExecError{ExecError::Io{w.error()}});
  written_ += bytes.size();
  at_line_start_ = bytes.back() == '\n';
  return {};
}

std::expected<void, ExecError> LineOutput::finish() {
  if (!cut_) return {};
  std::string note = at_line_start_ ? "" : "\n";
  note += kCutNote;
  if (auto w = sink_.write(note); !w) return std::unexpected(ExecError{ExecError::Io{w.error()}});
  return {};
}

namespace {

ExecError failure(std::string_view program, int err) {
  std::string m(program);
  m += ": ";
  m += std::strerror(err);
  return {ExecError::Io{std::move(m)}};
}

// Readable once the child has ended; empty where the kernel has no pidfds, and the child is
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
  Reader(const std::vector<Capture>& streams, LineOutput& out) : streams_(streams), out_(out) {}

  // Reads what the pipe holds now, at most `limit` bytes. False once the output is cut.
  std::expected<bool, ExecError> read_now(std::size_t i, bool& ended,
                                          std::size_t limit = SIZE_MAX) {
    while (limit > 0) {
      ssize_t n = ::read(streams_[i].fd, buf_, std::min(sizeof buf_, limit));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n <= 0) {
        ended = true;
        return true;
      }
      limit -= static_cast<std::size_t>(n);
      if (auto t = take(i, {buf_, static_cast<std::size_t>(n)}); !t || !*t) return t;
    }
    return true;
  }

 private:
  std::expected<bool, ExecError> take(std::size_t i, std::string_view bytes) {
    std::size_t room = out_.room() - held_;
    bool fits = bytes.size() <= room;
    if (!fits) bytes = bytes.substr(0, room);
    if (std::string* held = streams_[i].held) {
      held->append(bytes);
      held_ += bytes.size();
    } else if (auto w = out_.write(bytes); !w) {
      return std::unexpected(w.error());
    }
    if (!fits) out_.mark_cut();
    return fits;
  }

  const std::vector<Capture>& streams_;
  LineOutput& out_;
  std::size_t held_ = 0;
  char buf_[65536];
};

}  // namespace

std::expected<Drained, ExecError> drain(pid_t child, const std::vector<Capture>& streams,
                                        LineOutput& out, std::string_view program) {
  std::vector<pollfd> fds;
  for (const auto& s : streams) {
    int fl = ::fcntl(s.fd, F_GETFL);
    if (fl < 0 || ::fcntl(s.fd, F_SETFL, fl | O_NONBLOCK) < 0)
      return std::unexpected(failure(program, errno));
    fds.push_back({s.fd, POLLIN, 0});
  }
  balgin_sys::Fd exited = exit_watch(child);
  fds.push_back({exited ? exited.get() : -1, POLLIN, 0});
  auto reader = std::make_unique<Reader>(streams, out);
  std::size_t open = streams.size();
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), exited ? -1 : 50) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(program, errno));
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      bool ended = false;
      auto more = reader->read_now(i, ended);
      if (!more) return std::unexpected(more.error());
      if (!*more) return Drained::Cut;
      if (ended) {
        fds[i].fd = -1;
        --open;
      }
    }
    if (open == 0 || !(exited ? fds.back().revents != 0 : has_exited(child))) continue;
    // The child has ended, so everything it wrote is in the pipes. Read that much and no more:
    // what comes later is from descendants that outlived it.
    for (std::size_t i = 0; i < streams.size(); ++i) {
      int left = 0;
      if (fds[i].fd < 0 || ::ioctl(fds[i].fd, FIONREAD, &left) < 0 || left <= 0) continue;
      bool ended = false;
      auto more = reader->read_now(i, ended, static_cast<std::size_t>(left));
      if (!more) return std::unexpected(more.error());
      if (!*more) return Drained::Cut;
    }
    break;
  }
  return Drained::Ended;
}

}  // namespace balgin_shell
