#include "desktop/request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace balgin_desktop {
namespace {

std::string nest(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// What the one request reader makes of a text: the call as "cmd args channel", or the error.
std::string read(std::string_view text) {
  auto message = parse_request(text);
  if (!message) return "error: " + message.error();
  auto call = read_call(std::move(*message));
  if (!call) return "error: " + call.error();
  return call->cmd + " " + call->args.dump() + " " +
         (call->channel ? std::to_string(*call->channel) : "-");
}

TEST(RequestReader, ReadsCallsAndRefusesWhatNoCommandTakes) {
  const std::string too_deep = "invalid request: nested deeper than 64 levels";
  struct Row {
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      {R"({"cmd":"core_version"})", "core_version {} -"},
      {R"({"cmd":"core_version","args":null})", "core_version {} -"},
      {R"({"cmd":"shell_spawn","args":{"onOutput":{"channel":7}}})",
       R"(shell_spawn {"onOutput":{"channel":7}} 7)"},
      {R"({"cmd":"shell_spawn","args":{"onOutput":1}})", R"(shell_spawn {"onOutput":1} -)"},
      {"not json", "error: invalid request: not JSON"},
      {"", "error: invalid request: not JSON"},
      {"[1]", "error: invalid request: the message must be a JSON object"},
      {R"({"cmd":5})", "error: invalid request: \"cmd\" must be a command name"},
      {R"({"cmd":"x","args":[1]})", "error: invalid request: \"args\" must be an object"},
      // A lone surrogate escape is not text: refused, never passed on.
      {R"({"cmd":"term_feed","args":{"data":"\ud800"}})", "error: invalid request: not JSON"},
      // Nesting: the limit itself is fine, one more is refused, however the value is placed and
      // whether or not the text is complete; brackets inside strings do not count.
      // (the message itself is the first level).
      {R"({"cmd":"x","args":{"a":)" + nest(62) + "}}", "x {\"a\":" + nest(62) + "} -"},
      {R"({"cmd":"x","args":{"a":)" + nest(63) + "}}", "error: " + too_deep},
      {R"({"id":)" + nest(100000) + "}", "error: " + too_deep},
      {std::string(100000, '{'), "error: " + too_deep},
      {R"({"cmd":"x","args":{"a":")" + std::string(1000, '[') + R"("}})",
       R"(x {"a":")" + std::string(1000, '[') + R"("} -)"},
      {R"({"cmd":"x","args":{"a":"\"[[[[[["}})", R"(x {"a":"\"[[[[[["} -)"},
  };
  for (const auto& row : rows) EXPECT_EQ(read(row.text), row.want) << row.text.substr(0, 80);
}

}  // namespace
}  // namespace balgin_desktop
