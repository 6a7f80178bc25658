#pragma once

#include <string>
#include <string_view>

namespace balgin_desktop {

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart (the practice the Unicode standard recommends and browsers follow),
// so a program's stray bytes show up as one mark each, never as a failed answer.
std::string lossy_utf8(std::string_view bytes);

}  // namespace balgin_desktop
