#pragma once

#include <expected>
#include <string_view>
#include <utility>

namespace balgin_sys {

// A descriptor with exactly one owner; closed when the owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// A host started without standard streams gets 0 to 2 back from open and pipe. A descriptor of
// ours there is what a child's stream set-up overwrites, and what the host's stray writes to its
// own stderr would reach, so every one is moved above them (close-on-exec kept); errno on failure.
std::expected<void, int> lift_above_stdio(Fd& fd);

// Writes all of data, going on after short writes and interruptions; errno on failure.
std::expected<void, int> write_all(int fd, std::string_view data);

// Both ends close-on-exec and above the standard streams; errno on failure.
std::expected<Pipe, int> make_pipe();

}  // namespace balgin_sys
