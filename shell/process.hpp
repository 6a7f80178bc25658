#pragma once

#include <sys/types.h>

#include <array>
#include <expected>
#include <string>
#include <vector>

#include "sys/fd.hpp"
#include "sys/reaper.hpp"

namespace balgin_shell {

using balgin_sys::Fd;
using balgin_sys::make_pipe;
using balgin_sys::Pipe;

// errno on failure.
std::expected<Fd, int> open_file(const std::string& path, int flags);

// What a child is started with. Descriptors are borrowed and must not be below 10 unless they
// are the child's own number already; -1 closes that number in the child.
struct ChildSpec {
  std::string program;  // looked up along PATH of `env` when it has no '/'
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // NAME=value
  // The child's descriptors 0 to 9.
  std::array<int, 10> fds{0, 1, 2, -1, -1, -1, -1, -1, -1, -1};
  // The process group to join: 0 starts one led by the child, -1 stays in the host's.
  pid_t group = -1;
};

// Starts the child without copying this (possibly large) process; errno on failure.
std::expected<pid_t, int> spawn_child(const ChildSpec& spec);

// Blocks until the child ends: its exit code, or 1 when a signal ended it.
std::expected<int, int> wait_child(pid_t pid);

// Blocks until the child ends, and leaves it to be waited for; errno on failure.
std::expected<void, int> wait_exit(pid_t pid);

// The child is no longer ours to wait for; it is reaped in the background once it ends.
using balgin_sys::reap_later;

}  // namespace balgin_shell
