// Every vector kernel in each form this build and processor can run, on the same inputs: each
// form must give what the scalar form gives, and none may touch memory outside its run.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "term/simd/cells.hpp"
#include "term/simd/scan.hpp"

namespace balgin_term::simd {
namespace {

// Two pages, the second unreadable: input placed at the end of the first shows any read past it.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* map =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    bytes_ = static_cast<std::uint8_t*>(map);
    EXPECT_EQ(mprotect(bytes_ + page_, page_, PROT_NONE), 0);
  }
  ~GuardedPage() { munmap(bytes_, 2 * page_); }
  // A copy of s ending where readable memory ends.
  const std::uint8_t* place(const std::string& s) {
    std::uint8_t* at = bytes_ + page_ - s.size();
    std::memcpy(at, s.data(), s.size());
    return at;
  }

 private:
  std::size_t page_;
  std::uint8_t* bytes_;
};

std::string describe(const Cell& c) {
  std::string out = std::to_string(static_cast<unsigned>(c.c));
  unsigned char raw[sizeof(Cell)];
  std::memcpy(raw, &c, sizeof raw);
  for (unsigned char b : raw) out += "," + std::to_string(b);
  return out;
}

using Outputs = std::vector<std::string>;

// One form of one kernel: its outputs over that kernel's inputs.
struct Form {
  const char* kernel;
  const char* form;
  bool runs;  // compiled into this build and offered by this processor
  std::function<Outputs()> outputs;
};

using FillFn = void (*)(Cell*, std::size_t, CellBits);
using WriteFn = void (*)(Cell*, const std::uint8_t*, std::size_t, const Cell&);
using RunEndFn = const std::uint8_t* (*)(const std::uint8_t*, const std::uint8_t*);
using ParamBytesFn = ParamBytes (*)(const std::uint8_t*);
using NumbersFn = unsigned (*)(const std::uint8_t*, unsigned, std::uint32_t, std::uint16_t*);

Cell test_pen() {
  Cell pen;
  pen.fg = Color::rgb(1, 2, 3);
  pen.bg = Color::indexed(200);
  pen.italic = true;
  pen.strike = true;
  return pen;
}

// Runs of every length up to 45, on each alignment a row offers, between guard cells; the
// text ends where readable memory ends.
Outputs cell_runs(FillFn fill, WriteFn write) {
  Outputs out;
  Cell guard;
  guard.c = U'#';
  guard.bg = Color::rgb(9, 9, 9);
  std::string text;
  for (int i = 0; i < 45; ++i) text += static_cast<char>(0x20 + (i * 7) % 95);
  GuardedPage page;
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t n = 0; n <= 45; ++n) {
      const std::uint8_t* t = page.place(text.substr(0, n));
      std::vector<Cell> row(offset + n + 5, guard);
      if (fill != nullptr) {
        fill(row.data() + offset, n, bits_of(test_pen()));
      } else {
        write(row.data() + offset, t, n, test_pen());
      }
      std::string got;
      for (const Cell& c : row) got += describe(c) + ";";
      out.push_back(got);
    }
  }
  return out;
}

// Printable runs of every length to 40 ended by each kind of stop, and by the end of memory.
Outputs run_ends(RunEndFn run_end) {
  Outputs out;
  GuardedPage page;
  const std::string stops[] = {"", "\x1f", "\x7f", "\xc3\xa9", "\x80", "\r", "\x1b", " x"};
  for (std::size_t len = 0; len <= 40; ++len) {
    for (const std::string& stop : stops) {
      std::string s;
      for (std::size_t i = 0; i < len; ++i) s += static_cast<char>(' ' + i % 95);
      s += stop;
      const std::uint8_t* p = page.place(s);
      out.push_back(std::to_string(run_end(p, p + s.size()) - p));
    }
  }
  return out;
}

// Every byte value in every one of the sixteen places.
Outputs param_classes(ParamBytesFn classify) {
  Outputs out;
  GuardedPage page;
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned at = 0; at < 16; ++at) {
      std::string s(16, '5');
      s[at] = static_cast<char>(b);
      const ParamBytes got = classify(page.place(s));
      out.push_back(std::to_string(got.param) + " " + std::to_string(got.digit) + " " +
                    std::to_string(got.semicolon) + " " + std::to_string(got.colon));
    }
  }
  return out;
}

// Runs of 8 to 31 bytes of numbers with zero to five digits, up to seventeen of them.
Outputs number_runs(NumbersFn read) {
  Outputs out;
  GuardedPage page;
  std::mt19937 rng(25);
  for (int i = 0; i < 4000; ++i) {
    std::string run;
    const unsigned numbers = 1 + rng() % 17;
    for (unsigned k = 0; k < numbers; ++k) {
      if (k > 0) run += ';';
      const unsigned digits = rng() % 6;
      for (unsigned d = 0; d < digits; ++d) run += static_cast<char>('0' + rng() % 10);
    }
    if (run.size() < 8 || run.size() > 31) continue;
    std::uint32_t seps = 0;
    for (std::size_t k = 0; k < run.size(); ++k) seps |= std::uint32_t{run[k] == ';'} << k;
    std::uint16_t values[32] = {};
    const unsigned n = read(page.place(run), static_cast<unsigned>(run.size()), seps, values);
    std::string got = run + " -> " + std::to_string(n) + ":";
    for (unsigned k = 0; k < n; ++k) got += " " + std::to_string(values[k]);
    out.push_back(got);
  }
  return out;
}

