// The scrollback's cost and the search over it, in one run:
//   memory: heap bytes the emulator holds per kept line (80 columns), for 10,000 and 100,000
//           lines, with the feed rate of the same text into a full scrollback;
//   search: all matches of a word in 100,000 lines of scrollback through term_search's searcher,
//           beside `grep -c` on the same text in a file (the best of five runs of each).
//
//   build/bench/scrollback_bench [WORD]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/search.hpp"
#include "term/emulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

// Lines like a build log: a number, a path, a word that sometimes is the one searched for.
std::string log_text(std::size_t lines) {
  static const char* words[] = {"compiling", "linking", "warning", "testing", "copying"};
  std::string text;
  text.reserve(lines * 60);
  for (std::size_t i = 0; i < lines; ++i) {
    text += std::to_string(i) + " src/module_" + std::to_string(i % 97) + "/file.cpp " +
            words[(i * 7) % 5] + " step " + std::to_string(i % 13) + "\r\n";
  }
  return text;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string word = argc > 1 ? argv[1] : "warning";

  std::printf("memory (80 columns, heap bytes held by the emulator):\n");
  for (std::size_t lines : {std::size_t{10000}, std::size_t{100000}}) {
    const std::string text = log_text(lines + 24);
    const std::size_t before = heap_in_use();
    auto* e = new balgin_term::Emulator(80, 24);
    e->term.scrollback.set_limit(lines);
    e->feed(text);
    const std::size_t after = heap_in_use();
    const double per_line = double(after - before) / double(e->term.scrollback.size());
    std::printf("  %6zu lines kept: %.1f MB, %.0f bytes per line, %.1f MB per 10,000 lines\n",
                e->term.scrollback.size(), (after - before) / 1e6, per_line, per_line * 1e4 / 1e6);
    delete e;
  }

  // The feed rate once the scrollback is full (every line reuses the buffer of the line it
  // pushes out), for the old fixed size and the new default and largest: the best of three.
  std::printf("feed rate of 200,000 lines into a full scrollback:\n");
  const std::string flood = log_text(200000);
  for (std::size_t lines : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000}}) {
    balgin_term::Emulator e(80, 24);
    e.term.scrollback.set_limit(lines);
    e.feed(flood);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto t = Clock::now();
      e.feed(flood);
      best = std::min(best, seconds_since(t));
    }
    std::printf("  %6zu lines kept: %.0f MB/s\n", lines, flood.size() / best / 1e6);
  }

  const std::size_t lines = 100000;
  const std::string text = log_text(lines);
  balgin_term::Emulator e(80, 24);
  e.term.scrollback.set_limit(lines);
  e.feed(text);
  auto searcher = balgin_desktop::Searcher::compile({word});
  if (!searcher) {
    std::fprintf(stderr, "%s\n", searcher.error().c_str());
    return 1;
  }
  double best = 1e9;
  std::size_t found = 0;
  for (int run = 0; run < 5; ++run) {
    const auto t = Clock::now();
    auto result = searcher->run(e.term, std::size_t(-1));
    best = std::min(best, seconds_since(t));
    found = result ? result->matches.size() : 0;
  }

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("balgin-search-" + std::to_string(getpid()));
  {
    std::string plain = text;
    std::erase(plain, '\r');
    std::ofstream(file, std::ios::binary) << plain;
  }
  const std::string command = "grep -c -i -F -- '" + word + "' '" + file.string() + "'";
  double grep_best = 1e9;
  long grep_count = 0;
  for (int run = 0; run < 5; ++run) {
    const auto t = Clock::now();
    FILE* p = popen(command.c_str(), "r");
    if (!p || std::fscanf(p, "%ld", &grep_count) != 1) grep_count = -1;
    if (p) pclose(p);
    grep_best = std::min(grep_best, seconds_since(t));
  }
  std::filesystem::remove(file);
  std::printf("search \"%s\" (ignoring case) in %zu lines of scrollback + the screen:\n",
              word.c_str(), e.term.scrollback.size());
  std::printf("  term_search: %zu matches in %.1f ms\n", found, best * 1e3);
  std::printf("  grep -c -i:  %ld lines in %.1f ms (a process of its own, reading a file)\n",
              grep_count, grep_best * 1e3);
  return 0;
}
