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

// A word for a person to read before approving it: as quote_word gives it, unless it holds a
// character that a terminal shows as nothing or that changes how text is shown (controls, DEL,
// C1 controls, invisible format characters) or bytes that are not UTF-8. Such a word is written
// in the $'...' form that POSIX shells read, with each of those as an escape (\x1f, \u200b),
// so that "rm 'a<U+001F>b'" never looks like "rm 'ab'". This shell does not read that form
// back: the text is for showing, not for running.
std::string show_word(std::string_view word);

// The program and its arguments, each shown, joined with single blanks.
std::string show_command(std::string_view program, const std::vector<std::string>& args);

}  // namespace balgin_shell
