#pragma once

// A balgin-web started for a benchmark: a free port, a fresh configuration directory, and a
// WebSocket that has passed the handshake. The address is read from the host's first line,
// whichever form it has (the token as the path, or in the query as older hosts printed it).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/window/web/socket_client.hpp"

extern char** environ;

namespace balgin_bench {

class WebProcess {
 public:
  explicit WebProcess(std::string exe) {
    char config[] = "/tmp/balgin-bench-XXXXXX";
    config_dir_ = mkdtemp(config);
    setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string port_arg = "0";
    char* args[] = {exe.data(), const_cast<char*>("--port"), port_arg.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, args, environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", exe.c_str());
      pid_ = -1;
      return;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "balgin: http://127.0.0.1:";
    if (!line.starts_with(prefix)) {
      std::fprintf(stderr, "unexpected first line \"%s\"\n", line.c_str());
      return;
    }
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + prefix.size()));
    const std::string rest = line.substr(line.find('/', prefix.size()));
    if (auto at = rest.find("token="); at != std::string::npos) {
      socket_path_ = "/ws?token=" + rest.substr(at + 6);
    } else {
      socket_path_ = rest + "ws";
    }
  }

  ~WebProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(config_dir_);
  }

  // A page's socket, or null when the host refuses it.
  std::unique_ptr<balgin_desktop::testing::SocketClient> connect() const {
    if (port_ == 0) return nullptr;
    auto client = std::make_unique<balgin_desktop::testing::SocketClient>(port_);
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    if (client->upgrade(socket_path_, {"Host: " + host, "Origin: http://" + host}) != 101) {
      return nullptr;
    }
    return client;
  }

  pid_t pid() const { return pid_; }

  // The host's resident set in KiB, from /proc.
  long rss_kib() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
  }

 private:
  std::string config_dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string socket_path_;
};

}  // namespace balgin_bench
