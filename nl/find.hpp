#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "nl/request.hpp"

// A request for files read into one find command: each phrase of it becomes one test or action
// of find, by the rows of one table, and a request with a word no row or the vocabulary explains
// gets no command.
namespace balgin_nl {

std::optional<Built> find_files(Request& r);

// Words a find request may hold without their changing the command.
std::span<const std::string_view> find_vocabulary();

}  // namespace balgin_nl
