/*
 * Turns request text into a PageCall in two steps, each giving either a value or the text to
 * refuse it with. parse_request measures the nesting before it builds any JSON value; read_call
 * then checks the message's shape and moves the arguments out of it.
 */
#include "desktop/request.hpp"

#include <utility>

namespace balgin_desktop {

namespace {

// Counts brackets outside strings: cheaper than a parse, and it looks at nothing recursively.
bool nested_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 64th open level passes and the 65th stops the scan at once.
      if (++depth > kMaxRequestDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored, since the unsigned count would wrap; the parser
      // refuses such text.
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<Json, std::string> parse_request(std::string_view text) {
  if (nested_too_deep(text)) {
    return std::unexpected("invalid request: nested deeper than " +
                           std::to_string(kMaxRequestDepth) + " levels");
  }
  // The false turns exceptions off, so bad text comes back as a discarded value.
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::unexpected("invalid request: not JSON");
  return message;
}

std::expected<PageCall, std::string> read_call(Json message) {
  if (!message.is_object()) {
    return std::unexpected("invalid request: the message must be a JSON object");
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected("invalid request: \"cmd\" must be a command name");
  }
  // Starting from an empty object makes absent and null args read alike.
  PageCall call{cmd->get<std::string>(), Json::object(), std::nullopt};
  if (auto given = message.find("args"); given != message.end() && !given->is_null()) {
    if (!given->is_object()) return std::unexpected("invalid request: \"args\" must be an object");
    call.args = std::move(*given);
  }
  // Anything else in "onOutput" is left for the command to reject by its own rules.
  if (auto output = call.args.find("onOutput"); output != call.args.end() && output->is_object()) {
    auto number = output->find("channel");
    if (number != output->end() && number->is_number_integer()) {
      call.channel = number->get<std::int64_t>();
    }
  }
  return call;
}

}  // namespace balgin_desktop
