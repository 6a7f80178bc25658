#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "term/simd/scan.hpp"

namespace balgin_term {

// Parameters of one control sequence: groups separated by ';', each holding one value or
// several joined by ':' (sub-parameters).
class Params {
 public:
  static constexpr std::size_t kMaxValues = 32;

  std::size_t size() const { return groups_; }
  std::span<const std::uint16_t> group(std::size_t i) const {
    return {values_.data() + start_[i], std::size_t{start_[i + 1]} - start_[i]};
  }
  // The first value of group i; a missing group reads as 0, like an empty one.
  std::uint16_t value(std::size_t i) const { return i < groups_ ? values_[start_[i]] : 0; }
  // value(i) for i of 0 or 1, without a branch on whether the group is there: a finished
  // sequence has at least one group, and the value just past its last one is kept at 0.
  // Sequences with and without their optional second value (a row with or without a column)
  // come in no order a predictor could learn.
  std::uint16_t leading_value(std::size_t i) const { return values_[start_[i]]; }

 private:
  friend class Parser;

  // One more than is kept: the value past the last one, always 0 (see leading_value).
  std::array<std::uint16_t, kMaxValues + 1> values_{};
  // Group i holds values_[start_[i] .. start_[i + 1]).
  std::array<std::uint8_t, kMaxValues + 1> start_{};
  std::uint8_t groups_ = 0;
  std::uint8_t count_ = 0;
};

// Intermediate bytes of a sequence; for CSI a private marker ('<' '=' '>' '?') comes first.
class Intermediates {
 public:
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  std::uint8_t first() const { return n_ > 0 ? bytes_[0] : 0; }

 private:
  friend class Parser;

  std::array<std::uint8_t, 3> bytes_{};
  std::uint8_t n_ = 0;
  std::uint8_t plain_ = 0;  // bytes from 0x20..0x2F, at most two kept
};

// The longest OSC string kept whole: room for a hyperlink's 2048-byte address with its
// parameters before it.
inline constexpr std::size_t kOscMax = 4096;

// The DEC-compatible escape-sequence parser with UTF-8 text decoding. It keeps its state
// between calls to `feed`, so input may end anywhere, even inside a character. It knows nothing
// of screens: it reports to a handler with these members
//   print(char32_t), print_ascii(const std::uint8_t*, std::size_t),
//   text_writer() (an object with bool put(char32_t), finish(), refresh(); see Term),
//   execute(std::uint8_t), esc_dispatch(const Intermediates&, std::uint8_t final),
//   csi_dispatch(const Params&, const Intermediates&, std::uint8_t final), and optionally
//   osc_dispatch(std::span<const std::uint8_t>) (a string longer than kOscMax arrives cut to
//   kOscMax + 1 bytes).
// print_ascii carries a run of printable ASCII that would otherwise be as many print calls.
class Parser {
 public:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    DcsEntry,
    DcsParam,
    DcsIntermediate,
    DcsPassthrough,
    DcsIgnore,
    OscString,
    SosPmApcString,
  };
  static constexpr std::size_t kStates = 14;

  enum class Action : std::uint8_t {
    None,
    Print,
    Execute,
    Collect,
    Param,
    EscDispatch,
    CsiDispatch,
    OscPut,
    OscEnd,
  };

  struct Transition {
    Action action = Action::None;
    State next = State::Ground;
    bool enters = false;  // a transition (even to the same state) runs the entry step
  };

  // Defined in term/parser_inline.hpp, for the units that compile the loop with its handler
  // (the terminal's in term.cpp) so that the hot handlers are inlined into it.
  template <class Handler>
  void feed(std::span<const std::uint8_t> bytes, Handler& h);

 private:
  static constexpr char32_t kReplacement = 0xFFFD;

