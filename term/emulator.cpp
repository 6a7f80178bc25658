/*
 * Runs the bytes through the parser, which drives the terminal.
 */
#include "term/emulator.hpp"

namespace balgin_term {

void Emulator::feed(std::span<const std::uint8_t> bytes) {
  parser.feed(bytes, term);
}

}  // namespace balgin_term
