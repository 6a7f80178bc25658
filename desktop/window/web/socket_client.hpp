#pragma once

// A deliberately plain HTTP and WebSocket client for the development host's tests and its
// benchmark: every header is written by hand, so a test can send exactly the Host, Origin and
// Cookie an attacker would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace balgin_desktop::testing {

class SocketClient {
 public:
  explicit SocketClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~SocketClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends a request head (request line, then the given header lines) and reads the response
  // head; answers its status code, 0 when the connection fails.
  int request(const std::string& request_line, const std::vector<std::string>& headers) {
    std::string head = request_line + "\r\n";
    for (const auto& header : headers) head += header + "\r\n";
    head += "\r\n";
    if (!write_all(head)) return 0;
    std::string response;
    while (response.find("\r\n\r\n") == std::string::npos) {
      char byte;
      if (!read_exact(&byte, 1)) return 0;
      response += byte;
    }
    head_ = response;
    auto space = response.find(' ');
    return space == std::string::npos ? 0 : std::atoi(response.c_str() + space + 1);
  }

  const std::string& response_head() const { return head_; }

  // The code and reason of the close frame the server sent, once one has arrived (0 before).
  int close_code() const { return close_code_; }
  const std::string& close_reason() const { return close_reason_; }

  // A WebSocket handshake; answers the status (101 when the upgrade was accepted).
  int upgrade(const std::string& target, const std::vector<std::string>& headers) {
    std::vector<std::string> all = {
        "Upgrade: websocket", "Connection: Upgrade",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"};
    all.insert(all.end(), headers.begin(), headers.end());
    return request("GET " + target + " HTTP/1.1", all);
  }

  // One masked text frame, as a browser sends it.
  bool send_text(const std::string& text) { return send_frame(0x1, text); }
  bool send_binary(const std::string& data) { return send_frame(0x2, data); }

  bool send_frame(unsigned char opcode, const std::string& text) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    std::size_t size = text.size();
    if (size < 126) {
      frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(size >> 8);
      frame += static_cast<char>(size & 0xff);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift);
    }
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < size; ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    return write_all(frame);
  }

  // The next text frame's payload; nothing when the connection closes or nothing arrives
  // within timeout_ms.
  std::optional<std::string> receive_text(int timeout_ms = 20000) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      unsigned char head[2];
      if (!read_exact(head, 2)) return std::nullopt;
      std::uint64_t size = head[1] & 0x7f;
      if (size == 126 || size == 127) {
        unsigned char extended[8];
        int count = size == 126 ? 2 : 8;
        if (!read_exact(extended, count)) return std::nullopt;
        size = 0;
        for (int i = 0; i < count; ++i) size = size << 8 | extended[i];
      }
      std::string payload(size, '\0');
      if (size && !read_exact(payload.data(), size)) return std::nullopt;
      switch (head[0] & 0x0f) {
        case 0x1:
          return payload;
        case 0x8:
          if (payload.size() >= 2) {
            close_code_ = static_cast<unsigned char>(payload[0]) << 8 |
                          static_cast<unsigned char>(payload[1]);
            close_reason_ = payload.substr(2);
          }
          return std::nullopt;
        default:
          continue;  // pings and pongs
      }
    }
  }

 private:
  bool write_all(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool read_exact(void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::recv(fd_, bytes + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::string head_;
  int close_code_ = 0;
  std::string close_reason_;
};

}  // namespace balgin_desktop::testing
