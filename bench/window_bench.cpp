// window_bench [--calls N] [--mib M] [--size WxH]   (needs a display: run it under xvfb-run,
// with a screen at least the window's size: -s "-screen 0 3840x2160x24")
// The page inside the application's web view, with the real core:
//   - round trips of core_version and of a one-character term_feed called from the page,
//     median and p95 over N calls. The page's clock ticks in whole milliseconds, so each call
//     is timed here around an evaluation in the page that makes it and awaits its answer; the
//     same figures for an evaluation that makes no call are printed beside them, and the page's
//     own mean over the whole loop as a check;
//   - RSS of this process and its web processes after start-up, idle;
//   - cat of an M MiB file as an interactive program the way the page runs one (shell_run,
//     shell_spawn with a channel, shell_end, the prompt written back): time until the prompt is
//     back, and the peak RSS of the process tree meanwhile. The program's terminal is the size
//     the page made the core's screen for the window (default 960x640 pixels).
#include <dirent.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/bridge.hpp"
#include "desktop/window/gtk/page_view.hpp"
#include "desktop/window/gtk/run_in_page.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

WebKitWebView* view = nullptr;

// Resident memory of a process and all its descendants, in MiB.
double tree_rss_mib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss_kib;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("PPid:")) parent[pid] = std::atoi(line.c_str() + 5);
      if (line.starts_with("VmRSS:")) rss_kib[pid] = std::atol(line.c_str() + 6);
    }
  }
  closedir(proc);
  long total = 0;
  for (const auto& [pid, rss] : rss_kib) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += rss;
        break;
      }
    }
  }
  return static_cast<double>(total) / 1024.0;
}

template <class Done>
void spin(Done done) {
  balgin_desktop::spin_until(done, std::chrono::hours(1));
}

std::string run(const std::string& body) {
  return balgin_desktop::run_in_page(view, body);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

constexpr const char* post =
    "const post = (cmd, args) => window.webkit.messageHandlers.balgin.postMessage("
    "JSON.stringify({ cmd, args }));\n";

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int calls = 1000;
  int mib = 16;
  int width = 960;
  int height = 640;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--calls") calls = std::atoi(argv[i + 1]);
    if (arg == "--mib") mib = std::atoi(argv[i + 1]);
    if (arg == "--size" && std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) {
      std::fprintf(stderr, "window_bench: --size wants WIDTHxHEIGHT\n");
      return 2;
    }
  }
  if (!gtk_init_check()) {
    std::fprintf(stderr, "window_bench: no display (run it under xvfb-run)\n");
    return 1;
  }
  char config[] = "/tmp/balgin-bench-XXXXXX";
  std::string work = mkdtemp(config);
  setenv("XDG_CONFIG_HOME", work.c_str(), 1);
  auto bridge = balgin_desktop::Bridge::start();
  if (!bridge) return 1;

  auto start = Clock::now();
  view = WEBKIT_WEB_VIEW(balgin_desktop::create_page_view(**bridge));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, std::string(balgin_desktop::page_address).c_str());
  for (;;) {
    auto next = Clock::now() + std::chrono::milliseconds(50);
    spin([&] { return Clock::now() > next; });
    if (webkit_web_view_get_estimated_load_progress(view) >= 1.0 &&
        run("return document.documentElement.dataset.ready === 'true';") == "true") {
      break;
    }
  }
  std::printf("window %dx%d, terminal %s\n", width, height,
              run("const s = await window.webkit.messageHandlers.balgin.postMessage("
                  "JSON.stringify({ cmd: 'term_render', args: {} })); return `${s.cols}x${s.rows}`;")
                  .c_str());
  std::printf("page ready after %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  auto idle_until = Clock::now() + std::chrono::seconds(3);
  spin([&] { return Clock::now() > idle_until; });
  std::printf("RSS idle after start-up, this process and its web processes: %.1f MiB\n\n",
              tree_rss_mib(getpid()));

  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"(evaluation alone)", "return 0;"},
      {"core_version", std::string(post) + "return await post('core_version', {});"},
      {"term_feed", std::string(post) + "return (await post('term_feed', { data: 'x' })).cols;"},
  };
  std::printf("round trips from the page, %d calls each (microseconds)\n", calls);
  std::printf("%-20s %10s %10s %16s\n", "call", "median", "p95", "page's own mean");
  for (const auto& c : cases) {
    std::vector<double> times;
    for (int i = -50; i < calls; ++i) {
      auto t0 = Clock::now();
      run(c.body);
      if (i >= 0)
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::string loop = "const t0 = performance.now(); for (let i = 0; i < " +
                       std::to_string(calls) + "; i++) { await (async () => { " + c.body +
                       " })(); } return (performance.now() - t0) * 1000 / " +
                       std::to_string(calls) + ";";
    double mean = std::atof(run(loop).c_str());
    std::printf("%-20s %10.1f %10.1f %16.1f\n", c.name, percentile(times, 0.5),
                percentile(times, 0.95), mean);
  }

  // A file of printable lines, the size of a large log.
  std::string file = work + "/big.txt";
  {
    std::ofstream out(file);
    std::string line;
    for (int i = 0; static_cast<long>(i) * 80 < static_cast<long>(mib) << 20; ++i) {
      line = std::to_string(i) + " ";
      while (line.size() < 79) line += static_cast<char>('a' + (line.size() + i) % 26);
      out << line << '\n';
    }
  }
  std::string body = std::string(post) + R"JS(
    const t0 = performance.now();
    const ran = await post("shell_run", { line: "cat )JS" +
                     file + R"JS(", origin: "user" });
    if (!ran.interactive) return { error: JSON.stringify(ran) };
    let updates = 0, done;
    const exited = new Promise((resolve) => (done = resolve));
    const previous = window.__balginChannel;
    window.__balginChannel = (n, message) => {
      if (n !== 1000000) return previous(n, message);
      if (message.type === "exit") done(); else updates++;
    };
    const screen = await post("term_render", {});
    await post("shell_spawn", { rows: screen.rows, cols: screen.cols, onOutput: { channel: 1000000 } });
    await exited;
    const exitAt = performance.now() - t0;
    await post("shell_end", {});
    const prompt = await post("shell_prompt", {});
    await post("term_feed", { data: "\r\n" + prompt });
    window.__balginChannel = previous;
    return { ms: performance.now() - t0, exitAt, updates };
  )JS";
  double peak = tree_rss_mib(getpid());
  guint sampler = g_timeout_add(
      20,
      +[](gpointer peak) -> gboolean {
        auto& p = *static_cast<double*>(peak);
        p = std::max(p, tree_rss_mib(getpid()));
        return G_SOURCE_CONTINUE;
      },
      &peak);
  auto t0 = Clock::now();
  std::string got = run(body);
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  g_source_remove(sampler);
  Json result = Json::parse(got, nullptr, false);
  std::printf("\ncat of a %d MiB file as an interactive program\n", mib);
  if (!result.is_object() || !result.contains("ms")) {
    std::printf("  failed: %s\n", got.c_str());
    return 1;
  }
  std::printf("  prompt back after   %8.0f ms (exit message after %.0f ms, %d updates)\n", wall,
              result["exitAt"].get<double>(), result["updates"].get<int>());
  std::printf("  peak RSS meanwhile  %8.1f MiB (this process and its web processes)\n", peak);
  gtk_window_destroy(GTK_WINDOW(window));
  std::filesystem::remove_all(work);
  return 0;
}