  void enter(State s) {
    // Entering any sequence starts it afresh.
    if (s == State::Escape || s == State::CsiEntry || s == State::DcsEntry) clear();
    if (s == State::OscString) osc_n_ = 0;
    state_ = s;
  }
  void clear() {
    params_.groups_ = 0;
    params_.count_ = 0;
    value_ = 0;
    group_open_ = false;
    inter_.n_ = 0;
    inter_.plain_ = 0;
  }
  void collect(std::uint8_t b) {
    if (b >= 0x3C) {
      // Only reachable at the start of a CSI or DCS: the private marker.
      inter_.bytes_[inter_.n_++] = b;
    } else if (inter_.plain_ < 2) {
      inter_.bytes_[inter_.n_++] = b;
      ++inter_.plain_;
    }
  }
  void finish_params() {
    // The end of the parameters finishes the last value as a separator would.
    static constexpr std::uint8_t kEnd = ';';
    scan_params(&kEnd, &kEnd + 1);
    params_.start_[params_.groups_] = params_.count_;
    params_.values_[params_.count_] = 0;
  }
  void param(std::uint8_t b) { scan_params(&b, &b + 1); }

  // Takes parameter bytes (digits, ';', ':') from q on; returns where they stop. Values past
  // the limit are dropped; the sequence still acts on the ones kept.
  const std::uint8_t* scan_params(const std::uint8_t* q, const std::uint8_t* end) {
    // Local copies: stores into the byte arrays below could alias any member, which would
    // otherwise send every member back to memory on each byte.
    std::uint32_t v = value_;
    unsigned count = params_.count_;
    unsigned groups = params_.groups_;
    bool open = group_open_;
    for (; q < end; ++q) {
      const unsigned d = static_cast<unsigned>(*q) - '0';
      if (d <= 9) {
        v = v * 10 + d;
        if (v > 0xFFFF) {
          // The empty asm keeps this a predicted branch rather than a conditional move, which
          // would put the clamp on the per-digit dependency chain.
          asm("");
          v = 0xFFFF;
        }
      } else if (d <= 11) {  // ':' or ';'
        if (count < Params::kMaxValues) {
          if (!open) params_.start_[groups++] = static_cast<std::uint8_t>(count);
          params_.values_[count++] = static_cast<std::uint16_t>(v);
        }
        open = d == 10;  // ':' keeps the next value in this group
        v = 0;
      } else {
        break;
      }
    }
    value_ = v;
    params_.count_ = static_cast<std::uint8_t>(count);
    params_.groups_ = static_cast<std::uint8_t>(groups);
    group_open_ = open;
    return q;
  }

  // Reads the parameters of a sequence just started (nothing collected yet) from q on. When
  // the final byte follows them it is returned, with the parameters finished; otherwise the
  // return value is nullptr and *stop tells where the parameter bytes stopped.
  //
  // With 40 bytes in the buffer, one look at 16 bytes sorts the run:
  //  - at most two numbers of at most four digits (a cursor position, a count, a colour): read
  //    at once, with nothing branching on where a number ends. Such sequences come in random
  //    order and random lengths, where the byte loop's exits would be mispredicted.
  //  - eight parameter bytes or more (up to 31): classified 16 bytes at a time, each number
  //    read with one load and a few multiplications (scan_params_long).
  //  - anything else: the byte loop.
  // Inline: the parser's loop calls it once per sequence, and a call would send the stop
  // position through memory.
  [[gnu::always_inline]] const std::uint8_t* read_params(const std::uint8_t* q,
                                                         const std::uint8_t* end,
                                                         const std::uint8_t** stop) {
    if (end - q >= 40) {
      const simd::ParamBytes bytes = simd::param_bytes(q);
      if ((bytes.param & 0xFF) == 0xFF) {
        clear();
        *stop = scan_params_long(q, end, bytes);
        return nullptr;
      }
      const unsigned len = static_cast<unsigned>(std::countr_one(bytes.param));
      if (read_short_params(q, bytes, len)) return q + len;
    }
    clear();
    *stop = scan_params(q, end);
    return nullptr;
  }

