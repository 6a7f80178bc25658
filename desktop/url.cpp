#include "desktop/url.hpp"

#include <cctype>

namespace balgin_desktop {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Anything else (file:, javascript:, a custom scheme a desktop handler would run) is refused: a
// link in a program's output must not reach more than a browser.
std::expected<std::string, std::string> web_url(std::string_view url) {
  if (url.size() > kMaxUrl) return std::unexpected("the address is too long");
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F)
      return std::unexpected("the address has blanks or control characters");
  }
  std::string_view scheme;
  if (starts_with_nocase(url, "https://")) {
    scheme = "https";
  } else if (starts_with_nocase(url, "http://")) {
    scheme = "http";
  } else {
    return std::unexpected("only http and https addresses are opened");
  }
  const std::string_view rest = url.substr(scheme.size() + 3);
  const std::size_t host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host.front() == ':') return std::unexpected("the address has no host");
  std::string out(scheme);
  out += url.substr(scheme.size());
  return out;
}

}  // namespace balgin_desktop
