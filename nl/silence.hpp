#pragma once

#include <string>
#include <string_view>

// What the assistant says when it proposes no command: one line naming what it understood of the
// request and a kind of request that works.
namespace balgin_nl {

// "balgin: I don't propose commands that delete; try: list the .tmp files"
std::string silence(std::string_view input);

}  // namespace balgin_nl
