#pragma once

// A call from the page as both transports receive it: {"cmd": NAME, "args": {...}}, where a
// channel the page made stands in "args.onOutput" as {"channel": N}.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/bridge.hpp"

namespace balgin_desktop {

struct PageCall {
  std::string cmd;
  Json args;                            // an object; none given reads as {}
  std::optional<std::int64_t> channel;  // the N of "onOutput": {"channel": N}
};

// The call in a parsed message, or the text to reject it with.
std::expected<PageCall, std::string> read_call(Json message);

}  // namespace balgin_desktop
