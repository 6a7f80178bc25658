#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control-plane/policy.hpp"

namespace balgin_core {

// The gate's view of a line: beyond the words of each command, what a shell, `find` or `xargs` it
// starts would run, what it would overwrite, and what must never run at all.

struct Redirection {
  enum class Kind { In, Out, Append };
  Kind kind = Kind::Out;
  std::string target;  // as written, from the line's directory
};

// One command of a pipeline as it will run.
struct LineCommand {
  std::vector<std::string> assignments;  // NAME=value words before the program
  Command command;                       // an empty program for an assignment-only command
  std::vector<Redirection> redirects;    // in order; standard input is piped from the command
                                         // before unless one of them is an input
};

enum class PathKind { Missing, Directory, Regular, Other };

struct LineContext {
  std::string cwd;   // absolute: the directory relative paths are taken from
  std::string home;  // the home folder, or empty when there is none
  // What an absolute path names now.
  std::function<PathKind(const std::string&)> kind_of;
  // A shell's command text as this shell reads it: its pipelines, or nothing when it does not
  // parse. Text this shell reads differently from a POSIX shell is never given to it.
  std::function<std::optional<std::vector<std::vector<LineCommand>>>(std::string_view)> parse;
};

// The requests to judge for one pipeline, in the order its parts would run: for each command its
// own words, then what they do not show. Pure but for the two questions it asks the context.
std::vector<Request> look_through(std::span<const LineCommand> pipeline, const LineContext& ctx);

}  // namespace balgin_core
