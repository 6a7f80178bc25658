#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns one plain-language request into at most one shell command with a short explanation, by a
// fixed table of phrase rules. Pure: the same text always gives the same answer.
namespace balgin_nl {

struct Resolution {
  std::string program;
  std::vector<std::string> args;  // an object from the request stays one element, blanks and all
  std::string command;            // parses back into exactly program and args
  std::string explanation;

  bool operator==(const Resolution&) const = default;
};

// A request mentioning any of these, even inside a longer word, is never mapped: a false refusal
// costs a retyped command, a false match could cost data.
inline constexpr std::array<std::string_view, 14> refusal_words = {
    "delete", "remove", " rm ",     "erase",  "destroy",   "kill",  "format",
    "wipe",   "sudo",   "shutdown", "reboot", "overwrite", "chmod", "chown"};

// A request is one typed line; one longer than this many words is no request the rules were
// written for, and reading it would only hold up the commands behind it.
inline constexpr std::size_t max_request_words = 60;

// Whether `request` has more words than max_request_words, counted without building them.
bool too_long(std::string_view request);

// Nothing when the request is blank, refused or matches no rule.
std::optional<Resolution> resolve(std::string_view input);

Resolution res(std::string_view program, std::vector<std::string> args,
               std::string_view explanation);
Resolution res_arg(std::string_view program, std::string arg, std::string_view explanation);
Resolution res_prog(std::string_view program, std::vector<std::string> args,
                    std::string_view command, std::string_view explanation);

// The command text the shell will run. Every word is quoted where needed, because arguments come
// from text the user typed or pasted and must not turn into operators or split on blanks.
std::string render(std::string_view program, const std::vector<std::string>& args);

}  // namespace balgin_nl
