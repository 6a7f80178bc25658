#pragma once

// A call as every transport receives it: {"cmd": NAME, "args": {...}}, where a channel the page
// made stands in "args.onOutput" as {"channel": N}. One reader for all of them, so a request is
// accepted or refused by the same rules whichever way it came.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/json.hpp"

namespace balgin_desktop {

// Deeper nesting than any command takes; beyond it a request is refused before anything walks
// it recursively (printing a value that deep would overflow the stack).
inline constexpr std::size_t kMaxRequestDepth = 64;

struct PageCall {
  std::string cmd;
  Json args;                            // an object; none given (or null) reads as {}
  std::optional<std::int64_t> channel;  // the N of "onOutput": {"channel": N}
};

// The JSON text of one request, parsed, or the text to refuse it with: not JSON, or nested
// deeper than kMaxRequestDepth.
std::expected<Json, std::string> parse_request(std::string_view text);

// The call in a parsed message, or the text to reject it with.
std::expected<PageCall, std::string> read_call(Json message);

}  // namespace balgin_desktop
