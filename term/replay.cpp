// balgin-term-replay [--cols N] [--rows N] [--scroll K] FILE
// Feeds captured program output to a fresh emulator, 4096 bytes at a time as the reader thread
// does, and prints the final snapshot as one line of JSON.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/render.hpp"
#include "term/emulator.hpp"

namespace {

// Command-line front end around one emulator: the arguments are checked first, the whole input is
// then read into memory, fed through in order and rendered once at the end. Bad arguments exit
// with 2, a file that cannot be opened or a failed final flush with 1.
constexpr std::size_t kChunk = 4096;

int usage() {
  std::cerr << "usage: balgin-term-replay [--cols N] [--rows N] [--scroll K] FILE\n";
  return 2;
}

// Succeeds only if the digits take up the whole string, so "80x", "-5", an empty string and a
// value too big for unsigned long all give nullopt.
std::optional<unsigned long> number(std::string_view s) {
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long cols = 80;
  unsigned long rows = 24;
  std::optional<unsigned long> scroll;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // An option that comes last, with no value after it, fails this test and falls through to the
    // '-' branch, which prints the usage.
    if ((a == "--cols" || a == "--rows" || a == "--scroll") && i + 1 < argc) {
      const auto v = number(argv[++i]);
      if (!v) return usage();
      if (a == "--cols") cols = *v;
      if (a == "--rows") rows = *v;
      if (a == "--scroll") scroll = *v;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage();
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (path == nullptr) return usage();
  // Sizes are raised to 1 and kept within what a screen can address.
  cols = std::clamp(cols, 1ul, 65535ul);
  rows = std::clamp(rows, 1ul, 65535ul);

  std::vector<char> data;
  if (std::string_view(path) == "-") {
    data.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "balgin-term-replay: cannot open " << path << ": " << std::strerror(errno)
                << "\n";
      return 1;
    }
    data.assign(std::istreambuf_iterator<char>(in), {});
  }

  balgin_term::Emulator emu(static_cast<unsigned>(cols), static_cast<unsigned>(rows));
  // The last piece may be short: 10000 bytes go in as 4096, 4096 and 1808.
  for (std::size_t off = 0; off < data.size(); off += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - off);
    emu.feed(std::string_view(data.data() + off, n));
  }
  // Tests whether --scroll was given, not its value, so --scroll 0 still takes the scrolled
  // rendering.
  const std::string json = scroll ? balgin_desktop::render_scrolled_json(emu, *scroll)
                                  : balgin_desktop::render_json(emu, true);
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
