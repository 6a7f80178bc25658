// web_roundtrip [path/to/balgin-web] [--calls N]
// Round trips through the development host's WebSocket, as the page makes them: one call sent,
// its answer awaited, the next sent. Median and p99 of core_version and of a one-character
// term_feed, against a fresh balgin-web on a free port with a fresh configuration directory.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/web_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = "build/desktop/window/web/balgin-web";
  int calls = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else {
      exe = arg;
    }
  }
  balgin_bench::WebProcess web(exe);
  auto socket = web.connect();
  if (!socket) {
    std::fprintf(stderr, "web_roundtrip: the WebSocket was refused\n");
    return 1;
  }
  auto& client = *socket;
  // The page opens the terminal first; term_feed then answers an incremental snapshot.
  client.send_text(R"({"id":0,"cmd":"term_open","args":{"cols":80,"rows":24}})");
  client.receive_text();

  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {{"core_version", "{}"}, {"term_feed", R"({"data":"x"})"}};
  std::printf("WebSocket round trip through balgin-web, %d calls each (microseconds)\n", calls);
  std::printf("%-14s %10s %10s %10s\n", "command", "median", "p99", "max");
  int id = 1;
  for (const auto& test : cases) {
    std::vector<double> times;
    for (int i = -100; i < calls; ++i) {  // the first hundred warm up
      std::string frame = "{\"id\":" + std::to_string(id++) + ",\"cmd\":\"" + test.name +
                          "\",\"args\":" + test.args + "}";
      auto start = Clock::now();
      client.send_text(frame);
      auto reply = client.receive_text();
      auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (!reply || reply->find("\"ok\"") == std::string::npos) {
        std::fprintf(stderr, "web_roundtrip: %s failed: %s\n", test.name,
                     reply ? reply->c_str() : "closed");
        return 1;
      }
      if (i >= 0) times.push_back(took);
    }
    std::printf("%-14s %10.1f %10.1f %10.1f\n", test.name, percentile(times, 0.5),
                percentile(times, 0.99), percentile(times, 1.0));
  }
  return 0;
}
