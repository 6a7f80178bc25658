// Cost of starting children through the shell, in a small process and again after the process
// has grown to 2 GiB of touched memory. Spawning must not slow down as the host grows, and a
// two-command pipeline must not cost more than handing the same line to /bin/sh.
//
// usage: spawn_bench [ITERATIONS] [GIB]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/exec.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_us(Clock::time_point since) {
  return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

void run_line(balgin_shell::Shell& sh, const char* line) {
  balgin_shell::StringSink sink;
  auto r = sh.run_or_plan(line, false, sink);
  if (!r || !std::holds_alternative<balgin_shell::Ran>(*r)) {
    std::fprintf(stderr, "spawn_bench: '%s' did not run\n", line);
    std::exit(1);
  }
}

void run_sh() {
  static char sh[] = "/bin/sh", c[] = "-c", line[] = "true | true";
  char* argv[] = {sh, c, line, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) std::exit(1);
  int st;
  waitpid(pid, &st, 0);
}

struct Figures {
  double pipeline = 0, single = 0, sh = 0;
};

// The three are interleaved call by call, so a busy moment of the machine hits all alike.
Figures measure(balgin_shell::Shell& sh, int iterations) {
  Figures f;
  for (int i = -10; i < iterations; ++i) {
    auto t = Clock::now();
    run_line(sh, "/bin/true | /bin/true");
    double pipeline = elapsed_us(t);
    t = Clock::now();
    run_line(sh, "/bin/true < /dev/null");
    double single = elapsed_us(t);
    t = Clock::now();
    run_sh();
    double shell = elapsed_us(t);
    if (i < 0) continue;  // warm-up
    f.pipeline += pipeline;
    f.single += single;
    f.sh += shell;
  }
  f.pipeline /= iterations;
  f.single /= iterations;
  f.sh /= iterations;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::size_t gib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  auto sh = balgin_shell::Shell::with_policy(balgin_core::Policy::default_policy());

  // Small and large alternate round by round, so drift in the machine's load cancels out.
  std::vector<Figures> small, large;
  for (int r = 0; r < rounds; ++r) {
    small.push_back(measure(sh, iterations));
    const std::size_t bytes = gib << 30;
    std::unique_ptr<char[]> ballast(new char[bytes]);
    std::memset(ballast.get(), 1, bytes);  // touch every page so it is really resident
    large.push_back(measure(sh, iterations));
    volatile char keep = ballast[bytes - 1];
    (void)keep;
  }
  auto med = [](const std::vector<Figures>& v, double Figures::*field) {
    std::vector<double> x;
    for (const auto& f : v) x.push_back(f.*field);
    return median(x);
  };

  std::printf("median of %d rounds x %d runs; microseconds per run\n", rounds, iterations);
  std::printf("%-28s %10s %10s %8s\n", "", "small", "+2 GiB", "ratio");
  auto row = [&](const char* name, double Figures::*field) {
    double a = med(small, field), b = med(large, field);
    std::printf("%-28s %10.1f %10.1f %8.2f\n", name, a, b, b / a);
  };
  row("shell: true | true", &Figures::pipeline);
  row("shell: true < /dev/null", &Figures::single);
  row("/bin/sh -c 'true | true'", &Figures::sh);
  std::printf("shell pipeline / sh: %.2f (small), %.2f (+2 GiB)\n",
              med(small, &Figures::pipeline) / med(small, &Figures::sh),
              med(large, &Figures::pipeline) / med(large, &Figures::sh));
  return 0;
}
