// Hyperlinks (OSC 8) and titles (OSC 0 and 2) among any output, resizes and resets.
//
// Input: a program of steps, each an opcode byte and its operands: raw output; a link opened
// with a given address; a title; a burst of many distinct links (which fills the link table
// and makes it sweep); a resize; a reset or screen switch.
// Properties, checked as the steps go and at the end: every cell, the pen and the saved cursors
// hold either no link or one whose address is in the table and is one a link may carry; a
// character printed under a burst's link still holds that very address (the table never gives a
// number in use to another address); a link opened with a valid address is the pen's while the
// table has room; the title is what the OSC carried, controls dropped, invalid UTF-8 replaced,
// cut to its limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "term/cell.hpp"
#include "term/emulator.hpp"
#include "term/links.hpp"

namespace {

using balgin_fuzz::check;
using balgin_term::Cell;
using balgin_term::Emulator;
using balgin_term::LinkTable;
using balgin_term::Screen;
using balgin_term::Term;

// Addresses of the bursts, numbered; other output is kept from forging them (no 'g' passes).
constexpr std::string_view kBurst = "https://g/";

// The character printed under a burst's n-th address: one of its own, so that a number the
// table gave to another address while a cell held it shows.
constexpr char32_t burst_char(unsigned long n) {
  return U'\u4E00' + static_cast<char32_t>(n % 20992);
}

std::string utf8(char32_t c) {
  std::string s;
  s += static_cast<char>(0xE0 | (c >> 12));
  s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool empty() const { return p == end; }
  std::uint8_t byte() { return p == end ? 0 : *p++; }
  std::string bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};

// The bytes of an OSC string as the parser collects them: BEL, ESC, CAN and SUB would end or
// cancel it, so they are left out of what is sent; the other C0 controls are ignored inside.
std::string osc_text(std::string s) {
  for (char& c : s) {
    if (c == 0x07 || c == 0x18 || c == 0x1A || c == 0x1B) c = 0x01;
  }
  return s;
}
std::string osc_collected(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

// The title an OSC 0 or 2 with this text gives, written here from its description.
std::string expected_title(std::string_view s) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < s.size() && chars < Term::kTitleMax) {
    std::size_t n = 1;
    while (n <= 4 && i + n <= s.size() && !balgin_fuzz::valid_utf8(s.substr(i, n))) ++n;
    std::string_view ch;
    if (n <= 4 && i + n <= s.size()) {
      ch = s.substr(i, n);
      i += n;
    } else {
      ch = "\xEF\xBF\xBD";
      i += 1;
    }
    const auto b0 = static_cast<unsigned char>(ch[0]);
    if (b0 < 0x20 || b0 == 0x7F) continue;
    if (b0 == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0) continue;  // C1
    out += ch;
    ++chars;
  }
  return out;
}

void check_cell_links(const Term& t, std::span<const Cell> cells) {
  for (const Cell& c : cells) {
    if (c.link == 0) continue;
    const std::string_view uri = t.links.uri(c.link);
    check(balgin_term::valid_link_uri(uri), "a cell holds a link the table does not have");
    if (uri.starts_with(kBurst) && c.c != 0) {
      check(c.c == burst_char(std::stoul(std::string(uri.substr(kBurst.size())))),
            "a cell holds another character's link");
    }
  }
}

void check_links(const Term& t) {
  check(t.links.size() <= LinkTable::kMaxLinks, "link table past its limit");
  const auto held = [&](std::uint16_t id) {
    return id == 0 || balgin_term::valid_link_uri(t.links.uri(id));
  };
  check(held(t.pen.link), "the pen holds a link the table does not have");
  for (const Screen* s : {&t.screen, t.saved_screen ? &*t.saved_screen : nullptr}) {
    if (s == nullptr) continue;
    for (unsigned r = 0; r < s->rows(); ++r) check_cell_links(t, s->row(r));
    if (s->saved) check(held(s->saved->pen.link), "a saved cursor holds a lost link");
  }
  for (std::size_t i = 0; i < t.scrollback.size(); ++i) check_cell_links(t, t.scrollback.stored(i));
}

