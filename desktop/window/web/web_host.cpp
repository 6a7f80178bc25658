#include "desktop/window/web/web_host.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "desktop/request.hpp"
#include "desktop/window/outbox.hpp"
#include "desktop/window/page.hpp"
#include "sys/text.hpp"

namespace balgin_desktop {
namespace {

// What the older page is told when a newer one takes over: one page drives the one terminal.
constexpr const char* taken_over = "Balgin is open in another tab";
// WebSocket close codes: 4000 is the first one applications may give a meaning of their own.
constexpr gushort close_taken_over = 4000;
constexpr gushort close_unsupported = 1003;  // a binary frame
constexpr gushort close_invalid = 1007;      // not JSON, or nested too deep
constexpr gushort close_policy = 1008;       // a frame that cannot be answered or fell behind

// Bytes handed to a page that it has not reported taking, beyond which it is dropped: a page
// that stops reading must not make the host hold its answers without bound. One answer may exceed
// it (the largest screen's snapshot does), the next one then finds the page over the bound. The
// page reports what it took itself (the socket compresses, so neither the bytes libsoup was given
// nor the bytes on the wire say what the page has read): an acknowledged channel message means
// every frame up to it, {"received": N} means the first N frames.
constexpr std::uint64_t max_unread = 64u << 20;
// What one frame waiting to be reported costs beyond its text: its place in the record.
constexpr std::uint64_t frame_overhead = 64;

// Open connections, and how long one may stay open without showing the token.
constexpr std::size_t max_connections = 64;
constexpr guint unauthenticated_seconds = 10;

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
    recycle(std::move(message));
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
  // Channels are owned by whoever feeds them; one that has ended is forgotten.
  std::map<std::int64_t, std::weak_ptr<SocketChannel>> channels;
  Bridge* bridge;
  std::set<Connection*>* open;
  // Frames handed to the socket that the page has not reported taking, oldest first.
  struct Unread {
    std::uint64_t index;  // 0 for the connection's first frame
    std::uint64_t end;    // `handed` once this frame was handed over
    bool channel;
  };
  std::deque<Unread> unread;
  std::uint64_t frames = 0;    // frames handed over
  std::uint64_t handed = 0;    // their bytes, with frame_overhead each
  std::uint64_t received = 0;  // of those bytes, what the page reported taking

  Connection(SoupWebsocketConnection* s, Bridge* b, std::set<Connection*>* registry)
      : socket(static_cast<SoupWebsocketConnection*>(g_object_ref(s))),
        bridge(b),
        open(registry) {
    open->insert(this);
    outbox = Outbox<std::string>::create(g_main_context_get_thread_default()
                                             ? g_main_context_get_thread_default()
                                             : g_main_context_default(),
                                         [this](std::string& frame) { hand_over(frame); });
  }
  ~Connection() {
    open->erase(this);
    outbox->close();
    // Whoever feeds a channel of this page stops now, not at its next message.
    for (auto& [id, weak] : channels) {
      if (auto channel = weak.lock()) channel->close();
    }
    g_signal_handlers_disconnect_by_data(socket, this);
    g_object_unref(socket);
  }

