#pragma once

#include <optional>
#include <string_view>

#include "nl/resolve.hpp"

// Everyday requests that each mean one command, as rows of one table: the phrases that ask for
// it (with holes for a program or file named in them), the words the request may hold besides,
// the command, and what it does.
namespace balgin_nl {

std::optional<Resolution> resolve_intent(std::string_view request);

// How many rows would answer the request: its tests hold this to at most one.
std::size_t intent_claims(std::string_view request);

}  // namespace balgin_nl