void check_title(const Term& t) {
  check(balgin_fuzz::valid_utf8(t.title), "the title is not UTF-8");
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.title.size(); ++i) {
    const auto b = static_cast<unsigned char>(t.title[i]);
    if ((b & 0xC0) != 0x80) ++chars;
    check(b >= 0x20 && b != 0x7F, "a control character in the title");
    if (b == 0xC2 && i + 1 < t.title.size()) {
      check(static_cast<unsigned char>(t.title[i + 1]) >= 0xA0, "a C1 control in the title");
    }
  }
  check(chars <= Term::kTitleMax, "the title is past its limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Emulator e(1 + data[0] % 40u, 1 + data[1] % 12u);
  Reader in{data + 2, data + size};
  unsigned burst = 0;  // addresses handed out by bursts so far
  const std::string_view st = "\x1b\\";

  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    const std::uint8_t op = in.byte();
    switch (op % 6) {
      case 0: {  // raw output
        std::string raw = in.bytes(in.byte());
        for (char& c : raw)
          if (c == 'g') c = 'h';
        e.feed(raw);
        break;
      }
      case 1: {  // a link with an address, then a character under it
        const std::string params = osc_text(in.bytes(in.byte() % 8));
        const std::size_t len = in.byte();
        std::string uri = osc_text(in.bytes(op & 0x80 ? len * 9 : len));
        for (char& c : uri)
          if (c == 'g') c = 'h';
        if (params.find(';') != std::string::npos) break;
        std::string seq = "\x18\x1b]8;" + params + ";" + uri;
        seq += op & 0x40 ? std::string(st) : std::string("\x07");
        e.feed(seq);
        const std::string got = osc_collected(uri);
        const std::size_t osc_size = 3 + osc_collected(params).size() + got.size();
        const bool valid = balgin_term::valid_link_uri(got) && osc_size <= balgin_term::kOscMax;
        if (!valid) {
          check(e.term.pen.link == 0, "an address a link may not carry was taken");
        } else if (e.term.pen.link != 0) {
          check(e.term.links.uri(e.term.pen.link) == got, "the pen holds another address");
        } else {
          check(e.term.links.full(), "a valid link refused while the table has room");
        }
        e.feed("x");
        break;
      }
      case 2: {  // a title
        const std::size_t len = in.byte();
        const std::string text = osc_text(in.bytes(op & 0x80 ? len * 5 : len));
        const std::string seq = std::string("\x18\x1b]") + (op & 0x40 ? "0;" : "2;") + text;
        e.feed(seq + (op & 0x20 ? std::string(st) : std::string("\x07")));
        const std::string collected = osc_collected(text);
        if (collected.size() + 2 <= balgin_term::kOscMax) {
          check(e.term.title == expected_title(collected), "the title is not what was sent");
        }
        break;
      }
      case 3: {  // a burst of distinct links
        const unsigned n = 1u + in.byte() * 24u;
        std::string out = "\x18";
        for (unsigned k = 0; k < n; ++k, ++burst) {
          out += "\x1b]8;;" + std::string(kBurst) + std::to_string(burst);
          out += st;
          out += utf8(burst_char(burst));
          if (k % 7 == 6) out += "\r\n";
        }
        out += "\x1b]8;;\x1b\\";
        e.feed(out);
        break;
      }
      case 4: {  // a resize
        const unsigned cols = 1 + in.byte() % 40u;
        const unsigned rows = 1 + in.byte() % 12u;
        e.term.resize(cols, rows);
        break;
      }
      case 5: {  // resets, erasing, the screens and the saved cursor
        static constexpr std::string_view kSteps[] = {
            "\x1b"
            "c",
            "\x1b[2J",
            "\x1b[3J",
            "\x1b[?1049h",
            "\x1b[?1049l",
            "\x1b"
            "7",
            "\x1b"
            "8",
            "\x1b[K",
            "\x1b[L",
            "\x1b[M",
            "\x1b[P",
            "\x1b[@",
            "\x1b[S",
            "\x1b[T",
            "\x1b[?1047h",
            "\x1b[?1047l"};
        e.feed("\x18");
        e.feed(kSteps[in.byte() % std::size(kSteps)]);
        break;
      }
    }
    // A lost link stays lost in the cells that hold it, so a pass over every cell now and then
    // finds it; one per step would cost most of the run.
    if (steps % 8 == 7 || op % 6 == 3) check_links(e.term);
    check_title(e.term);
  }
  check_links(e.term);
  return 0;
}
