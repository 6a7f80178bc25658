#include "term/parser.hpp"
#include "term/parser_inline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace balgin_term {
namespace {

// Records every action as a short text:
//   "p:41" print U+0041, "x:0a" execute, "e:(B" esc_dispatch with intermediates and final,
//   "c:?|1;2:3|h" csi_dispatch with marker/intermediates, groups (':' inside) and final.
struct Trace {
  std::vector<std::string> out;

  void print(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "p:%x", static_cast<unsigned>(c));
    out.emplace_back(buf);
  }
  void print_ascii(const std::uint8_t* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) print(text[i]);
  }
  struct Writer {
    Trace& trace;
    bool put(char32_t c) {
      trace.print(c);
      return true;
    }
    void finish() {}
    void refresh() {}
  };
  Writer text_writer() { return {*this}; }
  void execute(std::uint8_t b) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "x:%02x", b);
    out.emplace_back(buf);
  }
  static std::string inter_text(const Intermediates& in) {
    std::string s;
    for (std::size_t i = 0; i < in.size(); ++i) s += static_cast<char>(in[i]);
    return s;
  }
  void esc_dispatch(const Intermediates& in, std::uint8_t final) {
    out.push_back("e:" + inter_text(in) + static_cast<char>(final));
  }
  void csi_dispatch(const Params& params, const Intermediates& in, std::uint8_t final) {
    // The branch-free reading of the first two values agrees with the checked one.
    EXPECT_EQ(params.leading_value(0), params.value(0));
    EXPECT_EQ(params.leading_value(1), params.value(1));
    std::string s = "c:" + inter_text(in) + "|";
    for (std::size_t g = 0; g < params.size(); ++g) {
      if (g > 0) s += ';';
      const auto group = params.group(g);
      for (std::size_t k = 0; k < group.size(); ++k) {
        if (k > 0) s += ':';
        s += std::to_string(group[k]);
      }
    }
    s += "|";
    s += static_cast<char>(final);
    out.push_back(s);
  }
};

std::vector<std::string> trace(std::string_view bytes) {
  Parser p;
  Trace t;
  p.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, t);
  return t.out;
}

using V = std::vector<std::string>;

struct Row {
  const char* name;
  std::string_view input;
  V expected;
};

void check(const Row& r) {
  EXPECT_EQ(trace(r.input), r.expected) << r.name;
  // Fed one byte at a time the actions are the same.
  Parser p;
  Trace t;
  for (char c : r.input) {
    const auto b = static_cast<std::uint8_t>(c);
    p.feed({&b, 1}, t);
  }
  EXPECT_EQ(t.out, r.expected) << r.name << " (byte by byte)";
}

TEST(Parser, TextAndControls) {
  const Row rows[] = {
      {"ascii", "Ab", {"p:41", "p:62"}},
      {"controls", "\r\n\b\t\a\x0e", {"x:0d", "x:0a", "x:08", "x:09", "x:07", "x:0e"}},
      {"DEL is ignored",
       "a\x7f"
       "b",
       {"p:61", "p:62"}},
      {"NUL executes", std::string_view("\0", 1), {"x:00"}},
  };
  for (const Row& r : rows) check(r);
}

TEST(Parser, Utf8) {
  const Row rows[] = {
      {"two bytes", "\xc3\xa9", {"p:e9"}},
      {"three bytes", "\xe4\xb8\xad", {"p:4e2d"}},
      {"four bytes", "\xf0\x9f\x98\x80", {"p:1f600"}},
      {"C1 as a code point executes",
       "\xc2\x9b"
       "A",
       {"x:9b", "p:41"}},
      {"U+00A0 prints", "\xc2\xa0", {"p:a0"}},
      {"stray continuation",
       "\x80"
       "a",
       {"p:fffd", "p:61"}},
      {"two stray bytes", "\x80\xbf", {"p:fffd", "p:fffd"}},
      {"invalid lead", "\xff\xc0\xc1\xf5", {"p:fffd", "p:fffd", "p:fffd", "p:fffd"}},
      {"truncated then ascii",
       "\xe2\x82"
       "A",
       {"p:fffd", "p:41"}},
      {"truncated by escape", "\xe2\x82\x1b[m", {"p:fffd", "c:|0|m"}},
      {"truncated by control", "\xc3\n", {"p:fffd", "x:0a"}},
      {"truncated by a new lead", "\xc3\xc3\xa9", {"p:fffd", "p:e9"}},
      {"overlong", "\xe0\x80\x80", {"p:fffd", "p:fffd", "p:fffd"}},
      {"surrogate", "\xed\xa0\x80", {"p:fffd", "p:fffd", "p:fffd"}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {"p:fffd", "p:fffd", "p:fffd", "p:fffd"}},
      {"largest", "\xf4\x8f\xbf\xbf", {"p:10ffff"}},
  };
  for (const Row& r : rows) check(r);
}

