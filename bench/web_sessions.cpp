// web_sessions [path/to/balgin-web] [--ends N] [--cycles N]
// Sessions through the development host as a page drives them:
// - shell_end after a program that ignores the hang-up and outlives its terminal (it sleeps two
//   seconds with its descriptors closed): the time from shell_end to its answer, median of N;
// - the host's resident memory before and after N spawn/exit cycles of /bin/true.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/web_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using balgin_desktop::testing::SocketClient;

int next_id = 1;
int next_channel = 1;

bool call(SocketClient& page, const std::string& cmd, const std::string& args) {
  page.send_text("{\"id\":" + std::to_string(next_id++) + ",\"cmd\":\"" + cmd +
                 "\",\"args\":" + args + "}");
  while (auto frame = page.receive_text()) {
    if (frame->starts_with("{\"id\"")) return frame->find("\"ok\"") != std::string::npos;
  }
  return false;
}

// Plans line, starts it on a new channel, as the page does, and reads until its exit message,
// acknowledging each.
bool run_program(SocketClient& page, const std::string& line) {
  if (!call(page, "shell_run", "{\"line\":\"" + line + "\",\"origin\":\"user\"}")) return false;
  const std::string channel = std::to_string(next_channel++);
  page.send_text("{\"id\":" + std::to_string(next_id++) +
                 R"(,"cmd":"shell_spawn","args":{"rows":24,"cols":80,"onOutput":{"channel":)" +
                 channel + "}}}");
  while (auto frame = page.receive_text(60000)) {
    if (!frame->starts_with("{\"channel\"")) continue;
    page.send_text("{\"ack\":" + channel + "}");
    if (frame->find(R"("type":"exit")") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = "build/desktop/window/web/balgin-web";
  int ends = 20, cycles = 5000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--ends" && i + 1 < argc) {
      ends = std::atoi(argv[++i]);
    } else if (arg == "--cycles" && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else {
      exe = arg;
    }
  }
  balgin_bench::WebProcess web(exe);
  auto page = web.connect();
  if (!page || !call(*page, "term_open", R"({"cols":80,"rows":24})")) {
    std::fprintf(stderr, "web_sessions: the host did not answer\n");
    return 1;
  }

  std::vector<double> times;
  for (int i = 0; i < ends; ++i) {
    if (!run_program(*page, R"(sh -c 'trap \"\" HUP; exec sleep 2 </dev/null >/dev/null 2>&1')")) {
      std::fprintf(stderr, "web_sessions: the program did not run\n");
      return 1;
    }
    const auto start = Clock::now();
    if (!call(*page, "shell_end", "{}")) return 1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("shell_end after a program that ignores SIGHUP: median %.2f ms, max %.2f ms (%d)\n",
              times[times.size() / 2], times.back(), ends);

  const long before = web.rss_kib();
  for (int i = 0; i < cycles; ++i) {
    if (!run_program(*page, "/bin/true") || !call(*page, "shell_end", "{}")) {
      std::fprintf(stderr, "web_sessions: cycle %d failed\n", i);
      return 1;
    }
  }
  std::printf("host RSS: %.1f MiB before, %.1f MiB after %d spawn/exit cycles\n", before / 1024.0,
              web.rss_kib() / 1024.0, cycles);
  return 0;
}
