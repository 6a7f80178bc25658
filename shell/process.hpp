#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace balgin_shell {

// One owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// errno on failure.
std::expected<Pipe, int> make_pipe();
std::expected<Fd, int> open_file(const std::string& path, int flags);

// What a child is started with. Descriptors are borrowed; -1 leaves the stream to the parent's.
struct ChildSpec {
  std::string program;  // looked up along PATH of `env` when it has no '/'
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // NAME=value
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the child without copying this (possibly large) process; errno on failure.
std::expected<pid_t, int> spawn_child(const ChildSpec& spec);

// Blocks until the child ends: its exit code, or 1 when a signal ended it.
std::expected<int, int> wait_child(pid_t pid);

// The child is no longer ours to wait for; it is reaped in the background once it ends.
void reap_later(pid_t pid);

}  // namespace balgin_shell