TEST(Parser, CsiParameters) {
  const std::string many = "\x1b[" + [] {
    std::string s;
    for (int i = 1; i <= 40; ++i) s += std::to_string(i) + (i < 40 ? ";" : "");
    return s;
  }() + "m";
  std::string first32 = "c:|";
  for (int i = 1; i <= 32; ++i) first32 += std::to_string(i) + (i < 32 ? ";" : "");
  first32 += "|m";

  const Row rows[] = {
      {"no parameters", "\x1b[m", {"c:|0|m"}},
      {"empty groups", "\x1b[;1;m", {"c:|0;1;0|m"}},
      {"values", "\x1b[12;345H", {"c:|12;345|H"}},
      {"saturates", "\x1b[65535;65536;999999m", {"c:|65535;65535;65535|m"}},
      {"sub-parameters", "\x1b[38:2::10:20:30;1m", {"c:|38:2:0:10:20:30;1|m"}},
      {"leading colon", "\x1b[:5m", {"c:|0:5|m"}},
      {"private marker", "\x1b[?1049h", {"c:?|1049|h"}},
      {"marker and intermediate", "\x1b[>4;2 q", {"c:> |4;2|q"}},
      {"at most 32 values", many, {first32}},
      {"control inside", "\x1b[1\n2H", {"x:0a", "c:|12|H"}},
      {"CAN aborts",
       "\x1b[12\x18"
       "A",
       {"x:18", "p:41"}},
      {"SUB aborts",
       "\x1b[12\x1a"
       "A",
       {"x:1a", "p:41"}},
      {"ESC restarts", "\x1b[12\x1b[3A", {"c:|3|A"}},
      {"marker after digits ignores", "\x1b[1?2hA", {"p:41"}},
      {"digit after intermediate ignores", "\x1b[ 1hA", {"p:41"}},
      {"high byte inside is skipped",
       "\x1b[1\xc3"
       "2m",
       {"c:|12|m"}},
      {"intermediates past two are dropped", "\x1b[1 !\"#q", {"c: !|1|q"}},
      {"group cut at the limit",
       "\x1b[0;1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9;38:2:1:2:3;4m",
       {"c:|0;1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9;38:2|m"}},
  };
  for (const Row& r : rows) check(r);
}

TEST(Parser, EscapeSequences) {
  const Row rows[] = {
      {"plain",
       "\x1b"
       "7\x1b"
       "8",
       {"e:7", "e:8"}},
      {"intermediate", "\x1b(B", {"e:(B"}},
      {"two intermediates", "\x1b(%5", {"e:(%5"}},
      {"intermediates past two are dropped", "\x1b(%#5", {"e:(%5"}},
      {"control inside",
       "\x1b\r"
       "D",
       {"x:0d", "e:D"}},
      {"DEL inside",
       "\x1b\x7f"
       "c",
       {"e:c"}},
      {"after an unfinished sequence",
       "\x1b[12;\x1b"
       "M\x1b[A",
       {"e:M", "c:|0|A"}},
      {"string openers are not finals", "\x1bX\x1b\\\x1b_x\x07\x1b\\", {"e:\\", "e:\\"}},
  };
  for (const Row& r : rows) check(r);
}

TEST(Parser, StringsAreConsumed) {
  const Row rows[] = {
      {"OSC with BEL",
       "\x1b]0;title\x07"
       "A",
       {"p:41"}},
      {"OSC with ST", "\x1b]2;t\xc3\xa9tle\x1b\\A", {"e:\\", "p:41"}},
      {"OSC with controls",
       "\x1b]0;a\nb\x07"
       "A",
       {"p:41"}},
      {"OSC cut by CAN",
       "\x1b]0;a\x18"
       "A",
       {"x:18", "p:41"}},
      {"DCS", "\x1bP1$qm\x1b\\A", {"e:\\", "p:41"}},
      {"DCS with BEL inside", "\x1bPq\x07#\x1b\\A", {"e:\\", "p:41"}},
      {"SOS", "\x1bXhello\x1b\\A", {"e:\\", "p:41"}},
      {"PM", "\x1b^x\x1b\\A", {"e:\\", "p:41"}},
      {"APC", "\x1b_x\nx\x1b\\A", {"e:\\", "p:41"}},
  };
  for (const Row& r : rows) check(r);
}

TEST(Parser, CharacterSplitAcrossFeedsPrintsOnce) {
  Parser p;
  Trace t;
  const std::uint8_t a[] = {0xF0, 0x9F};
  const std::uint8_t b[] = {0x98};
  const std::uint8_t c[] = {0x80, 'x'};
  p.feed(a, t);
  p.feed(b, t);
  EXPECT_TRUE(t.out.empty());
  p.feed(c, t);
  EXPECT_EQ(t.out, (V{"p:1f600", "p:78"}));
}

TEST(Parser, SequenceSplitAcrossFeeds) {
  const std::string_view input = "a\x1b[38;5;196;1mb\x1b]0;t\x07\xe4\xb8\xad\x1b(B";
  const V whole = trace(input);
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    Parser p;
    Trace t;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    p.feed({data, cut}, t);
    p.feed({data + cut, input.size() - cut}, t);
    EXPECT_EQ(t.out, whole) << "cut at " << cut;
  }
}

