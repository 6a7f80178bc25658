// balgin-web: the page and the command bridge in any browser on this machine, for developing
// and testing the page without the window.

#include <glib-unix.h>
#include <glib.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "desktop/bridge.hpp"
#include "desktop/window/web/web_host.hpp"

namespace {

constexpr const char* usage =
    "usage: balgin-web [--port PORT] [--ui DIR]\n"
    "  --port PORT  listen on 127.0.0.1:PORT (default 5183; 0 picks a free port)\n"
    "  --ui DIR     serve the page from DIR instead of the copy built in\n";

int fail(const std::string& description) {
  std::fprintf(stderr, "error while running Balgin: %s\n", description.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  balgin_desktop::WebHost::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if ((arg == "--port" || arg == "--ui") && i + 1 >= argc) {
      std::fprintf(stderr, "balgin-web: %s needs a value\n%s", argv[i], usage);
      return 2;
    }
    if (arg == "--port") {
      std::string_view value = argv[++i];
      unsigned port = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc{} || end != value.data() + value.size() || port > 65535) {
        std::fprintf(stderr, "balgin-web: --port needs a number from 0 to 65535, not \"%s\"\n",
                     argv[i]);
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--ui") {
      options.page_folder = argv[++i];
      std::error_code error;
      if (!std::filesystem::is_directory(options.page_folder, error)) {
        std::fprintf(stderr, "balgin-web: --ui %s is not a folder\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "balgin-web: unknown argument \"%s\"\n%s", argv[i], usage);
      return 2;
    }
  }

  // Every connection and every program's terminal takes descriptors; the soft limit is often far
  // below what the system allows this process.
  if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }

  GMainLoop* loop = nullptr;
  int status = 0;
  options.on_listener_failed = [&loop, &status] {
    status = 1;
    if (loop) g_main_loop_quit(loop);
  };
  auto bridge = balgin_desktop::Bridge::start();
  if (!bridge) return fail(bridge.error());
  auto host = balgin_desktop::WebHost::start(**bridge, options);
  if (!host) return fail(host.error());
  // Ctrl-C and SIGTERM end the loop, so the bridge and its sessions are let go in order; they
  // are caught before the address is printed, as whoever reads it may stop us at once.
  loop = g_main_loop_new(nullptr, FALSE);
  auto quit = +[](gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return gboolean{G_SOURCE_CONTINUE};
  };
  guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
  guint terminate = g_unix_signal_add(SIGTERM, quit, loop);
  std::printf("balgin: %s\n", (*host)->url().c_str());
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  host->reset();
  g_main_loop_unref(loop);
  return status;
}
