/*
 * Checks a parsed message step by step and returns either a PageCall or the text for the first
 * check that failed.
 */
#include "desktop/window/call.hpp"

#include <utility>

namespace balgin_desktop {

std::expected<PageCall, std::string> read_call(Json message) {
  if (!message.is_object()) {
    return std::unexpected("invalid request: the message must be a JSON object");
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected("invalid request: \"cmd\" must be a command name");
  }
  PageCall call{cmd->get<std::string>(), Json::object(), std::nullopt};
  // Missing and null both keep the empty object set above; an array or a string is refused.
  if (auto given = message.find("args"); given != message.end() && !given->is_null()) {
    if (!given->is_object()) return std::unexpected("invalid request: \"args\" must be an object");
    call.args = std::move(*given);
  }
  // Anything else in "onOutput" is left for the command to reject by its own rules.
  if (auto output = call.args.find("onOutput"); output != call.args.end() && output->is_object()) {
    auto number = output->find("channel");
    // {"channel": 7} gives 7, while "7" or 7.5 leaves the channel unset and the call still
    // succeeds.
    if (number != output->end() && number->is_number_integer()) {
      call.channel = number->get<std::int64_t>();
    }
  }
  return call;
}

}  // namespace balgin_desktop