// Long parameter runs are read many bytes at a time when the buffer holds enough; fed one byte
// per call they are read byte by byte. Every shape must give the same values and groups.
TEST(ParserParams, LongRunsGiveWhatTheByteLoopGives) {
  std::mt19937 rng(7);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  for (int round = 0; round < 6000; ++round) {
    // Half the rounds without sub-parameters and with numbers of up to five digits: the shapes
    // the vector reader takes, and the ones just past what it takes.
    const bool plain = round % 2 == 1;
    std::string params;
    const unsigned values = 1 + pick(plain ? 20 : 40);
    for (unsigned v = 0; v < values; ++v) {
      // Empty, short, long, saturating and leading-zero numbers.
      const unsigned digits = plain ? pick(6) : pick(4) == 0 ? pick(12) : 1 + pick(3);
      for (unsigned d = 0; d < digits; ++d) params += static_cast<char>('0' + pick(10));
      if (v + 1 < values) params += !plain && pick(5) == 0 ? ':' : ';';
    }
    static const char* const kEnds[] = {"m", "H", "?", " q", "\n", "\x1b[1m", "\x80m"};
    const std::string input =
        "\x1b[" + params + kEnds[pick(7)] + "x tail that keeps forty bytes in the buffer";
    Parser bytewise;
    Trace one_by_one;
    for (char c : input) bytewise.feed({reinterpret_cast<const std::uint8_t*>(&c), 1}, one_by_one);
    ASSERT_EQ(trace(input), one_by_one.out) << input;
  }
}

// Short sequences (at most two short numbers) are read at once when the buffer holds enough.
// Every shape around that limit must give what the byte loop gives: numbers of zero to five
// digits, one or two separators, ':' and a marker, each ended by a final byte, an
// intermediate, a control, another sequence or a byte outside ASCII.
TEST(ParserParams, ShortRunsGiveWhatTheByteLoopGives) {
  const std::string_view numbers[] = {"", "0", "7", "42", "305", "9999", "0120", "12345", "?25"};
  const std::string_view joins[] = {"", ";", ":", ";;", "?"};
  const std::string_view ends[] = {"H", "m", "@", "~", " q", "\n", "\x1b[1m", "\x80m", "?"};
  for (std::string_view a : numbers) {
    for (std::string_view join : joins) {
      for (std::string_view b : numbers) {
        for (std::string_view e : ends) {
          const std::string input = "\x1b[" + std::string(a) + std::string(join) + std::string(b) +
                                    std::string(e) +
                                    "1;2:3 tail that keeps forty bytes in the buffer";
          Parser bytewise;
          Trace one_by_one;
          for (char c : input) {
            bytewise.feed({reinterpret_cast<const std::uint8_t*>(&c), 1}, one_by_one);
          }
          ASSERT_EQ(trace(input), one_by_one.out) << input;
        }
      }
    }
  }
}

// Every value a number of up to five digits can spell, with and without leading zeros, in
// runs long enough for the many-bytes-at-a-time reader.
TEST(ParserParams, EveryShortNumberReadsAsItsValue) {
  struct Values {
    std::vector<unsigned> got;
    void print(char32_t) {}
    void print_ascii(const std::uint8_t*, std::size_t) {}
    struct Writer {
      bool put(char32_t) { return true; }
      void finish() {}
      void refresh() {}
    };
    Writer text_writer() { return {}; }
    void execute(std::uint8_t) {}
    void esc_dispatch(const Intermediates&, std::uint8_t) {}
    void csi_dispatch(const Params& params, const Intermediates&, std::uint8_t) {
      for (std::size_t i = 0; i < params.size(); ++i) got.push_back(params.value(i));
    }
  };
  std::string input;
  std::vector<unsigned> want;
  for (unsigned v = 0; v < 100000; v += 8) {
    input += "\x1b[";
    for (unsigned k = 0; k < 8; ++k) {
      const std::string digits = std::to_string(v + k);
      // Every third number padded with zeros to five digits.
      input += (k % 3 == 0 ? std::string(5 - digits.size(), '0') : "") + digits;
      input += k < 7 ? ";" : "m";
      want.push_back(std::min(v + k, 65535u));
    }
  }
  input += std::string(40, ' ');
  Parser p;
  Values h;
  p.feed({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}, h);
  EXPECT_EQ(h.got, want);
}

// Runs of text are measured many bytes at a time when the buffer holds enough; fed one byte per
// call they are measured byte by byte. Both must see every run end at the same byte.
TEST(ParserText, RunsEndAtTheSameByteHoweverTheyAreFed) {
  const std::string_view stops[] = {"\x1f", "\x7f", "\xc3\xa9", "\r", "\x1b[m", "\xff", " "};
  for (std::size_t len = 0; len <= 40; ++len) {
    for (std::string_view stop : stops) {
      std::string text;
      for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('!' + i % 90);
      text += stop;
      text += "tail of the line, long enough";
      Parser bytewise;
      Trace one_by_one;
      for (char c : text) bytewise.feed({reinterpret_cast<const std::uint8_t*>(&c), 1}, one_by_one);
      EXPECT_EQ(trace(text), one_by_one.out) << len << " " << stop;
    }
  }
}

}  // namespace
}  // namespace balgin_term