  // read_params past its first look (first16 are the classes of q's first 16 bytes), kept out
  // of line so that the parser's main loop stays small for the short sequences that never come
  // here.
  [[gnu::noinline]] const std::uint8_t* scan_params_long(const std::uint8_t* q,
                                                         const std::uint8_t* end,
                                                         const simd::ParamBytes& first16) {
    const simd::ParamBytes next16 = simd::param_bytes(q + 16);
    std::uint32_t param = first16.param;
    if (param == 0xFFFF) {
      param |= next16.param << 16;
      if (param == 0xFFFFFFFFu) return scan_params(q, end);  // 32 parameter bytes or more
    }
    const unsigned len = static_cast<unsigned>(std::countr_one(param));
    const std::uint32_t below = (std::uint32_t{1} << len) - 1;
    const std::uint32_t digit = first16.digit | next16.digit << 16;
    const std::uint32_t colons = (first16.colon | next16.colon << 16) & below;
    std::uint32_t seps = ~digit & below;
    if (colons == 0) {
      const unsigned numbers = simd::read_numbers(q, len, seps, params_.values_.data());
      if (numbers != 0) {
        // Every group one value: group i starts at value i.
        static constexpr auto kIota = [] {
          std::array<std::uint8_t, Params::kMaxValues> a{};
          for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
          return a;
        }();
        std::memcpy(params_.start_.data(), kIota.data(), kIota.size());
        params_.count_ = static_cast<std::uint8_t>(numbers - 1);
        params_.groups_ = static_cast<std::uint8_t>(numbers - 1);
        value_ = params_.values_[numbers - 1];  // the last number stays open
        group_open_ = false;
        return q + len;
      }
    }
    unsigned count = 0;
    unsigned groups = 0;
    bool open = false;
    unsigned start = 0;
    for (;;) {
      const unsigned stop = seps != 0 ? static_cast<unsigned>(std::countr_zero(seps)) : len;
      const std::uint32_t v = number_at(q + start, stop - start);
      if (seps == 0) {
        value_ = v;  // the last number stays open, as the byte loop leaves it
        break;
      }
      if (count < Params::kMaxValues) {
        params_.start_[groups] = static_cast<std::uint8_t>(count);
        groups += open ? 0 : 1;
        params_.values_[count++] = static_cast<std::uint16_t>(v);
      }
      open = (colons >> stop & 1) != 0;  // ':' keeps the next value in this group
      start = stop + 1;
      seps &= seps - 1;
    }
    params_.count_ = static_cast<std::uint8_t>(count);
    params_.groups_ = static_cast<std::uint8_t>(groups);
    group_open_ = open;
    return q + len;
  }

  // For the len (0..7) parameter bytes at q, whose first 16 bytes fall in the classes given:
  // when they are at most two numbers of at most four digits, separated by ';', and a final
  // byte follows, reads them and finishes the parameters as finish_params would. Otherwise
  // returns false, having changed nothing.
  bool read_short_params(const std::uint8_t* q, const simd::ParamBytes& bytes, unsigned len) {
    const std::uint32_t below = (std::uint32_t{1} << len) - 1;
    const std::uint32_t seps = bytes.semicolon & below;
    const std::uint32_t colons = bytes.colon & below;
    // The first number ends at the separator, or at the end of the run when there is none.
    const unsigned first = static_cast<unsigned>(std::countr_zero(seps | (below + 1)));
    // Without a separator there is no second number (len - first - 1 would be -1). Written
    // as a mask: as a choice, it became a branch on whether the sequence had two numbers.
    const unsigned second = (len - first - 1) & -static_cast<unsigned>(seps != 0);
    const std::uint8_t f = q[len];
    // One branch for every condition: each alone would be one more to predict.
    if (((colons | (seps & (seps - 1))) == 0) & (first <= 4) & (second <= 4) & (f >= 0x40) &
        (f <= 0x7E)) {
      params_.values_[0] = static_cast<std::uint16_t>(short_number(q, first));
      params_.values_[1] = static_cast<std::uint16_t>(short_number(q + first + 1, second));
      params_.values_[2] = 0;  // past the last value, as finish_params leaves it
      const std::uint8_t groups = seps != 0 ? 2 : 1;
      params_.start_[0] = 0;
      params_.start_[1] = 1;
      params_.start_[2] = 2;
      params_.groups_ = groups;
      params_.count_ = groups;
      value_ = 0;
      group_open_ = false;
      inter_.n_ = 0;
      inter_.plain_ = 0;
      return true;
    }
    return false;
  }
  // The value of the n (at most four) digits at p; 4 bytes from p must be readable.
  static std::uint32_t short_number(const std::uint8_t* p, unsigned n) {
    // The digits moved to the top bytes (n may be 0) and combined in pairs, then fours.
    std::uint32_t x;
    std::memcpy(&x, p, sizeof x);
    std::uint32_t d =
        static_cast<std::uint32_t>((std::uint64_t{x ^ 0x30303030u} << (32 - 8 * n)) & 0xFFFFFFFFu);
    d = ((d & 0x0F0F0F0Fu) * 2561) >> 8;
    return ((d & 0x00FF00FFu) * 6553601) >> 16;
  }

