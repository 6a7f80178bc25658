// soak [LINES] [SPAWNS]
// Drives the command handler as a long session would: LINES shell lines with children
// (pipelines, redirections, background runs; 1000 by default) and SPAWNS interactive programs
// started and ended (300 by default; every third ended while it still prints). Prints the
// descriptors open (/proc/self/fd), zombie children and resident memory before and after, and
// exits non-zero when a descriptor or a child is left behind.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/bridge.hpp"

namespace {

using balgin_desktop::Answer;
using balgin_desktop::Bridge;
using balgin_desktop::Json;
using namespace std::chrono_literals;

std::size_t open_fds() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n - 1;  // the directory handle itself
}

// Children of this process that have ended and not been waited for.
std::size_t zombies() {
  std::size_t n = 0;
  const std::string me = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (state == 'Z' && std::to_string(ppid) == me) ++n;
  }
  return n;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

class Channel : public balgin_desktop::Channel {
 public:
  bool send(std::string message) override {
    {
      std::lock_guard lock(mutex_);
      ended_ = ended_ || message == R"({"type":"exit"})";
    }
    changed_.notify_all();
    delivered();
    return true;
  }
  bool wait_exit() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

std::string call(Bridge& bridge, std::string_view cmd, const Json& args,
                 std::shared_ptr<balgin_desktop::Channel> channel = nullptr) {
  std::string out;
  bridge.handle(cmd, args, std::move(channel),
                [&](Answer a) { out = a ? *a : "error: " + a.error(); });
  return out;
}

Json run(Bridge& bridge, const std::string& line) {
  return Json::parse(call(bridge, "shell_run", {{"line", line}, {"origin", "user"}}));
}

struct Soak {
  Bridge& bridge;
  std::filesystem::path dir;
  std::size_t failures = 0;

  void fail(const std::string& what) {
    if (++failures <= 10) std::fprintf(stderr, "soak: %s\n", what.c_str());
  }

  void line(std::size_t i) {
    const std::string f = (dir / "out.txt").string();
    struct Line {
      std::string text;
      std::string output;
    };
    const Line lines[] = {
        {"echo alpha | tr a-z A-Z", "ALPHA\n"},
        {"seq 1 200 | sort -rn | head -n 2", "200\n199\n"},
        // Built-ins ignore redirections; programs take them.
        {"/bin/echo one > " + f + "; /bin/echo two >> " + f + "; wc -l < " + f, "2\n"},
        {"cat < " + f + " | wc -c", "8\n"},
        {"true & echo started", "started\n"},
        {"sleep 0.01 & false || echo fell", "fell\n"},
        {"cd " + dir.string() + " && pwd", dir.string() + "\n"},
        {"nosuchprogram-soak | cat", ""},  // an error line, whatever its words
    };
    const Line& l = lines[i % std::size(lines)];
    const Json answer = run(bridge, l.text);
    if (!l.output.empty() && answer["output"] != l.output)
      fail("line " + std::to_string(i) + " answered " + answer.dump());
  }

  void spawn(std::size_t i) {
    // Every third program is still printing when it is ended.
    const bool busy = i % 3 == 0;
    const Json planned = run(bridge, busy ? "seq 1 20000" : "/bin/echo hi");
    if (planned["interactive"].is_null()) return fail("not planned: " + planned.dump());
    auto channel = std::make_shared<Channel>();
    const std::string spawned = call(bridge, "shell_spawn", {{"rows", 24}, {"cols", 80}}, channel);
    if (spawned != "null") return fail("spawn " + std::to_string(i) + ": " + spawned);
    if (!busy && !channel->wait_exit()) fail("no exit message from spawn " + std::to_string(i));
    call(bridge, "shell_end", Json::object());
    if (busy && !channel->wait_exit()) fail("no exit message from spawn " + std::to_string(i));
  }
};

struct Figures {
  std::size_t fds;
  std::size_t zombies;
  long rss;
};

Figures measure() {
  return {open_fds(), zombies(), rss_kib()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const std::size_t spawns = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;

  std::string pattern = (std::filesystem::temp_directory_path() / "balgin-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  std::size_t failures = 0;
  Figures before{};
  Figures after{};
  {
    Bridge bridge(dir / "config" / "policy.json");
    Soak soak{bridge, dir};
    // A warm-up fills the scrollback and the allocator's pools, which are not leaks.
    call(bridge, "term_open", {{"cols", 80}, {"rows", 24}});
    for (std::size_t i = 0; i < 16; ++i) soak.line(i);
    for (std::size_t i = 0; i < 6; ++i) soak.spawn(i);
    std::this_thread::sleep_for(200ms);
    run(bridge, "true");
    before = measure();

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < lines; ++i) soak.line(i);
    const auto mid = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < spawns; ++i) soak.spawn(i);
    const auto end = std::chrono::steady_clock::now();
    // Background children end on their own; the shell collects them at its next line.
    std::this_thread::sleep_for(200ms);
    run(bridge, "true");
    after = measure();
    failures = soak.failures;
    using ms = std::chrono::milliseconds;
    std::printf("%zu shell lines in %lld ms, %zu interactive programs in %lld ms\n", lines,
                static_cast<long long>(std::chrono::duration_cast<ms>(mid - start).count()), spawns,
                static_cast<long long>(std::chrono::duration_cast<ms>(end - mid).count()));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("descriptors: %zu before, %zu after (%+lld)\n", before.fds, after.fds,
              static_cast<long long>(after.fds) - static_cast<long long>(before.fds));
  std::printf("zombie children: %zu before, %zu after\n", before.zombies, after.zombies);
  std::printf("RSS: %.1f MiB before, %.1f MiB after (%+.1f MiB)\n", before.rss / 1024.0,
              after.rss / 1024.0, (after.rss - before.rss) / 1024.0);
  if (failures > 0) std::printf("%zu commands answered unexpectedly\n", failures);
  const bool clean = after.fds <= before.fds && after.zombies == 0 &&
                     after.rss - before.rss < 5 * 1024 && failures == 0;
  std::printf("%s\n", clean ? "clean" : "NOT CLEAN");
  return clean ? 0 : 1;
}
