#include "term/parser.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BALGIN_WIDE_PARAMS 1
#endif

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

namespace wide_params {

#if defined(BALGIN_WIDE_PARAMS)

namespace {

bool detect() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi") != 0 &&
         __builtin_cpu_supports("avx512vbmi2") != 0;
}

}  // namespace

const bool available = detect();

// Each number goes to its own 32-bit lane, its digits right-aligned there and gathered with
// one byte permute, and the lanes are then combined with two multiply-adds: no step depends on
// where a number ends, which a loop over the numbers would branch on.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")]] unsigned read(
    const std::uint8_t* q, unsigned len, std::uint32_t seps, std::uint16_t* values) {
  const std::uint64_t run = (std::uint64_t{1} << len) - 1;
  const __m512i text = _mm512_maskz_loadu_epi8(run, q);
  const __m512i iota = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  // Number i spans [starts[i], ends[i]): it ends at a separator or at the end of the run, and
  // starts at 0 or just past a separator.
  const std::uint64_t end_bits = seps | (std::uint64_t{1} << len);
  const std::uint64_t start_bits = 1 | std::uint64_t{seps} << 1;
  const unsigned numbers = static_cast<unsigned>(std::popcount(end_bits));
  if (numbers > 16) return 0;  // a lane each
  const __m128i ends = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(end_bits, iota));
  const __m128i starts = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(start_bits, iota));
  if (_mm_cmpgt_epi8_mask(_mm_sub_epi8(ends, starts), _mm_set1_epi8(4)) != 0) return 0;
  // In lane i, bytes ends[i] - 4 .. ends[i] - 1 (signed: they may fall before the run), those
  // before starts[i] cleared: the number as four digits with leading zeros.
  const __m512i spread = _mm512_set1_epi32(0x01010101);
  const __m512i end4 = _mm512_mullo_epi32(_mm512_cvtepu8_epi32(ends), spread);
  const __m512i start4 = _mm512_mullo_epi32(_mm512_cvtepu8_epi32(starts), spread);
  const __m512i at = _mm512_add_epi8(end4, _mm512_set1_epi32(static_cast<int>(0xFFFEFDFCu)));
  const __mmask64 digit = _mm512_cmpge_epi8_mask(at, start4);
  const __m512i digits =
      _mm512_maskz_sub_epi8(digit, _mm512_permutexvar_epi8(at, text), _mm512_set1_epi8('0'));
  const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010A));
  const __m512i lanes = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), _mm512_cvtepi32_epi16(lanes));
  return numbers;
}

#else

const bool available = false;

unsigned read(const std::uint8_t*, unsigned, std::uint32_t, std::uint16_t*) {
  return 0;
}

#endif

}  // namespace wide_params

}  // namespace balgin_term
