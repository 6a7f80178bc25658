// web_roundtrip [path/to/balgin-web] [--calls N]
// Round trips through the development host's WebSocket, as the page makes them: one call sent,
// its answer awaited, the next sent. Median and p99 of core_version and of a one-character
// term_feed, against a fresh balgin-web on a free port with a fresh configuration directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/window/web/socket_client.hpp"

extern char** environ;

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
  char config[] = "/tmp/balgin-bench-XXXXXX";
  std::string config_dir = mkdtemp(config);
  setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string port_arg = "0";
  char* args[] = {exe.data(), const_cast<char*>("--port"), port_arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "web_roundtrip: cannot start %s\n", exe.c_str());
    return 1;
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  auto colon = line.rfind(':');
  auto token_at = line.find("token=");
  if (colon == std::string::npos || token_at == std::string::npos) {
    std::fprintf(stderr, "web_roundtrip: unexpected first line \"%s\"\n", line.c_str());
    return 1;
  }
  auto port = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
  std::string token = line.substr(token_at + 6);

  balgin_desktop::testing::SocketClient client(port);
  std::string host = "127.0.0.1:" + std::to_string(port);
  if (client.upgrade("/ws?token=" + token, {"Host: " + host, "Origin: http://" + host}) != 101) {
    std::fprintf(stderr, "web_roundtrip: the WebSocket was refused\n");
    return 1;
  }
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
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(config_dir);
  return 0;
}
