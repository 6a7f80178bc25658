#pragma once

// The development host: the page and the command bridge over HTTP and one WebSocket per page,
// on 127.0.0.1 only. Whoever reaches it can run commands, so every request needs the token made
// at start (the page is served under it), must name this server in its Host header (against DNS
// rebinding), and a WebSocket must come from the server's own origin. One page at a time: a
// newer one takes over from the older.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/bridge.hpp"

namespace balgin_desktop {

class WebHost {
 public:
  struct Options {
    std::uint16_t port = 5183;          // 0: any free port
    std::filesystem::path page_folder;  // empty: the embedded page
    // Called when the listener fails for good (not for a shortage of descriptors, which only
    // pauses it): nobody can reach the page any more.
    std::function<void()> on_listener_failed;
  };

  // Listens on the calling thread's default main context; commands go to bridge, which must
  // outlive the host.
  static std::expected<std::unique_ptr<WebHost>, std::string> start(Bridge& bridge,
                                                                    Options options);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  std::uint16_t port() const;
  // The address to open: http://127.0.0.1:PORT/TOKEN/ (the page and its socket live under the
  // token; /?token=TOKEN leads there too).
  std::string url() const;

  struct Impl;

 private:
  explicit WebHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A token of 32 bytes from the system's random source, as 64 hexadecimal digits.
std::expected<std::string, std::string> make_token();

}  // namespace balgin_desktop