  // The value of the n digits at p, held to 0xFFFF; 8 bytes from p must be readable.
  static std::uint32_t number_at(const std::uint8_t* p, unsigned n) {
    if (n >= 8) [[unlikely]] {
      std::uint32_t v = 0;
      for (unsigned i = 0; i < n; ++i) v = std::min<std::uint32_t>(v * 10 + (p[i] - '0'), 0xFFFF);
      return v;
    }
    // Four digits at most (every value up to 9999): half the width, one multiplication less.
    if (n <= 4) return short_number(p, n);
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    // The digits moved to the top bytes (two shifts, as n may be 0) and combined in pairs,
    // fours and eights; the lower bytes, now zero, act as leading zeros.
    std::uint64_t d = ((x ^ 0x3030303030303030u) << (63 - 8 * n)) << 1;
    d = ((d & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
    d = ((d & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
    d = ((d & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(d, 0xFFFF));
  }

  template <class Handler>
  void emit_code_point(char32_t c, Handler& h) {
    if (c >= 0x80 && c <= 0x9F) {
      h.execute(static_cast<std::uint8_t>(c));
    } else {
      h.print(c);
    }
  }

  // Decodes complete, valid UTF-8 characters (printable ASCII among them) from p on and emits
  // them; stops before the first byte that starts none, a control among them. Returns where it
  // stopped.
  template <class Handler>
  const std::uint8_t* decode_run(const std::uint8_t* p, const std::uint8_t* end, Handler& h) {
    const auto cont = [](std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
      return b >= lo && b <= hi;
    };
    // Characters go through the writer; one it refuses (a wrap, the last column) is printed
    // the general way in between.
    auto out = h.text_writer();
    while (p < end) {
      const std::uint8_t b = *p;
      char32_t c;
      if (b >= 0x20 && b < 0x7F) {
        // ASCII between other characters (the words of a line in mixed scripts) stays in this
        // loop: leaving it for the ASCII runs and coming back costs more than it saves.
        c = b;
        p += 1;
      } else if (b >= 0xC2 && b <= 0xDF) {
        if (end - p < 2 || !cont(p[1], 0x80, 0xBF)) break;
        c = (char32_t{b} & 0x1F) << 6 | (p[1] & 0x3F);
        p += 2;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // E0 would be overlong below A0; ED followed by A0 and up is a surrogate.
        const std::uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t hi = b == 0xED ? 0x9F : 0xBF;
        if (end - p < 3 || !cont(p[1], lo, hi) || !cont(p[2], 0x80, 0xBF)) break;
        c = (char32_t{b} & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
        p += 3;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // F0 would be overlong below 90; F4 past 8F is above U+10FFFF.
        const std::uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
        if (end - p < 4 || !cont(p[1], lo, hi) || !cont(p[2], 0x80, 0xBF) ||
            !cont(p[3], 0x80, 0xBF)) {
          break;
        }
        c = (char32_t{b} & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 |
            char32_t{p[2] & 0x3Fu} << 6 | (p[3] & 0x3F);
        p += 4;
      } else {
        break;
      }
      if (c >= 0x80 && c <= 0x9F) {
        out.finish();
        h.execute(static_cast<std::uint8_t>(c));
        out.refresh();
      } else if (!out.put(c)) {
        out.finish();
        h.print(c);
        out.refresh();
      }
    }
    out.finish();
    return p;
  }

  static const std::array<std::array<Transition, 256>, kStates> kTable;

  State state_ = State::Ground;
  Params params_;
  Intermediates inter_;
  std::size_t osc_n_ = 0;
  std::uint32_t value_ = 0;  // the value being read
  bool group_open_ = false;  // the next value continues the current group (after ':')

  // UTF-8 decoding in the ground state.
  std::uint32_t cp_ = 0;
  std::uint8_t need_ = 0;   // continuation bytes still expected
  std::uint8_t lo_ = 0x80;  // allowed range of the next continuation byte
  std::uint8_t hi_ = 0xBF;

  // An OSC string's bytes. A longer string is handed over cut to one byte past kOscMax, so
  // that the handler knows it lost the end. Last: the fields every byte reads stay together.
  std::array<std::uint8_t, kOscMax + 1> osc_{};
};

}  // namespace balgin_term
