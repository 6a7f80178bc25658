#pragma once

// A deliberately plain HTTP and WebSocket client for the development host's tests and its
// benchmark: every header is written by hand, so a test can send exactly the Host, Origin and
// Cookie an attacker would. Like a browser it asks for compression (permessage-deflate) and, when
// the host agrees, compresses what it sends and inflates what it reads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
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
    if (deflating_) deflateEnd(&deflate_);
    if (inflating_) inflateEnd(&inflate_);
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

  // A WebSocket handshake offering compression with the very header Chromium sends; answers the
  // status (101 when the upgrade was accepted).
  int upgrade(const std::string& target, const std::vector<std::string>& headers) {
    std::vector<std::string> all = {
        "Upgrade: websocket", "Connection: Upgrade",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13",
        "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits"};
    all.insert(all.end(), headers.begin(), headers.end());
    const int status = request("GET " + target + " HTTP/1.1", all);
    if (status == 101 && has(head_, "permessage-deflate")) {
      compressed_ = true;
      reset_sending_ = has(head_, "client_no_context_takeover");
      reset_reading_ = has(head_, "server_no_context_takeover");
      deflating_ = deflateInit2(&deflate_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                                Z_DEFAULT_STRATEGY) == Z_OK;
      inflating_ = inflateInit2(&inflate_, -15) == Z_OK;
    }
    return status;
  }

  // Whether the host agreed to compress the connection.
  bool compressed() const { return compressed_; }
  // Bytes of message payloads read so far, after inflating.
  std::uint64_t payload_read() const { return payload_read_; }

  // One masked text frame, as a browser sends it (compressed when the host agreed).
  bool send_text(const std::string& text) { return send_frame(0x1, text); }
  bool send_binary(const std::string& data) { return send_frame(0x2, data); }

  bool send_frame(unsigned char opcode, const std::string& message) {
    std::string text = message;
    bool squeezed = false;
    if (compressed_ && opcode < 0x8) {
      if (!deflating_ || !squeeze(message, text)) return false;
      squeezed = true;
    }
    std::string frame;
    frame += static_cast<char>(0x80 | (squeezed ? 0x40 : 0) | opcode);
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
    std::string message;
    bool in_message = false, message_compressed = false;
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
      const bool fin = head[0] & 0x80;
      switch (head[0] & 0x0f) {
        case 0x1:
        case 0x2:
          in_message = true;
          message_compressed = head[0] & 0x40;
          message = std::move(payload);
          break;
        case 0x0:
          if (!in_message) return std::nullopt;
          message += payload;
          break;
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
      if (!fin) continue;
      if (message_compressed && !(inflating_ && unsqueeze(message))) return std::nullopt;
      payload_read_ += message.size();
      return message;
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

  static bool has(const std::string& head, const char* word) {
    for (std::size_t at = 0; at + std::strlen(word) <= head.size(); ++at) {
      if (strncasecmp(head.c_str() + at, word, std::strlen(word)) == 0) return true;
    }
    return false;
  }

  // One message deflated as the extension sends it: flushed, without the final empty block.
  bool squeeze(const std::string& message, std::string& out) {
    if (reset_sending_) deflateReset(&deflate_);
    out.clear();
    deflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(message.data()));
    deflate_.avail_in = static_cast<uInt>(message.size());
    char chunk[16384];
    do {
      deflate_.next_out = reinterpret_cast<Bytef*>(chunk);
      deflate_.avail_out = sizeof chunk;
      if (deflate(&deflate_, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return false;
      out.append(chunk, sizeof chunk - deflate_.avail_out);
    } while (deflate_.avail_out == 0);
    if (out.size() < 4) return false;
    out.resize(out.size() - 4);
    return true;
  }

  bool unsqueeze(std::string& message) {
    if (reset_reading_) inflateReset(&inflate_);
    message.append("\x00\x00\xff\xff", 4);
    std::string out;
    inflate_.next_in = reinterpret_cast<Bytef*>(message.data());
    inflate_.avail_in = static_cast<uInt>(message.size());
    char chunk[65536];
    while (inflate_.avail_in > 0) {
      inflate_.next_out = reinterpret_cast<Bytef*>(chunk);
      inflate_.avail_out = sizeof chunk;
      const int status = inflate(&inflate_, Z_SYNC_FLUSH);
      if (status != Z_OK && status != Z_BUF_ERROR) return false;
      out.append(chunk, sizeof chunk - inflate_.avail_out);
      if (status == Z_BUF_ERROR && inflate_.avail_out != 0) break;
    }
    message = std::move(out);
    return true;
  }

  int fd_ = -1;
  bool compressed_ = false, reset_sending_ = false, reset_reading_ = false;
  bool deflating_ = false, inflating_ = false;
  z_stream deflate_{}, inflate_{};
  std::uint64_t payload_read_ = 0;
  std::string head_;
  int close_code_ = 0;
  std::string close_reason_;
};

}  // namespace balgin_desktop::testing
