#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "nl/resolve.hpp"
#include "shell/parse.hpp"

namespace balgin_nl {

// The shell must read `command` back as one pipeline of at most three simple commands, the first
// of them exactly `program` followed by `args`, with no list, redirection or assignment slipping
// in from the request. `stages` is how many commands the line must have; 0 accepts one to three.
inline ::testing::AssertionResult parses_back(const Resolution& res, std::size_t stages = 0) {
  auto parsed = balgin_shell::parse(res.command);
  if (!parsed) return ::testing::AssertionFailure() << "parse error: " << parsed.error();
  const auto& items = parsed->items;
  if (items.size() != 1 || items[0].second != balgin_shell::Sep::Seq)
    return ::testing::AssertionFailure() << "not one pipeline: " << res.command;
  const auto& commands = items[0].first.commands;
  if (commands.empty() || commands.size() > 3 || (stages != 0 && commands.size() != stages))
    return ::testing::AssertionFailure() << commands.size() << " commands: " << res.command;
  for (const auto& simple : commands)
    if (!simple.assigns.empty() || !simple.redirects.empty())
      return ::testing::AssertionFailure() << "redirection or assignment: " << res.command;
  if (commands[0].program != res.program || commands[0].args != res.args)
    return ::testing::AssertionFailure() << "words differ: " << res.command;
  return ::testing::AssertionSuccess();
}

// However a refusal word is put into an answered request (before it, after it, joined to it), the
// request gets no answer.
inline ::testing::AssertionResult refused_with_any_refusal_word(std::string_view request) {
  for (auto word : refusal_words) {
    const std::string bare(word.starts_with(' ') ? word.substr(1, word.size() - 2) : word);
    for (const std::string& changed :
         {bare + " " + std::string(request), std::string(request) + " " + bare,
          std::string(request) + " and " + bare + " them", "then " + bare + "d " + std::string(request)}) {
      if (auto got = resolve(changed))
        return ::testing::AssertionFailure() << changed << " gave " << got->command;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace balgin_nl
