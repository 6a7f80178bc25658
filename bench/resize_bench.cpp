// resize_bench [--size COLSxROWS] [--rounds N]
// Time of one resize of a terminal whose 1000 lines of scrollback and screen hold short lines:
// the width goes one column down and back up, so nothing wraps or unwraps. Prints the median
// microseconds per resize. The xterm.js headless peer does the same (xterm_resize.mjs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "term/emulator.hpp"

int main(int argc, char** argv) {
  unsigned cols = 80;
  unsigned rows = 24;
  int rounds = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--size") std::sscanf(argv[i + 1], "%ux%u", &cols, &rows);
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  balgin_term::Emulator e(cols, rows);
  std::string text;
  for (unsigned i = 0; i < 1000 + rows; ++i) text += "line " + std::to_string(i) + "\r\n";
  e.feed(text);
  std::vector<double> us;
  for (int r = 0; r < rounds; ++r) {
    for (const unsigned w : {cols - 1, cols}) {
      const auto t0 = std::chrono::steady_clock::now();
      e.term.resize(w, rows);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                       .count());
    }
  }
  std::sort(us.begin(), us.end());
  std::printf("%ux%u resize with %zu lines of scrollback: %.1f us (median)\n", cols, rows,
              e.term.scrollback.size(), us[us.size() / 2]);
  return 0;
}
