// What the terminal answers when a program asks: its identity, its cursor, its modes and its
// colours. Answers wait in the reply queue for the host, which sends them to the program
// whose output held the question.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "term/term.hpp"

namespace balgin_term {

void Term::device_status(std::uint16_t what, bool dec) {
  if (dec) {
    switch (what) {
      case 6: {
        // DECXCPR: the position, and the page, which is always the first.
        const unsigned top = origin_ ? screen.scroll_top() : 0;
        reply("\x1b[?" + std::to_string(screen.cursor_row - top + 1) + ";" +
              std::to_string(screen.cursor_col + 1) + ";1R");
        break;
      }
      case 15:
        reply("\x1b[?13n");  // no printer
        break;
      case 25:
        reply("\x1b[?20n");  // user-defined keys unlocked
        break;
      case 26:
        reply("\x1b[?27;1;0;0n");  // a North American keyboard, ready
        break;
      default:
        break;
    }
    return;
  }
  switch (what) {
    case 0:
      // Primary attributes: a VT220 with ANSI colour.
      reply("\x1b[?62;22c");
      break;
    case 1:
      // Secondary attributes: a VT220, firmware 10, no options.
      reply("\x1b[>1;10;0c");
      break;
    case 2:
      // Tertiary attributes: the unit's identity, which names no one in particular.
      reply("\x1bP!|00000000\x1b\\");
      break;
    case 5:
      reply("\x1b[0n");  // no malfunction
      break;
    case 6: {
      // CPR counts from the region's top in origin mode, from the screen's otherwise.
      const unsigned top = origin_ ? screen.scroll_top() : 0;
      reply("\x1b[" + std::to_string(screen.cursor_row - top + 1) + ";" +
            std::to_string(screen.cursor_col + 1) + "R");
      break;
    }
    case 1000:
    case 1001:
      // DECREQTPARM: no parity, eight bits, 38400 baud both ways, clock multiplier 1, no flags;
      // 2 answers a request that allows unsolicited reports, 3 one that does not.
      reply("\x1b[" + std::to_string(what - 1000 + 2) + ";1;1;128;128;1;0x");
      break;
    default:
      break;
  }
}

void Term::report_mode(const Params& params, bool dec) {
  const std::uint16_t n = params.value(0);
  const unsigned state =
      dec ? mode_state(static_cast<DecMode>(n)) : mode_state(static_cast<AnsiMode>(n));
  reply(std::string(dec ? "\x1b[?" : "\x1b[") + std::to_string(n) + ";" + std::to_string(state) +
        "$y");
}

void Term::colour_query(unsigned which) {
  const Color c = which == 10 ? theme_.fg : which == 11 ? theme_.bg : theme_.cursor;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\x1b]" + std::to_string(which) + ";rgb:";
  for (const std::uint8_t v : {c.r, c.g, c.b}) {
    // Eight bits scaled to sixteen: ab becomes abab.
    for (int k = 0; k < 2; ++k) {
      out += kHex[v >> 4];
      out += kHex[v & 0xF];
    }
    out += '/';
  }
  out.back() = '\x1b';
  out += '\\';
  reply(out);
}

}  // namespace balgin_term