  void close(gushort code, const char* reason) {
    outbox->close();
    if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket, code, reason);
    }
  }

  void hand_over(const std::string& frame) {
    if (soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN) return;
    if (handed - received > max_unread) {
      g_printerr("balgin-web: dropped a page that stopped reading\n");
      close(close_policy, "the page stopped reading");
      return;
    }
    handed += frame.size() + frame_overhead;
    unread.push_back({frames++, handed, frame.starts_with("{\"channel\":")});
    soup_websocket_connection_send_text(socket, frame.c_str());
  }

  // The page took the oldest channel message not yet acknowledged, and so everything before it.
  void took_channel_message() {
    while (!unread.empty()) {
      const Unread taken = unread.front();
      unread.pop_front();
      received = taken.end;
      if (taken.channel) return;
    }
  }

  // The page took its first count frames.
  void took_frames(std::uint64_t count) {
    while (!unread.empty() && unread.front().index < count) {
      received = unread.front().end;
      unread.pop_front();
    }
  }

  void receive_binary() { close(close_unsupported, "frames must be JSON text"); }

  void receive(std::string_view text) {
    auto frame = parse_request(text);
    if (!frame || !frame->is_object()) {
      // Without a parsed frame there is no id to answer: closing rejects the page's pending
      // calls instead of leaving them unsettled.
      close(close_invalid, frame ? "invalid request: not a JSON object" : frame.error().c_str());
      return;
    }
    if (auto count = frame->find("received"); count != frame->end() && !frame->contains("id")) {
      if (count->is_number_unsigned()) took_frames(count->get<std::uint64_t>());
      return;
    }
    if (auto ack = frame->find("ack"); ack != frame->end()) {
      // The page acknowledges every channel message it takes, in the order they came; those of
      // unknown or ended channels reach no feeder.
      took_channel_message();
      if (ack->is_number_integer()) {
        if (auto it = channels.find(ack->get<std::int64_t>()); it != channels.end()) {
          if (auto channel = it->second.lock()) channel->delivered();
        }
      }
      return;
    }
    auto id = frame->find("id");
    if (id == frame->end()) {
      close(close_policy, "invalid request: no \"id\" or \"ack\"");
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
    auto call = read_call(std::move(*frame));
    if (!call) {
      respond(std::unexpected(call.error()));
      return;
    }
    std::shared_ptr<Channel> on_output;
    if (call->channel) {
      std::erase_if(channels, [](const auto& entry) { return entry.second.expired(); });
      auto channel = std::make_shared<SocketChannel>(outbox, std::to_string(*call->channel));
      channels[*call->channel] = channel;
      on_output = std::move(channel);
    }
    bridge->submit(std::move(call->cmd), std::move(call->args), std::move(on_output),
                   std::move(respond));
  }
};

// One accepted TCP connection, until libsoup lets go of it.
struct Accepted {
  struct WebHost::Impl* host;
  guint16 remote_port;
  guint timeout = 0;  // closes it unless it shows the token in time
  GIOStream* stream;  // not owned: watched until it is finalized
};

}  // namespace

struct WebHost::Impl {
  Bridge* bridge = nullptr;
  Options options;
  std::string token;
  std::string base;  // "/TOKEN/": the page lives under its secret
  std::uint16_t port = 0;
  SoupServer* server = nullptr;
  std::set<Connection*> connections;
  GSocket* listener = nullptr;
  guint accept_source = 0;
  guint retry_source = 0;
  bool backing_off = false;
  std::map<GIOStream*, Accepted*> accepted;

