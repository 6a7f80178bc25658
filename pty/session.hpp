#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/fd.hpp"

namespace balgin_pty {

// Every failure of this module. The message is meant to be shown to the user as it is.
struct IoError {
  std::string message;
  int code = 0;  // the errno behind the failure, 0 when the input itself was refused
};

// The system's description of errnum, prefixed with what was being done when it failed.
IoError io_err(int errnum, std::string_view context = {});

using balgin_sys::Fd;

// A blocking reader of a program's output, independent of the session it came from, so that it
// can live on its own thread while the session is written to, resized or dropped elsewhere.
class PtyReader {
 public:
  explicit PtyReader(Fd fd) : fd_(std::move(fd)) {}

  // Blocks until output arrives. 0 bytes means the output has ended: every holder of the
  // program's side of the terminal has let go of it.
  std::expected<std::size_t, IoError> read(std::span<std::byte> buffer);
  std::expected<std::size_t, IoError> read(std::span<char> buffer);

  // For a reader that waits on several things at once (poll). The handle stays owned here.
  int native_handle() const { return fd_.get(); }

 private:
  Fd fd_;
};

// One program to start on a pseudo-terminal.
struct PtyCommand {
  std::string program;  // a path, or a name looked up along the PATH of env
  std::vector<std::string> args;
  std::filesystem::path cwd;               // empty: the host's own working directory
  std::map<std::string, std::string> env;  // exactly the program's environment
};

// One program running on its own pseudo-terminal. Dropping the session closes the terminal
// without signalling or waiting; the program is reaped in the background whenever it ends.
class PtySession {
 public:
  // Runs program with the host's environment plus SHELL (when the host has none), TERM
  // "xterm-256color", then env applied in order. Sizes below 1 are raised to 1.
  static std::expected<PtySession, IoError> spawn_program(
      std::string_view program, std::span<const std::string> args, const std::filesystem::path& cwd,
      std::span<const std::pair<std::string, std::string>> env, std::uint16_t rows,
      std::uint16_t cols);

  // Like spawn_program, but the program gets exactly env (a later pair wins over an earlier one
  // of the same name) instead of the host's environment: a variable the caller has removed stays
  // removed. TERM "xterm-256color" unless env sets it, and SHELL from the user database when
  // neither env nor the host has one.
  static std::expected<PtySession, IoError> spawn_in_env(
      std::string_view program, std::span<const std::string> args, const std::filesystem::path& cwd,
      std::span<const std::pair<std::string, std::string>> env, std::uint16_t rows,
      std::uint16_t cols);

  static std::expected<PtySession, IoError> spawn(const PtyCommand& command, std::uint16_t rows,
                                                  std::uint16_t cols);

  PtySession(PtySession&& other) noexcept;
  PtySession& operator=(PtySession&& other) noexcept;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();

  std::expected<PtyReader, IoError> reader() const;

  // Another handle on the controlling side, for callers that write without blocking. Every
  // handle on it shares one set of file status flags: making this one non-blocking makes them
  // all so, and the blocking operations of this module wait for readiness themselves.
  std::expected<Fd, IoError> duplicate() const;

  // Blocks while the terminal's input queue is full; may have written part of data on failure.
  std::expected<void, IoError> write_input(std::span<const std::byte> data);
  std::expected<void, IoError> write_input(std::string_view data);

  // Passed through as given: a size of 0 is the caller's choice here.
  std::expected<void, IoError> resize(std::uint16_t rows, std::uint16_t cols);

  // The exit code, or 128 + the signal number when a signal ended the program, as shells
  // report it. Waiting again returns the same code.
  std::expected<std::uint32_t, IoError> wait();

  pid_t pid() const { return pid_; }

 private:
  PtySession(Fd master, pid_t pid, Fd writer)
      : master_(std::move(master)), pid_(pid), writer_(std::move(writer)) {}
  void release() noexcept;

  Fd master_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::uint32_t exit_code_ = 0;
  Fd writer_;
};

}  // namespace balgin_pty
