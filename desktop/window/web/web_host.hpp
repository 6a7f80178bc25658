#pragma once

// The development host: the page and the command bridge over HTTP and one WebSocket per page,
// on 127.0.0.1 only. Whoever reaches it can run commands, so every request needs the token made
// at start, must name this server in its Host header (against DNS rebinding), and a WebSocket
// must come from the server's own origin.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/bridge.hpp"

namespace balgin_desktop {

class WebHost {
 public:
  struct Options {
    std::uint16_t port = 5183;          // 0: any free port
    std::filesystem::path page_folder;  // empty: the embedded page
  };

  // Listens on the calling thread's default main context; commands go to bridge, which must
  // outlive the host.
  static std::expected<std::unique_ptr<WebHost>, std::string> start(Bridge& bridge,
                                                                    Options options);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  std::uint16_t port() const;
  // The address to open: http://127.0.0.1:PORT/?token=TOKEN
  std::string url() const;

  struct Impl;

 private:
  explicit WebHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A token of 32 bytes from the system's random source, as 64 hexadecimal digits.
std::expected<std::string, std::string> make_token();

}  // namespace balgin_desktop
