// The host's command handler and an interactive program's road through it.
//
//   handler       median and p99 of core_version and of a one-character term_feed, in process
//   interactive   `cat` of a file as an interactive program, with a channel that delivers at
//                 once: time from shell_spawn to the exit message, peak RSS of the process;
//                 again with a page that takes nothing (the flood bound: feeding only)
//   beside it     `cat` of the same file into /dev/null, and the emulator fed the same bytes
//                 (line feeds as the terminal turns them into CR LF) directly in 4096-byte reads
//
// Each case runs in a process of its own so that its peak RSS is its own.
// usage: host_bridge [MIB] [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bridge.hpp"
#include "desktop/render.hpp"
#include "term/emulator.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using balgin_desktop::Answer;
using balgin_desktop::Bridge;
using balgin_desktop::Json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::string scratch_dir() {
  std::string pattern = (fs::temp_directory_path() / "balgin-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

Answer call(Bridge& bridge, std::string_view cmd, const Json& args,
            std::shared_ptr<balgin_desktop::Channel> channel = nullptr) {
  std::optional<Answer> answer;
  bridge.handle(cmd, args, std::move(channel), [&](Answer a) { answer = std::move(a); });
  return *answer;
}

void handler_case(int runs) {
  const std::string dir = scratch_dir();
  Bridge bridge(fs::path(dir) / "policy.json");
  call(bridge, "term_open", {{"cols", 120}, {"rows", 40}});
  auto measure = [&](const char* label, std::string_view cmd, const Json& args) {
    std::vector<double> us;
    for (int i = -100; i < runs; ++i) {
      const auto t = Clock::now();
      const Answer answer = call(bridge, cmd, args);
      if (i >= 0) us.push_back(ms_since(t) * 1000);
      if (!answer) {
        std::fprintf(stderr, "host_bridge: %s: %s\n", std::string(cmd).c_str(),
                     answer.error().c_str());
        std::exit(1);
      }
    }
    std::sort(us.begin(), us.end());
    std::printf("%-28s median %7.2f us   p99 %7.2f us\n", label, us[us.size() / 2],
                us[us.size() * 99 / 100]);
  };
  measure("core_version", "core_version", Json::object());
  // Each character lands on the row the previous one changed: a one-row snapshot of 120 cells.
  measure("term_feed (one character)", "term_feed", Json{{"data", "a"}});
  fs::remove_all(dir);
}

// Counts what would go to the page; reports each message taken at once, or never (a page that
// has stopped taking anything).
class CountingChannel : public balgin_desktop::Channel {
 public:
  explicit CountingChannel(bool deliver) : deliver_(deliver) {}
  bool send(std::string message) override {
    ++messages;
    bytes += message.size();
    if (deliver_) delivered();
    if (message == R"({"type":"exit"})") {
      std::lock_guard lock(mutex);
      exited = true;
      changed.notify_all();
    }
    return true;
  }
  std::atomic<std::size_t> messages{0}, bytes{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;

 private:
  bool deliver_;
};

void interactive_case(const std::string& file, bool deliver) {
  const std::string dir = scratch_dir();
  {
    Bridge bridge(fs::path(dir) / "policy.json");
    call(bridge, "term_open", {{"cols", 120}, {"rows", 40}});
    call(bridge, "shell_run", {{"line", "cat '" + file + "'"}, {"origin", "user"}});
    auto channel = std::make_shared<CountingChannel>(deliver);
    const auto t = Clock::now();
    call(bridge, "shell_spawn", {{"rows", 40}, {"cols", 120}, {"onOutput", 1}}, channel);
    {
      std::unique_lock lock(channel->mutex);
      channel->changed.wait(lock, [&] { return channel->exited; });
    }
    const double ms = ms_since(t);
    call(bridge, "shell_end", Json::object());
    std::printf("%-28s %8.1f ms   peak RSS %7.1f MiB   %zu messages, %.1f MiB of JSON\n",
                deliver ? "interactive cat" : "interactive cat, page stuck", ms,
                peak_rss_kib() / 1024.0, channel->messages.load(),
                channel->bytes.load() / 1048576.0);
  }
  fs::remove_all(dir);
}

void cat_case(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = file;
  char cat[] = "cat";
  char* argv[] = {cat, path.data(), nullptr};
  const auto t = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) std::exit(1);
  int status;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  std::printf("%-28s %8.1f ms   peak RSS %7.1f MiB\n", "cat > /dev/null", ms_since(t),
              ru.ru_maxrss / 1024.0);
  posix_spawn_file_actions_destroy(&actions);
}

void direct_case(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  for (char c; in.get(c);) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  balgin_term::Emulator emulator(120, 40);
  const auto t = Clock::now();
  for (std::size_t at = 0; at < bytes.size(); at += 4096)
    emulator.feed(std::string_view(bytes).substr(at, 4096));
  std::string last = balgin_desktop::render_json(emulator, false);
  std::printf("%-28s %8.1f ms   peak RSS %7.1f MiB   (%zu bytes fed)\n", "emulator fed directly",
              ms_since(t), peak_rss_kib() / 1024.0, bytes.size());
}

// Text lines of varied length with some colour, the kind of file people cat.
void write_sample(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  for (unsigned i = 0; written < size; ++i) {
    std::string line = std::to_string(i) + ": ";
    if (i % 7 == 0) line += "\x1b[32m";
    for (unsigned k = 0; k < 20 + i % 60; ++k)
      line.push_back(static_cast<char>('a' + (i + k) % 26));
    if (i % 7 == 0) line += "\x1b[0m";
    line += "\n";
    out << line;
    written += line.size();
  }
}

int run_child(const std::string& self, const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::vector<std::string> all = {self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--interactive")
    return interactive_case(argv[2], true), 0;
  if (argc == 3 && std::string(argv[1]) == "--stuck") return interactive_case(argv[2], false), 0;
  if (argc == 3 && std::string(argv[1]) == "--cat") return cat_case(argv[2]), 0;
  if (argc == 3 && std::string(argv[1]) == "--direct") return direct_case(argv[2]), 0;
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

  handler_case(20000);
  const std::string dir = scratch_dir();
  const std::string file = dir + "/sample.txt";
  write_sample(file, mib << 20);
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::printf("\n%zu MiB file, %d runs each\n", mib, runs);
  for (int r = 0; r < runs; ++r) {
    run_child(self, {"--interactive", file});
    run_child(self, {"--stuck", file});
    run_child(self, {"--cat", file});
    run_child(self, {"--direct", file});
  }
  fs::remove_all(dir);
  return 0;
}
