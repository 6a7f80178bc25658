#include "desktop/window/web/web_host.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "desktop/window/call.hpp"
#include "desktop/window/outbox.hpp"
#include "desktop/window/page.hpp"

namespace balgin_desktop {
namespace {

constexpr std::string_view cookie_name = "balgin_token";

// A page sends big pastes through shell_write; the host queues up to 16 MiB of input per
// session, so a frame may carry that much (plus its JSON escaping).
constexpr guint64 max_frame = 64u << 20;

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string text_of(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct Connection;

// A channel the page made (`{"channel": N}`): its messages share the connection's outbox with
// the answers.
class SocketChannel final : public Channel {
 public:
  SocketChannel(std::shared_ptr<Outbox<std::string>> outbox, std::string id)
      : outbox_(std::move(outbox)), prefix_("{\"channel\":" + std::move(id) + ",\"message\":") {}

  bool send(std::string message) override {
    std::string frame;
    frame.reserve(prefix_.size() + message.size() + 1);
    frame += prefix_;
    frame += message;
    frame += '}';
    return outbox_->push(std::move(frame));
  }

 private:
  std::shared_ptr<Outbox<std::string>> outbox_;
  std::string prefix_;
};

// One page on one WebSocket. Lives on the main thread from the handshake until the socket
// closes; only the outbox and the channels are shared with other threads.
struct Connection {
  SoupWebsocketConnection* socket;
  std::shared_ptr<Outbox<std::string>> outbox;
  std::map<std::int64_t, std::shared_ptr<SocketChannel>> channels;
  Bridge* bridge;
  std::set<Connection*>* open;

  Connection(SoupWebsocketConnection* s, Bridge* b, std::set<Connection*>* registry)
      : socket(static_cast<SoupWebsocketConnection*>(g_object_ref(s))), bridge(b), open(registry) {
    open->insert(this);
    outbox = Outbox<std::string>::create(
        g_main_context_get_thread_default() ? g_main_context_get_thread_default()
                                            : g_main_context_default(),
        [s = socket](std::string& frame) {
          if (soup_websocket_connection_get_state(s) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_send_text(s, frame.c_str());
          }
        });
  }
  ~Connection() {
    open->erase(this);
    outbox->close();
    g_signal_handlers_disconnect_by_data(socket, this);
    g_object_unref(socket);
  }

  void receive(std::string_view text) {
    Json frame = Json::parse(text, nullptr, false);
    if (frame.is_discarded() || !frame.is_object()) {
      g_printerr("balgin-web: ignored a frame that is not a JSON object\n");
      return;
    }
    if (auto ack = frame.find("ack"); ack != frame.end()) {
      if (ack->is_number_integer()) {
        if (auto channel = channels.find(ack->get<std::int64_t>()); channel != channels.end()) {
          channel->second->delivered();
        }
      }
      return;
    }
    auto id = frame.find("id");
    if (id == frame.end()) {
      g_printerr("balgin-web: ignored a frame without \"id\" or \"ack\"\n");
      return;
    }
    auto prefix = "{\"id\":" + json_text(*id);
    auto respond = [outbox = outbox, prefix](Answer answer) {
      if (answer) {
        outbox->push(prefix + ",\"ok\":" + *answer + "}");
      } else {
        outbox->push(prefix + ",\"error\":" + json_text(answer.error()) + "}");
      }
    };
    auto call = read_call(std::move(frame));
    if (!call) {
      respond(std::unexpected(call.error()));
      return;
    }
    std::shared_ptr<Channel> on_output;
    if (call->channel) {
      auto channel = std::make_shared<SocketChannel>(outbox, std::to_string(*call->channel));
      channels[*call->channel] = channel;
      on_output = std::move(channel);
    }
    bridge->submit(std::move(call->cmd), std::move(call->args), std::move(on_output),
                   std::move(respond));
  }
};

}  // namespace

struct WebHost::Impl {
  Bridge* bridge = nullptr;
  Options options;
  std::string token;
  std::uint16_t port = 0;
  SoupServer* server = nullptr;
  std::set<Connection*> connections;

