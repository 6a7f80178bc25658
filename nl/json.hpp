#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "nl/resolve.hpp"

namespace balgin_nl {

// The answer of nl_resolve: an object with "program", "args", "command" and "explanation" in
// that order, or null when the request was not mapped.
nlohmann::ordered_json to_json(const std::optional<Resolution>& resolution);

}  // namespace balgin_nl
