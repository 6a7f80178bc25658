// One line of 1000 `true` commands (`true; true; ...`), here beside bash and dash, each given the
// line with -c as a fresh process, and here also on a shell that is already running (as the
// window's shell is): the cost of the shell's own commands, which start no program.
//
// usage: true_bench [COMMANDS] [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/exec.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A fresh process running the line; false when it could not be started or failed.
bool run_process(const std::string& program, const std::string& line) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-c"),
                             const_cast<char*>(line.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int commands = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  std::string line;
  for (int i = 0; i < commands; ++i) line += i ? "; true" : "true";

  // balgin-shell beside this program, as the build puts it.
  std::string self = argv[0];
  std::string dir = self.substr(0, self.rfind('/') + 1);
  std::string ours = dir + "../shell/balgin-shell";

  auto sh = balgin_shell::Shell::with_policy(balgin_core::Policy::default_policy());
  int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<double> in_process, sink, fresh, bash, dash;
  for (int i = -2; i < runs; ++i) {
    auto t = Clock::now();
    auto r = sh.run_script(line, {nul, nul, nul});
    double a = elapsed_ms(t);
    balgin_shell::StringSink s;
    t = Clock::now();
    auto o = sh.run_or_plan(line, false, s);
    double b = elapsed_ms(t);
    t = Clock::now();
    bool f_ok = run_process(ours, line);
    double f = elapsed_ms(t);
    t = Clock::now();
    bool b_ok = run_process("bash", line);
    double bb = elapsed_ms(t);
    t = Clock::now();
    bool d_ok = run_process("dash", line);
    double d = elapsed_ms(t);
    if (!r || *r != 0 || !o || !f_ok || !b_ok || !d_ok) {
      std::fprintf(stderr, "true_bench: a run failed\n");
      return 1;
    }
    if (i < 0) continue;
    in_process.push_back(a);
    sink.push_back(b);
    fresh.push_back(f);
    bash.push_back(bb);
    dash.push_back(d);
  }
  std::printf("%d x true in one line, median of %d runs\n", commands, runs);
  std::printf("  balgin, running shell (sh -c form)   %8.2f ms\n", median(in_process));
  std::printf("  balgin, running shell (window line)  %8.2f ms\n", median(sink));
  std::printf("  balgin-shell -c, fresh process       %8.2f ms\n", median(fresh));
  std::printf("  bash -c, fresh process               %8.2f ms\n", median(bash));
  std::printf("  dash -c, fresh process               %8.2f ms\n", median(dash));
  return 0;
}
