#pragma once

// The parser's feed loop, kept in a header of its own so that it is compiled together with its
// handler: the terminal's print and csi_dispatch are inlined into it, which a call across units
// would forbid. Only units that instantiate the loop include this; everything else declares
// the instantiation (see term.hpp) and includes term/parser.hpp alone.

#include <cstddef>
#include <cstdint>
#include <span>

#include "term/parser.hpp"

namespace balgin_term {

template <class Handler>
void Parser::feed(std::span<const std::uint8_t> bytes, Handler& h) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    const std::uint8_t b = *p;
    if (need_ != 0) {
      if (b >= lo_ && b <= hi_) {
        cp_ = (cp_ << 6) | (b & 0x3F);
        lo_ = 0x80;
        hi_ = 0xBF;
        ++p;
        if (--need_ == 0) emit_code_point(cp_, h);
        continue;
      }
      // A truncated character is one invalid sequence; the byte that cut it is read afresh.
      need_ = 0;
      h.print(kReplacement);
      continue;
    }
    if (state_ == State::Ground) {
      if (b == 0x1B && p + 1 < end && p[1] == '[') {
        // The common shape ESC [ parameters final, taken in one go. Anything else in it (a
        // marker, an intermediate, a control, the end of the input) resumes in the table at
        // the state the table would have reached.
        const std::uint8_t* q;
        if (const std::uint8_t* f = read_params(p + 2, end, &q)) {
          h.csi_dispatch(params_, inter_, *f);
          p = f + 1;
          continue;
        }
        if (q < end && *q >= 0x40 && *q <= 0x7E) {
          finish_params();
          h.csi_dispatch(params_, inter_, *q);
          p = q + 1;
        } else {
          state_ = q == p + 2 ? State::CsiEntry : State::CsiParam;
          p = q;
        }
        continue;
      }
      if (b < 0x20 && b != 0x1B) {
        // A C0 control acts at once and leaves the parser where it was.
        h.execute(b);
        ++p;
        continue;
      }
      if (b == 0x1B && p + 1 < end && p[1] >= 0x30 && p[1] <= 0x7E && p[1] != ']' && p[1] != 'P' &&
          p[1] != 'X' && p[1] != '^' && p[1] != '_') {
        // ESC and a final byte (ESC 7, ESC M, ...), taken in one go; the ones that open a
        // string are left to the table.
        clear();
        h.esc_dispatch(inter_, p[1]);
        p += 2;
        continue;
      }
      if (b >= 0x20 && b < 0x7F) {
        const std::uint8_t* q = p + 1;
        q = simd::ascii_run_end(q, end);
        h.print_ascii(p, static_cast<std::size_t>(q - p));
        p = q;
        continue;
      }
      if (b >= 0xC2) {
        // Whole characters already in the buffer are decoded here, a run at a time; a cut or
        // invalid one is left to the byte-wise decoder below.
        const std::uint8_t* q = decode_run(p, end, h);
        if (q != p) {
          p = q;
          continue;
        }
      }
      if (b >= 0x80) {
        ++p;
        lo_ = 0x80;
        hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
          cp_ = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
          need_ = 2;
          cp_ = b & 0x0F;
          if (b == 0xE0) lo_ = 0xA0;  // overlong
          if (b == 0xED) hi_ = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
          need_ = 3;
          cp_ = b & 0x07;
          if (b == 0xF0) lo_ = 0x90;  // overlong
          if (b == 0xF4) hi_ = 0x8F;  // above U+10FFFF
        } else {
          h.print(kReplacement);  // stray continuation byte or a lead byte no character uses
        }
        continue;
      }
    }
    const Transition t = kTable[static_cast<std::size_t>(state_)][b];
    switch (t.action) {
      case Action::None:
        break;
      case Action::Print:
        h.print(b);
        break;
      case Action::Execute:
        h.execute(b);
        break;
      case Action::Collect:
        collect(b);
        break;
      case Action::Param:
        param(b);
        // Parameters come in runs; take the rest of the run without going back to the table.
        // In a CSI, digits, ';' and ':' all keep the parser in CsiParam.
        if (t.next == State::CsiParam) {
          p = scan_params(p + 1, end) - 1;
        } else {
          while (p + 1 < end && p[1] >= '0' && p[1] <= '9') {
            ++p;
            param(*p);
          }
        }
        break;
      case Action::EscDispatch:
        h.esc_dispatch(inter_, b);
        break;
      case Action::CsiDispatch:
        finish_params();
        h.csi_dispatch(params_, inter_, b);
        break;
      case Action::OscPut:
        if (osc_n_ <= kOscMax) osc_[osc_n_++] = b;
        break;
      case Action::OscEnd:
        // Handlers that have no use for OSC strings need not take them.
        if constexpr (requires { h.osc_dispatch(std::span<const std::uint8_t>{}); })
          h.osc_dispatch(std::span<const std::uint8_t>(osc_.data(), osc_n_));
        break;
    }
    if (t.enters) enter(t.next);
    ++p;
  }
}

}  // namespace balgin_term
