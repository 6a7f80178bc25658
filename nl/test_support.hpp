#pragma once

#include <gtest/gtest.h>

#include "nl/resolve.hpp"
#include "shell/parse.hpp"

namespace balgin_nl {

// The shell must read `command` back as exactly one simple command: `program` followed by `args`,
// with no operator, redirection or extra word slipping in from the request.
inline ::testing::AssertionResult parses_back(const Resolution& res) {
  auto parsed = balgin_shell::parse(res.command);
  if (!parsed) return ::testing::AssertionFailure() << "parse error: " << parsed.error();
  const auto& items = parsed->items;
  if (items.size() != 1 || items[0].second != balgin_shell::Sep::Seq ||
      items[0].first.commands.size() != 1)
    return ::testing::AssertionFailure() << "not one simple command: " << res.command;
  const auto& simple = items[0].first.commands[0];
  if (!simple.assigns.empty() || !simple.redirects.empty() || simple.program != res.program ||
      simple.args != res.args)
    return ::testing::AssertionFailure() << "words differ: " << res.command;
  return ::testing::AssertionSuccess();
}

}  // namespace balgin_nl
