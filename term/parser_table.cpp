#include "term/parser.hpp"

namespace balgin_term {

namespace {

using State = Parser::State;
using Action = Parser::Action;
using Transition = Parser::Transition;
using Table = std::array<std::array<Transition, 256>, Parser::kStates>;

struct Builder {
  Table t{};

  // Default for every state: bytes are ignored and the state is kept.
  constexpr Builder() {
    for (std::size_t s = 0; s < Parser::kStates; ++s) {
      for (auto& e : t[s]) e = Transition{Action::None, static_cast<State>(s), false};
    }
  }
  constexpr void stay(State s, unsigned lo, unsigned hi, Action a) {
    for (unsigned b = lo; b <= hi; ++b) t[static_cast<std::size_t>(s)][b] = {a, s, false};
  }
  constexpr void go(State s, unsigned lo, unsigned hi, Action a, State next) {
    for (unsigned b = lo; b <= hi; ++b) t[static_cast<std::size_t>(s)][b] = {a, next, true};
  }
  // C0 controls other than CAN, SUB and ESC, which every state handles the same way.
  constexpr void c0(State s, Action a) {
    stay(s, 0x00, 0x17, a);
    stay(s, 0x19, 0x19, a);
    stay(s, 0x1C, 0x1F, a);
  }
};

constexpr Table build() {
  Builder b;
  for (std::size_t i = 0; i < Parser::kStates; ++i) {
    const auto s = static_cast<State>(i);
    b.go(s, 0x18, 0x18, Action::Execute, State::Ground);
    b.go(s, 0x1A, 0x1A, Action::Execute, State::Ground);
    b.go(s, 0x1B, 0x1B, Action::None, State::Escape);
    // UTF-8 replaces the 8-bit C1 controls: bytes 0x80..0xFF never start or end a sequence,
    // and the ground state decodes them as text before the table is consulted.
  }

  b.c0(State::Ground, Action::Execute);
  b.stay(State::Ground, 0x20, 0x7E, Action::Print);

  b.c0(State::Escape, Action::Execute);
  b.go(State::Escape, 0x20, 0x2F, Action::Collect, State::EscapeIntermediate);
  b.go(State::Escape, 0x30, 0x7E, Action::EscDispatch, State::Ground);
  b.go(State::Escape, 0x5B, 0x5B, Action::None, State::CsiEntry);
  b.go(State::Escape, 0x5D, 0x5D, Action::None, State::OscString);
  b.go(State::Escape, 0x50, 0x50, Action::None, State::DcsEntry);
  b.go(State::Escape, 0x58, 0x58, Action::None, State::SosPmApcString);
  b.go(State::Escape, 0x5E, 0x5F, Action::None, State::SosPmApcString);

  b.c0(State::EscapeIntermediate, Action::Execute);
  b.stay(State::EscapeIntermediate, 0x20, 0x2F, Action::Collect);
  b.go(State::EscapeIntermediate, 0x30, 0x7E, Action::EscDispatch, State::Ground);

  b.c0(State::CsiEntry, Action::Execute);
  b.go(State::CsiEntry, 0x20, 0x2F, Action::Collect, State::CsiIntermediate);
  b.go(State::CsiEntry, 0x30, 0x39, Action::Param, State::CsiParam);
  b.go(State::CsiEntry, 0x3A, 0x3A, Action::Param,
       State::CsiParam);  // ':' separates sub-parameters
  b.go(State::CsiEntry, 0x3B, 0x3B, Action::Param, State::CsiParam);
  b.go(State::CsiEntry, 0x3C, 0x3F, Action::Collect, State::CsiParam);
  b.go(State::CsiEntry, 0x40, 0x7E, Action::CsiDispatch, State::Ground);

  b.c0(State::CsiParam, Action::Execute);
  b.stay(State::CsiParam, 0x30, 0x3B, Action::Param);  // ':' separates sub-parameters
  b.go(State::CsiParam, 0x3C, 0x3F, Action::None, State::CsiIgnore);
  b.go(State::CsiParam, 0x20, 0x2F, Action::Collect, State::CsiIntermediate);
  b.go(State::CsiParam, 0x40, 0x7E, Action::CsiDispatch, State::Ground);

  b.c0(State::CsiIntermediate, Action::Execute);
  b.stay(State::CsiIntermediate, 0x20, 0x2F, Action::Collect);
  b.go(State::CsiIntermediate, 0x30, 0x3F, Action::None, State::CsiIgnore);
  b.go(State::CsiIntermediate, 0x40, 0x7E, Action::CsiDispatch, State::Ground);

  b.c0(State::CsiIgnore, Action::Execute);
  b.go(State::CsiIgnore, 0x40, 0x7E, Action::None, State::Ground);

  // Device control strings are recognised so that their content is skipped, never acted on.
  b.go(State::DcsEntry, 0x20, 0x2F, Action::Collect, State::DcsIntermediate);
  b.go(State::DcsEntry, 0x30, 0x39, Action::Param, State::DcsParam);
  b.go(State::DcsEntry, 0x3A, 0x3A, Action::None, State::DcsIgnore);
  b.go(State::DcsEntry, 0x3B, 0x3B, Action::Param, State::DcsParam);
  b.go(State::DcsEntry, 0x3C, 0x3F, Action::Collect, State::DcsParam);
  b.go(State::DcsEntry, 0x40, 0x7E, Action::None, State::DcsPassthrough);

  b.stay(State::DcsParam, 0x30, 0x39, Action::Param);
  b.stay(State::DcsParam, 0x3B, 0x3B, Action::Param);
  b.go(State::DcsParam, 0x3A, 0x3A, Action::None, State::DcsIgnore);
  b.go(State::DcsParam, 0x3C, 0x3F, Action::None, State::DcsIgnore);
  b.go(State::DcsParam, 0x20, 0x2F, Action::Collect, State::DcsIntermediate);
  b.go(State::DcsParam, 0x40, 0x7E, Action::None, State::DcsPassthrough);

  b.stay(State::DcsIntermediate, 0x20, 0x2F, Action::Collect);
  b.go(State::DcsIntermediate, 0x30, 0x3F, Action::None, State::DcsIgnore);
  b.go(State::DcsIntermediate, 0x40, 0x7E, Action::None, State::DcsPassthrough);

  // Passthrough and ignore keep the defaults: everything up to ESC (ST), CAN or SUB is dropped.

  // OSC strings (the window title among them) are collected and handed over when they end. BEL
  // ends one as well as ST (ESC \) does, since many programs terminate titles that way; CAN
  // and SUB cancel it.
  b.stay(State::OscString, 0x20, 0xFF, Action::OscPut);
  b.go(State::OscString, 0x07, 0x07, Action::OscEnd, State::Ground);
  b.go(State::OscString, 0x1B, 0x1B, Action::OscEnd, State::Escape);

  return b.t;
}

}  // namespace

constinit const Table Parser::kTable = build();

}  // namespace balgin_term
