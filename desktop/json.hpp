#pragma once

// The JSON the host speaks: requests, answers, channel messages and the audit trail.

#include <string>

#include <nlohmann/json.hpp>

namespace balgin_desktop {

// Objects keep their keys in the order they were added, so answers read as documented.
using Json = nlohmann::ordered_json;

// The compact text of a value. Text from programs and the shell is made valid UTF-8 before it
// gets here; a byte that is not, in a value some caller built itself, becomes U+FFFD rather than
// an exception that would lose the whole message.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace balgin_desktop
