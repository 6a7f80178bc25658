// term_throughput [--snapshot] [--cpu-time] [--chunk=N] FILE
// Feeds a workload to an 80x24 emulator in 4096-byte chunks, as the interactive reader does,
// and prints MB/s (10^6 bytes per second) on the last line. After every chunk it collects the
// damage, or with --snapshot builds the incremental snapshot's JSON text the reader would send.
// --cpu-time times the feed by the process's CPU clock instead of the wall clock: steadier
// on a loaded machine, but not what the peers report. Details, including the final cursor, go
// to stderr.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/render.hpp"
#include "term/emulator.hpp"

namespace {

int usage() {
  std::fputs("usage: term_throughput [--snapshot] [--cpu-time] [--chunk=N] FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool snapshot = false;
  bool cpu_time = false;
  std::size_t chunk = 4096;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--snapshot") {
      snapshot = true;
    } else if (a == "--cpu-time") {
      cpu_time = true;
    } else if (a.starts_with("--chunk=")) {
      chunk = std::strtoul(argv[i] + 8, nullptr, 10);
    } else if (a.starts_with("-")) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr || chunk == 0) return usage();

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "term_throughput: cannot open %s\n", path);
    return 2;
  }
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  // Touch every page first: on some VMs the first touch of a freshly filled page is costly,
  // and a pty reader's small buffer never pays it.
  volatile unsigned sink = 0;
  for (std::size_t i = 0; i < data.size(); i += 64)
    sink = sink + static_cast<unsigned char>(data[i]);

  balgin_term::Emulator emu(80, 24);
  std::string json;
  std::size_t json_bytes = 0;
  std::size_t damaged_rows = 0;

  const auto now = [cpu_time] {
    if (!cpu_time) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  const double t0 = now();
  for (std::size_t off = 0; off < data.size(); off += chunk) {
    const std::size_t n = std::min(chunk, data.size() - off);
    emu.feed(std::string_view(data.data() + off, n));
    if (snapshot) {
      json.clear();
      balgin_desktop::append_render_json(json, emu, false, true);
      json_bytes += json.size();
    } else {
      damaged_rows += emu.term.take_damage().size();
    }
  }
  const double secs = now() - t0;

  const auto& s = emu.term.screen;
  std::fprintf(stderr, "bytes %zu  seconds %.4f  cursor %u,%u  scrollback %zu  %s %zu\n",
               data.size(), secs, s.cursor_row, s.cursor_col, emu.term.scrollback.size(),
               snapshot ? "json_bytes" : "damaged_rows", snapshot ? json_bytes : damaged_rows);
  std::printf("%.1f\n", static_cast<double>(data.size()) / secs / 1e6);
  return 0;
}
