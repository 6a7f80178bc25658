#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace balgin_shell {

// Renders one word so that this shell (and any POSIX shell) reads it back as exactly that word.
// Command texts shown for approval or produced by the resolver are re-parsed before they run, so
// a word holding blanks or operators must not split or turn into syntax on the way back.
std::string quote_word(std::string_view word);

// The program and its arguments, each quoted, joined with single blanks.
std::string quote_command(std::string_view program, const std::vector<std::string>& args);

}  // namespace balgin_shell
