#pragma once

// Tab completion of the word before the cursor: a command name (built-ins and programs on the
// shell's PATH) in command position, otherwise a path relative to the shell's directory. Every
// candidate is written with the shell's own quoting, so that the line reads back as the name; a
// name holding control characters is written in the $'...' form, its controls escaped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace balgin_shell {

// What completion reads of the shell: its directory and its own HOME and PATH.
struct CompletionContext {
  std::string cwd;
  std::optional<std::string> home;
  std::optional<std::string> path;
};

struct Completion {
  // The part of the line the candidates replace, in code points (the cursor is its end).
  std::size_t start = 0;
  std::size_t end = 0;
  // Replacement texts, quoted, sorted; a directory ends in "/".
  std::vector<std::string> candidates;
  // What a listing shows for each: the last part of the name, "/" after a directory. The name as
  // it is: whoever shows it escapes its control characters.
  std::vector<std::string> names;
};

// cursor counts code points of line (held to its length). Reads directories; never fails: what
// cannot be read offers nothing.
Completion complete(std::string_view line, std::size_t cursor, const CompletionContext& context);

}  // namespace balgin_shell
