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

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace balgin_sys
