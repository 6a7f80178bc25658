// balgin-term-replay [--cols N] [--rows N] [--scroll K] [--chunk B] [--trace] [--compact] FILE
// Feeds captured program output to a fresh emulator, B bytes at a time (4096, as the reader
// thread reads), and prints the final snapshot as one line of JSON. With --trace it first
// prints the incremental snapshot taken after each chunk, one line each, so a stream's damage
// can be compared chunk by chunk with another model of the terminal. Snapshots give each cell
// as its own record; with --compact they are what the page is sent (rows as runs of one
// style, scrolling as moves).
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
#include "sys/text.hpp"
#include "term/emulator.hpp"

namespace {

int usage() {
  std::cerr << "usage: balgin-term-replay [--cols N] [--rows N] [--scroll K] [--chunk B] "
               "[--trace] [--compact] FILE\n";
  return 2;
}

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
  unsigned long chunk = 4096;
  bool trace = false;
  balgin_desktop::SnapshotForm form = balgin_desktop::SnapshotForm::cells;
  std::optional<unsigned long> scroll;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if ((a == "--cols" || a == "--rows" || a == "--scroll" || a == "--chunk") && i + 1 < argc) {
      const auto v = number(argv[++i]);
      if (!v) return usage();
      if (a == "--cols") cols = *v;
      if (a == "--rows") rows = *v;
      if (a == "--scroll") scroll = *v;
      if (a == "--chunk") chunk = *v;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--compact") {
      form = balgin_desktop::SnapshotForm::compact;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage();
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (path == nullptr || chunk == 0) return usage();
  // Sizes are raised to 1 and kept within what a screen can address.
  cols = std::clamp(cols, 1ul, 65535ul);
  rows = std::clamp(rows, 1ul, 65535ul);

  std::vector<char> data;
  if (std::string_view(path) == "-") {
    data.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "balgin-term-replay: cannot open " << path << ": "
                << balgin_sys::errno_text(errno) << "\n";
      return 1;
    }
    data.assign(std::istreambuf_iterator<char>(in), {});
  }

  balgin_term::Emulator emu(static_cast<unsigned>(cols), static_cast<unsigned>(rows));
  std::string json;
  auto print = [&] {
    json += '\n';
    std::fwrite(json.data(), 1, json.size(), stdout);
    json.clear();
  };
  for (std::size_t off = 0; off < data.size(); off += chunk) {
    const std::size_t n = std::min<std::size_t>(chunk, data.size() - off);
    emu.feed(std::string_view(data.data() + off, n));
    if (trace) {
      balgin_desktop::append_render_json(json, emu, false, false, form);
      print();
    }
  }
  json = scroll ? balgin_desktop::render_scrolled_json(emu, *scroll, form)
                : balgin_desktop::render_json(emu, true, form);
  print();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
