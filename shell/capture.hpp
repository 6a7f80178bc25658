#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/exec.hpp"

namespace balgin_shell {

// Everything one line prints, on its way to the sink. A line prints at most kLimit bytes: a
// program that never stops (yes | cat) would otherwise grow the shell until the host dies.
class LineOutput {
 public:
  static constexpr std::size_t kLimit = std::size_t{16} << 20;
  static constexpr std::string_view kCutNote = "balgin: output cut at 16 MiB\n";

  explicit LineOutput(OutputSink& sink) : sink_(sink) {}

  // Passes on what still fits under the limit; the rest is dropped and the line marked cut.
  std::expected<void, ExecError> write(std::string_view bytes);
  std::size_t room() const { return kLimit - written_; }
  bool cut() const { return cut_; }
  void mark_cut() { cut_ = true; }
  // Once cut, the note saying so, on a line of its own.
  std::expected<void, ExecError> finish();

 private:
  OutputSink& sink_;
  std::size_t written_ = 0;
  bool cut_ = false;
  bool at_line_start_ = true;
};

// One pipe of a child's. Held output waits in `held` (standard error, shown after standard
// output); the rest goes straight to the line's output, so there is one copy of it.
struct Capture {
  int fd;
  std::string* held = nullptr;
};

enum class Drained { Ended, Cut };

// Reads the pipes until they end, or until `child` has exited and what it left in them has been
// read: a descendant it started in the background and that keeps a pipe open is not waited for.
// Stops at once with Cut when the line's output reaches its limit; held bytes count towards it.
// Errors carry `program` in their message.
std::expected<Drained, ExecError> drain(pid_t child, const std::vector<Capture>& streams,
                                        LineOutput& out, std::string_view program);

}  // namespace balgin_shell
