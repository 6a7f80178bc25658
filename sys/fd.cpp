#include "sys/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace balgin_sys {

void Fd::reset(int fd) {
  // No retry on EINTR: on Linux the descriptor is gone either way, and a retry could close a
  // number another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, int> lift_above_stdio(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno);
  fd.reset(moved);
  return {};
}

std::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  if (auto r = lift_above_stdio(p.read); !r) return std::unexpected(r.error());
  if (auto w = lift_above_stdio(p.write); !w) return std::unexpected(w.error());
  return p;
}

}  // namespace balgin_sys