  ~Impl() {
    while (!connections.empty()) {
      Connection* connection = *connections.begin();
      soup_websocket_connection_close(connection->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
      delete connection;
    }
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
  }

  bool host_allowed(SoupServerMessage* msg) const {
    const char* host =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    if (!host) return false;
    std::string_view given(host);
    auto with_port = [&](std::string_view name) {
      return given == std::string(name) + ":" + std::to_string(port) ||
             (port == 80 && given == name);
    };
    return with_port("127.0.0.1") || with_port("localhost");
  }

  bool origin_allowed(SoupServerMessage* msg) const {
    const char* origin =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    if (!origin) return false;
    std::string_view given(origin);
    auto suffix = ":" + std::to_string(port);
    return given == "http://127.0.0.1" + suffix || given == "http://localhost" + suffix;
  }

  bool query_token_valid(GHashTable* query) const {
    if (!query) return false;
    const auto* given = static_cast<const char*>(g_hash_table_lookup(query, "token"));
    return given && same_secret(given, token);
  }

  bool cookie_token_valid(SoupServerMessage* msg) const {
    const char* header =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie");
    if (!header) return false;
    std::string_view rest(header);
    while (!rest.empty()) {
      auto end = rest.find(';');
      std::string_view pair = rest.substr(0, end);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.starts_with(cookie_name) && pair.size() > cookie_name.size() &&
          pair[cookie_name.size()] == '=' &&
          same_secret(pair.substr(cookie_name.size() + 1), token)) {
        return true;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return false;
  }

  static void refuse(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    static constexpr std::string_view body = "forbidden\n";
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC,
                                     body.data(), body.size());
  }

  static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                    gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    bool query_token = self.query_token_valid(query);
    if (!self.host_allowed(msg) || !(query_token || self.cookie_token_valid(msg))) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
      return;
    }
    std::string_view method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    auto* headers = soup_server_message_get_response_headers(msg);
    // The page's own modules and style sheets carry no token; the cookie stands in for it.
    if (query_token) {
      auto cookie =
          std::string(cookie_name) + "=" + self.token + "; Path=/; HttpOnly; SameSite=Strict";
      soup_message_headers_append(headers, "Set-Cookie", cookie.c_str());
    }
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The token is in the page's address: never hand it on to another site.
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Content-Security-Policy", content_security_policy);
    auto file = page_file(path, self.options.page_folder);
    if (!file) {
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      static constexpr std::string_view body = "not found\n";
      soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC,
                                       body.data(), body.size());
      return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_content_type(headers, file->content_type.c_str(), nullptr);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), file->bytes);
  }

  // Runs before the WebSocket handshake: a status set here stops the upgrade.
  static void check_socket(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                           gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    if (!self.host_allowed(msg) || !self.origin_allowed(msg) ||
        !(self.query_token_valid(query) || self.cookie_token_valid(msg))) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
    }
  }

  static void open_socket(SoupServer*, SoupServerMessage*, const char*,
                          SoupWebsocketConnection* socket, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    soup_websocket_connection_set_max_incoming_payload_size(socket, max_frame);
    auto* connection = new Connection(socket, self.bridge, &self.connections);
    g_signal_connect_data(
        socket, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
          if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
          static_cast<Connection*>(data)->receive(text_of(message));
        }),
        connection, nullptr, GConnectFlags{});
    g_signal_connect_data(socket, "closed",
                          G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                            delete static_cast<Connection*>(data);
                          }),
                          connection, nullptr, GConnectFlags{});
  }
};

std::expected<std::string, std::string> make_token() {
  unsigned char random[32];
  std::size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no random token: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : random) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

std::expected<std::unique_ptr<WebHost>, std::string> WebHost::start(Bridge& bridge,
                                                                    Options options) {
  auto impl = std::make_unique<Impl>();
  auto token = make_token();
  if (!token) return std::unexpected(token.error());
  impl->bridge = &bridge;
  impl->options = std::move(options);
  impl->token = std::move(*token);
  impl->server = soup_server_new("server-header", "balgin-web", nullptr);
  soup_server_add_handler(impl->server, nullptr, &Impl::serve, impl.get(), nullptr);
  soup_server_add_early_handler(impl->server, "/ws", &Impl::check_socket, impl.get(), nullptr);
  soup_server_add_websocket_handler(impl->server, "/ws", nullptr, nullptr, &Impl::open_socket,
                                    impl.get(), nullptr);

  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, impl->options.port);
  g_object_unref(loopback);
  GError* error = nullptr;
  gboolean listening = soup_server_listen(impl->server, address, SoupServerListenOptions{}, &error);
  g_object_unref(address);
  if (!listening) {
    std::string text;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
      text = "port " + std::to_string(impl->options.port) +
             " on 127.0.0.1 is already in use (choose another with --port, or --port 0 for any "
             "free one)";
    } else {
      text = "cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " +
             error->message;
    }
    g_error_free(error);
    return std::unexpected(text);
  }
  GSList* listeners = soup_server_get_listeners(impl->server);
  if (listeners) {
    GSocketAddress* local = g_socket_get_local_address(G_SOCKET(listeners->data), nullptr);
    if (local) {
      impl->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
      g_object_unref(local);
    }
  }
  g_slist_free(listeners);
  return std::unique_ptr<WebHost>(new WebHost(std::move(impl)));
}

WebHost::WebHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebHost::~WebHost() = default;

std::uint16_t WebHost::port() const {
  return impl_->port;
}

std::string WebHost::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

}  // namespace balgin_desktop