  ~Impl() {
    while (!connections.empty()) {
      Connection* connection = *connections.begin();
      soup_websocket_connection_close(connection->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
      delete connection;
    }
    stop_accepting();
    if (listener) {
      g_socket_close(listener, nullptr);
      g_object_unref(listener);
    }
    for (auto& [stream, entry] : accepted) {
      g_object_weak_unref(G_OBJECT(stream), &Impl::forget, entry);
      if (entry->timeout) g_source_remove(entry->timeout);
      delete entry;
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

  // The page's files are under /TOKEN/, so its own modules carry the secret in their address
  // and no cookie is needed (a cookie would reach every server on this host, whatever its port).
  bool path_token_valid(std::string_view path) const {
    return path.size() >= base.size() && same_secret(path.substr(0, base.size()), base);
  }

  // The connection a request came on has shown the token: it may stay open.
  void authenticated(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return;
    const guint16 remote_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
    for (auto& [stream, entry] : accepted) {
      if (entry->remote_port == remote_port && entry->timeout) {
        g_source_remove(entry->timeout);
        entry->timeout = 0;
      }
    }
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
    std::string_view where = path ? path : "";
    const bool by_path = self.path_token_valid(where);
    // The address printed at start-up, and the one earlier versions printed, lead to the page.
    const bool by_query = (where == "/" || where == self.base) && self.query_token_valid(query);
    if (!self.host_allowed(msg) || !(by_path || by_query)) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
      return;
    }
    self.authenticated(msg);
    std::string_view method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The token is in the page's address: never hand it on to another site.
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Content-Security-Policy", content_security_policy);
    if (!by_path) {
      soup_server_message_set_redirect(msg, SOUP_STATUS_SEE_OTHER, self.base.c_str());
      return;
    }
    auto file = page_file(where.substr(self.base.size() - 1), self.options.page_folder);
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
  static void check_socket(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                           gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    const bool token = std::string_view(path ? path : "") == "/ws"
                           ? self.query_token_valid(query)
                           : self.path_token_valid(path ? path : "");
    if (!self.host_allowed(msg) || !self.origin_allowed(msg) || !token) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
      return;
    }
    self.authenticated(msg);
  }

  static void open_socket(SoupServer*, SoupServerMessage*, const char*,
                          SoupWebsocketConnection* socket, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    // One page drives the one terminal: a newer page takes over, and the older one is told why
    // its connection ends (otherwise two pages would type into one program and share a screen).
    for (Connection* older : std::set<Connection*>(self.connections)) {
      older->close(close_taken_over, taken_over);
    }
    soup_websocket_connection_set_max_incoming_payload_size(socket, max_frame);
    auto* connection = new Connection(socket, self.bridge, &self.connections);
    g_signal_connect_data(
        socket, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
          auto* connection = static_cast<Connection*>(data);
          if (type != SOUP_WEBSOCKET_DATA_TEXT) {
            connection->receive_binary();
            return;
          }
          connection->receive(text_of(message));
        }),
        connection, nullptr, GConnectFlags{});
    g_signal_connect_data(socket, "closed",
                          G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                            delete static_cast<Connection*>(data);
                          }),
                          connection, nullptr, GConnectFlags{});
  }

  // ---- Accepting connections -------------------------------------------------------------
  //
  // The host accepts for libsoup so that it can bound what strangers hold: at most
  // max_connections at once, each closed unless it shows the token within
  // unauthenticated_seconds, and running out of descriptors pauses accepting instead of ending
  // it.

  static void forget(gpointer data, GObject* stream) {
    auto* entry = static_cast<Accepted*>(data);
    if (entry->timeout) g_source_remove(entry->timeout);
    entry->host->accepted.erase(reinterpret_cast<GIOStream*>(stream));
    delete entry;
  }

  void take(GSocket* client) {
    if (accepted.size() >= max_connections) {
      g_socket_close(client, nullptr);
      return;
    }
    GSocketConnection* connection = g_socket_connection_factory_create_connection(client);
    GSocketAddress* local = g_socket_get_local_address(client, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
    auto* entry = new Accepted{this, 0, 0, G_IO_STREAM(connection)};
    if (remote && G_IS_INET_SOCKET_ADDRESS(remote)) {
      entry->remote_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
    }
    accepted[entry->stream] = entry;
    g_object_weak_ref(G_OBJECT(connection), &Impl::forget, entry);
    entry->timeout = g_timeout_add_seconds(
        unauthenticated_seconds,
        +[](gpointer data) -> gboolean {
          auto* entry = static_cast<Accepted*>(data);
          entry->timeout = 0;
          g_io_stream_close(entry->stream, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        entry);
    GError* error = nullptr;
    if (!soup_server_accept_iostream(server, entry->stream, local, remote, &error)) {
      g_printerr("balgin-web: cannot serve a connection: %s\n", error->message);
      g_error_free(error);
      g_io_stream_close(entry->stream, nullptr, nullptr);
    }
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    g_object_unref(connection);
  }

  void start_accepting() {
    GSource* source = g_socket_create_source(listener, G_IO_IN, nullptr);
    g_source_set_callback(source,
                          G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                            return static_cast<Impl*>(data)->accept_ready();
                          }),
                          this, nullptr);
    accept_source = g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  void stop_accepting() {
    if (accept_source) g_source_remove(accept_source);
    if (retry_source) g_source_remove(retry_source);
    accept_source = retry_source = 0;
  }

  gboolean accept_ready() {
    while (true) {
      GError* error = nullptr;
      GSocket* client = g_socket_accept(listener, nullptr, &error);
      if (client) {
        backing_off = false;
        take(client);
        g_object_unref(client);
        continue;
      }
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_error_free(error);
        return G_SOURCE_CONTINUE;
      }
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES) ||
          error->code == G_IO_ERROR_FAILED) {
        // Out of descriptors (EMFILE, or ENFILE/ENOBUFS, which GLib reports as a plain failure):
        // try again shortly, once connections have been closed.
        if (!backing_off) {
          g_printerr("balgin-web: cannot accept connections now (%s); trying again\n",
                     error->message);
        }
        backing_off = true;
        g_error_free(error);
        accept_source = 0;
        retry_source = g_timeout_add(
            100,
            +[](gpointer data) -> gboolean {
              auto* self = static_cast<Impl*>(data);
              self->retry_source = 0;
              self->start_accepting();
              return G_SOURCE_REMOVE;
            },
            this);
        return G_SOURCE_REMOVE;
      }
      // Anything else means nobody can reach the page any more: say so, loudly, and stop.
      g_printerr("balgin-web: the listener failed: %s\n", error->message);
      g_error_free(error);
      accept_source = 0;
      if (options.on_listener_failed) options.on_listener_failed();
      return G_SOURCE_REMOVE;
    }
  }

  std::expected<void, std::string> listen() {
    GError* error = nullptr;
    listener =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, options.port);
    g_object_unref(loopback);
    // Room for a burst of connections (a page opens several at once) beyond GLib's ten.
    if (listener) g_socket_set_listen_backlog(listener, 128);
    const bool ok = listener && g_socket_bind(listener, address, TRUE, &error) &&
                    g_socket_listen(listener, &error);
    g_object_unref(address);
    if (!ok) {
      std::string text;
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
        text = "port " + std::to_string(options.port) +
               " on 127.0.0.1 is already in use (choose another with --port, or --port 0 for "
               "any free one)";
      } else {
        text = "cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
               (error ? error->message : "unknown error");
      }
      if (error) g_error_free(error);
      return std::unexpected(text);
    }
    g_socket_set_blocking(listener, FALSE);
    if (GSocketAddress* local = g_socket_get_local_address(listener, nullptr)) {
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
      g_object_unref(local);
    }
    start_accepting();
    return {};
  }
};

std::expected<std::string, std::string> make_token() {
  unsigned char random[32];
  std::size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("no random token: " + balgin_sys::errno_text(errno));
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
  impl->base = "/" + impl->token + "/";
  impl->server = soup_server_new("server-header", "balgin-web", nullptr);
  soup_server_add_handler(impl->server, nullptr, &Impl::serve, impl.get(), nullptr);
  // The page's own socket lives under its secret; "/ws?token=" is kept for scripts and tools.
  for (const std::string& path : {impl->base + "ws", std::string("/ws")}) {
    soup_server_add_early_handler(impl->server, path.c_str(), &Impl::check_socket, impl.get(),
                                  nullptr);
    soup_server_add_websocket_handler(impl->server, path.c_str(), nullptr, nullptr,
                                      &Impl::open_socket, impl.get(), nullptr);
  }
  if (auto listening = impl->listen(); !listening) return std::unexpected(listening.error());
  return std::unique_ptr<WebHost>(new WebHost(std::move(impl)));
}

WebHost::WebHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebHost::~WebHost() = default;

std::uint16_t WebHost::port() const {
  return impl_->port;
}

std::string WebHost::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->base;
}

}  // namespace balgin_desktop
