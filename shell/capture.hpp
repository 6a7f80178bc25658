#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/exec.hpp"
#include "shell/line_control.hpp"

namespace balgin_shell {

// Everything one line prints, on its way to the sink, passed on in pieces that end at character
// boundaries. A line that is captured prints at most kLimit bytes: a program that never stops
// (yes | cat) would otherwise grow the shell until the host dies. A sink that streams holds the
// line back itself while its reader is behind, so nothing piles up and nothing is cut.
class LineOutput {
 public:
  static constexpr std::size_t kLimit = std::size_t{16} << 20;
  static constexpr std::string_view kCutNote = "balgin: output cut at 16 MiB\n";

  explicit LineOutput(OutputSink& sink);

  // Passes on what still fits under the limit; the rest is dropped and the line marked cut.
  std::expected<void, ExecError> write(std::string_view bytes);
  bool cut() const { return cut_; }
  // Passes on the bytes of a character left cut off at the end, and once cut, the note saying
  // so on a line of its own.
  std::expected<void, ExecError> finish();

 private:
  std::expected<void, ExecError> pass(std::string_view bytes);

  OutputSink& sink_;
  const std::size_t limit_;
  std::size_t written_ = 0;
  std::string held_;  // the start of a character whose end has not come yet
  bool cut_ = false;
  bool at_line_start_ = true;
};

enum class Drained { Ended, Cut };

// Reads the line's pipe (standard output of the last command and standard error of every
// command, in the order written) until every one of `children` has exited and what they left in
// the pipe has been read: a descendant started in the background that keeps the pipe open is not
// waited for. Stops at once with Cut when the line's output reaches its limit. Once the line is
// interrupted, it signals the job more firmly as each grace period passes (see LineControl).
// Errors carry `program` in their message.
std::expected<Drained, ExecError> drain(const std::vector<pid_t>& children, int fd, LineOutput& out,
                                        LineControl& control, std::string_view program);

}  // namespace balgin_shell
