#pragma once

#include <optional>
#include <string_view>

#include "nl/resolve.hpp"

namespace balgin_nl {

// Everyday tasks tried after the fixed rules: finding and searching files, counting, archives,
// copies, processes, ports, system facts, the network and git history. Each rule answers only when
// it accounts for every word; its explanation names what it read and the argument that came of
// it ("python files → -name '*.py'").
std::optional<Resolution> resolve_everyday(std::string_view request);

}  // namespace balgin_nl
