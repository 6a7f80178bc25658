#pragma once

#include <optional>
#include <string_view>

#include "nl/resolve.hpp"

// Requests that plainly ask for a short pipeline (at most three commands): counting, the N
// largest or newest, unique and repeated lines, a search within a listing. Each is one row of a
// table: its phrases, the pipeline with holes for what is read from the request, and what every
// stage does.
namespace balgin_nl {

std::optional<Resolution> resolve_pipeline(std::string_view request);

// How many rows of the table would answer the request; a request two rows claim is a fault of
// the table, which its tests look for.
std::size_t pipeline_claims(std::string_view request);

}  // namespace balgin_nl
