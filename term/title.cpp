#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "term/term.hpp"

namespace balgin_term {

// The title reaches the window's title bar: control characters (C0, DEL, C1) are dropped so
// that nothing in it can act on whatever shows it, invalid UTF-8 becomes U+FFFD, and it is cut
// to kTitleMax characters.
void Term::osc_dispatch(std::span<const std::uint8_t> osc) {
  after_text_ = false;
  std::size_t i = 0;
  unsigned ps = 0;
  while (i < osc.size() && osc[i] >= '0' && osc[i] <= '9' && ps < 1000)
    ps = ps * 10 + (osc[i++] - '0');
  if (i == 0 || i >= osc.size() || osc[i] != ';') return;
  ++i;
  if (ps == 8) {
    // A string cut short lost the end of its address.
    set_link(osc.size() > kOscMax ? std::span<const std::uint8_t>{} : osc.subspan(i));
    return;
  }
  if (ps >= 10 && ps <= 12) {
    // Each item after the number asks for (or sets) the next colour: OSC 10;?;? asks for the
    // foreground and the background. Setting is not taken: the page's theme decides.
    std::string_view rest(reinterpret_cast<const char*>(osc.data() + i), osc.size() - i);
    for (unsigned which = ps; which <= 12; ++which) {
      const std::size_t semi = rest.find(';');
      if (rest.substr(0, semi) == "?") colour_query(which);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return;
  }
  if (ps != 0 && ps != 2) return;
  std::string text;
  std::size_t chars = 0;
  while (i < osc.size() && chars < kTitleMax) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(osc.data() + i, static_cast<utf8proc_ssize_t>(osc.size() - i), &c);
    if (n < 1) {
      c = 0xFFFD;
      i += 1;
    } else {
      i += static_cast<std::size_t>(n);
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
    utf8proc_uint8_t buf[4];
    text.append(reinterpret_cast<const char*>(buf),
                static_cast<std::size_t>(utf8proc_encode_char(c, buf)));
    ++chars;
  }
  title = std::move(text);
}

}  // namespace balgin_term