std::vector<Form> forms() {
  const bool avx512 = cpu.avx512;
  const bool vbmi = cpu.avx512_vbmi;
  std::vector<Form> all = {
      {"fill", "scalar", true, [] { return cell_runs(&scalar::fill, nullptr); }},
      {"write_ascii", "scalar", true, [] { return cell_runs(nullptr, &scalar::write_ascii); }},
      {"ascii_run_end", "scalar", true, [] { return run_ends(&scalar::ascii_run_end); }},
      {"param_bytes", "scalar", true, [] { return param_classes(&scalar::param_bytes); }},
      {"read_numbers", "scalar", true, [] { return number_runs(&scalar::read_numbers); }},
  };
#if defined(BALGIN_SIMD_SSE2)
  all.push_back({"ascii_run_end", "sse2", true, [] { return run_ends(&sse2::ascii_run_end); }});
  all.push_back({"param_bytes", "sse2", true, [] { return param_classes(&sse2::param_bytes); }});
#endif
#if defined(BALGIN_SIMD_AVX512)
  all.push_back({"fill", "avx512", avx512, [] { return cell_runs(&avx512::fill, nullptr); }});
  all.push_back(
      {"write_ascii", "avx512", avx512, [] { return cell_runs(nullptr, &avx512::write_ascii); }});
  all.push_back(
      {"read_numbers", "avx512", vbmi, [] { return number_runs(&avx512::read_numbers); }});
#endif
  (void)avx512;
  (void)vbmi;
  return all;
}

TEST(SimdKernels, EveryFormGivesWhatTheScalarFormGives) {
  const std::vector<Form> all = forms();
  for (const Form& f : all) {
    if (std::string_view(f.form) == "scalar") continue;
    if (!f.runs) {
      std::printf("[ skipped  ] %s/%s: not offered by this processor\n", f.kernel, f.form);
      continue;
    }
    const auto scalar = std::find_if(all.begin(), all.end(), [&](const Form& g) {
      return std::string_view(g.kernel) == f.kernel && std::string_view(g.form) == "scalar";
    });
    ASSERT_NE(scalar, all.end()) << f.kernel;
    const Outputs want = scalar->outputs();
    const Outputs got = f.outputs();
    ASSERT_EQ(got.size(), want.size()) << f.kernel << "/" << f.form;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << f.kernel << "/" << f.form << " input " << i;
    }
  }
}

// The scalar forms against what their contracts say, on a few inputs each.
TEST(SimdKernels, ScalarFormsKeepTheirContracts) {
  Cell row[4];
  for (Cell& c : row) c.c = U'#';
  scalar::write_ascii(row + 1, reinterpret_cast<const std::uint8_t*>("ab"), 2, test_pen());
  EXPECT_EQ(row[0].c, U'#');
  EXPECT_EQ(row[1].c, U'a');
  EXPECT_EQ(row[2].c, U'b');
  EXPECT_EQ(row[2].fg, test_pen().fg);
  EXPECT_TRUE(row[2].italic);
  EXPECT_EQ(row[3].c, U'#');
  scalar::fill(row, 3, erased_bits(Color::indexed(4)));
  EXPECT_EQ(row[1], erased_cell(Color::indexed(4)));
  EXPECT_EQ(row[3].c, U'#');

  const std::string text = "abc\x7f";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(scalar::ascii_run_end(p, p + text.size()), p + 3);

  const ParamBytes b =
      scalar::param_bytes(reinterpret_cast<const std::uint8_t*>("1;2:x/9<<<<<<<<<"));
  EXPECT_EQ(b.param, 0b1001111u);
  EXPECT_EQ(b.digit, 0b1000101u);
  EXPECT_EQ(b.semicolon, 0b10u);
  EXPECT_EQ(b.colon, 0b1000u);

  struct Case {
    std::string run;
    std::vector<unsigned> want;  // empty: declined
  };
  const Case cases[] = {
      {"1;22;333;4444", {1, 22, 333, 4444}},
      {";;;;;;;;", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0001;0;9999", {1, 0, 9999}},
      {"12345;1;2", {}},         // a number of five digits
      {";;;;;;;;;;;;;;;;", {}},  // seventeen numbers
  };
  for (const Case& c : cases) {
    std::uint32_t seps = 0;
    for (std::size_t k = 0; k < c.run.size(); ++k) seps |= std::uint32_t{c.run[k] == ';'} << k;
    std::uint16_t values[32] = {};
    const unsigned n = scalar::read_numbers(reinterpret_cast<const std::uint8_t*>(c.run.data()),
                                            static_cast<unsigned>(c.run.size()), seps, values);
    ASSERT_EQ(n, c.want.size()) << c.run;
    for (unsigned k = 0; k < n; ++k) EXPECT_EQ(values[k], c.want[k]) << c.run;
  }
}

}  // namespace
}  // namespace balgin_term::simd
