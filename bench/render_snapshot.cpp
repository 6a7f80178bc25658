// render_snapshot [--rounds N]
// Speed of the full snapshot's JSON text for a busy 80x24 screen (every cell coloured, flags
// mixed, some wide characters), beside a plain memcpy of the same number of bytes in the same
// run, and of the record form built and dumped through the JSON library for comparison. The
// page's compact form is measured first, then the per-cell form tools ask for.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/render_records.hpp"
#include "term/emulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping work whose result is otherwise unused.
void keep(const void* p) {
  asm volatile("" : : "r"(p) : "memory");
}

std::string busy_screen() {
  std::string s;
  unsigned k = 0;
  for (int row = 0; row < 24; ++row) {
    s += "\x1b[" + std::to_string(row + 1) + ";1H";
    for (int col = 0; col < 80; ++col, ++k) {
      if (k % 3 == 0) {
        s += "\x1b[38;2;" + std::to_string(k % 256) + ";" + std::to_string((k * 7) % 256) + ";" +
             std::to_string((k * 13) % 256) + "m";
      } else {
        s += "\x1b[38;5;" + std::to_string(k % 256) + "m";
      }
      s += "\x1b[48;5;" + std::to_string((k * 5) % 256) + "m";
      s += k % 4 == 0 ? "\x1b[1;4m" : "\x1b[22;24m";
      if (k % 29 == 0 && col < 78) {
        s += "\xe4\xb8\xad";  // a wide character
        ++col;
      } else {
        s += static_cast<char>('!' + k % 90);
      }
    }
  }
  return s + "\x1b[0m";
}

template <class F>
double best_seconds(int rounds, int reps, F&& f) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) f();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count() / reps;
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  balgin_term::Emulator emu(80, 24);
  emu.feed(busy_screen());

  using balgin_desktop::SnapshotForm;
  for (const SnapshotForm form : {SnapshotForm::compact, SnapshotForm::cells}) {
    const char* name = form == SnapshotForm::compact ? "compact" : "cells";
    std::string json;
    balgin_desktop::append_render_json(json, emu, true, false, form);
    const std::size_t bytes = json.size();
    std::vector<char> src(json.begin(), json.end());
    std::vector<char> dst(bytes);

    const int reps = 400;
    const double t_json = best_seconds(rounds, reps, [&] {
      json.clear();
      balgin_desktop::append_render_json(json, emu, true, false, form);
      keep(json.data());
    });
    const double t_copy = best_seconds(rounds, reps, [&] {
      keep(src.data());
      std::memcpy(dst.data(), src.data(), bytes);
      keep(dst.data());
    });
    std::printf("%-7s full 80x24 snapshot: %zu bytes\n", name, bytes);
    std::printf("%-7s snapshot json text   %7.2f GB/s  (%.1f us per snapshot)\n", name,
                bytes / t_json / 1e9, t_json * 1e6);
    std::printf("%-7s memcpy, same bytes   %7.2f GB/s  (%.1f us)\n", name, bytes / t_copy / 1e9,
                t_copy * 1e6);
  }
  const double t_lib = best_seconds(rounds, 20, [&] {
    const std::string text = balgin_desktop::to_json(balgin_desktop::render(emu, true)).dump();
    keep(text.data());
  });
  std::printf("records + library    (%.1f us)\n", t_lib * 1e6);
  return 0;
}
