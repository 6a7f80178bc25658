#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "term/parser.hpp"
#include "term/term.hpp"

namespace balgin_term {

// The parser paired with a terminal: what the host holds for one terminal window. Not
// synchronised; the host serialises access.
struct Emulator {
  // Sizes are kept within 1..Term::kMaxCols and 1..Term::kMaxRows.
  Emulator(unsigned cols, unsigned rows) : term(cols, rows) {}

  // Bytes may stop anywhere, even inside a character or a sequence; the rest comes next time.
  void feed(std::span<const std::uint8_t> bytes);
  void feed(std::string_view bytes) {
    feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }

  Parser parser;
  Term term;
};

}  // namespace balgin_term
