/*
 * Copies a resolution into JSON; ordered_json writes keys in insertion order, so moving these
 * assignments changes the output.
 */
#include "nl/json.hpp"

namespace balgin_nl {

nlohmann::ordered_json to_json(const std::optional<Resolution>& resolution) {
  if (!resolution) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["program"] = resolution->program;
  out["args"] = resolution->args;
  out["command"] = resolution->command;
  out["explanation"] = resolution->explanation;
  return out;
}

}  // namespace balgin_nl
