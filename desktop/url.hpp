#pragma once
// Addresses the page may ask the desktop to open: web pages only.
#include <expected>
#include <string>
#include <string_view>

namespace balgin_desktop {

// The longest address taken; longer ones are refused rather than cut.
inline constexpr std::size_t kMaxUrl = 4096;

// The address when it is an http or https URL with a host, without blanks or control
// characters and at most kMaxUrl bytes; otherwise why it is refused. The scheme is given back
// in lower case.
std::expected<std::string, std::string> web_url(std::string_view url);

}  // namespace balgin_desktop
