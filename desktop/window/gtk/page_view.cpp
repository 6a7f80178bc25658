#include "desktop/window/gtk/page_view.hpp"

#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/request.hpp"
#include "desktop/state.hpp"
#include "desktop/window/outbox.hpp"
#include "desktop/window/page.hpp"

namespace balgin_desktop {
namespace {

constexpr const char* handler_name = "balgin";
constexpr const char* report_handler_name = "balginReport";

// Injected at document start into the page, before its own scripts. Console errors, uncaught
// exceptions, rejected promises nobody handled and files that failed to load go to the host's
// standard error, so a broken page is never silent; readiness is reported too, for whoever waits
// for the page.
constexpr const char* report_script = R"JS((() => {
  // Answers travel as their JSON text and are parsed here: WebKit hands a string to the page
  // many times faster than an object it copies property by property (a one-row snapshot: about
  // 4 ms), and the page still sees postMessage settle with the answer value.
  const bridge = window.webkit.messageHandlers.balgin;
  const send = bridge.postMessage.bind(bridge);
  bridge.postMessage = (message) => send(message).then((text) => JSON.parse(text));

  const handler = window.webkit.messageHandlers.balginReport;
  const post = (kind, text) => {
    try { handler.postMessage(JSON.stringify({ kind, text: String(text) })); } catch {}
  };
  const describe = (value) => {
    if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
    if (typeof value === "string") return value;
    try { return JSON.stringify(value); } catch { return String(value); }
  };
  const error = console.error;
  console.error = function (...args) {
    post("console error", args.map(describe).join(" "));
    return error.apply(this, args);
  };
  window.addEventListener("error", (event) => {
    if (event.target === window) {
      const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : "";
      post("uncaught exception", `${describe(event.error ?? event.message)}${where}`);
    } else if (event.target) {
      post("failed to load", event.target.src || event.target.href || event.target.tagName);
    }
  }, true);
  window.addEventListener("unhandledrejection", (event) => {
    post("unhandled rejection", describe(event.reason));
  });
  window.addEventListener("balgin:ready", () => post("ready", ""), { once: true });
})();)JS";

void report(const std::string& text) {
  std::fprintf(stderr, "balgin: %s\n", text.c_str());
}

// The core checked the address (open_url answers {"url": ...} for web addresses only); the
// desktop's browser opens it, from the main thread, as GIO wants. A failure (no browser set up)
// is shown in the page as well, where the user is looking.
void launch_web_url(const std::string& answer, WebKitWebView* view) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("url") || !parsed["url"].is_string()) return;
  struct Launch {
    std::string url;
    WebKitWebView* view;
  };
  auto* launch = new Launch{parsed["url"].get<std::string>(), WEBKIT_WEB_VIEW(g_object_ref(view))};
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(launch->url.c_str(), nullptr, &error)) {
          const std::string text =
              "could not open " + launch->url + ": " + (error ? error->message : "no browser");
          report(text);
          const std::string script =
              "window.dispatchEvent(new CustomEvent(\"balgin:notice\", {detail: " +
              json_text(Json("balgin: " + text)) + "}))";
          webkit_web_view_evaluate_javascript(launch->view, script.c_str(),
                                              static_cast<gssize>(script.size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
          if (error) g_error_free(error);
        }
        g_object_unref(launch->view);
        return G_SOURCE_REMOVE;
      },
      launch);
}

// The desktop's primary selection, which only the window has: primary_set {text} makes it the
// terminal's selected text, primary_get answers what it holds (another program's selection
// included), "" when nothing. Both run on the main thread, where the page's calls arrive.
void primary_selection(const PageCall& call, std::function<void(Answer)> done) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return done(std::unexpected(std::string("no display")));
  GdkClipboard* primary = gdk_display_get_primary_clipboard(display);
  if (call.cmd == "primary_set") {
    auto text = call.args.find("text");
    if (text == call.args.end() || !text->is_string())
      return done(std::unexpected(
          std::string("invalid arguments for command primary_set: \"text\" must be a string")));
    gdk_clipboard_set_text(primary, text->get_ref<const std::string&>().c_str());
    return done("null");
  }
  gdk_clipboard_read_text_async(
      primary, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Answer)>> done(
            static_cast<std::function<void(Answer)>*>(data));
        GError* error = nullptr;
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
        // Nothing selected anywhere, or a selection that is not text: nothing to paste.
        (*done)(json_text(Json(text ? text : "")));
        g_free(text);
        if (error) g_error_free(error);
      },
      new std::function<void(Answer)>(std::move(done)));
}

// notify {title, body}: a desktop notification, for a long command that ended while the user
// looked elsewhere (the page decides when). Without a notification service it goes nowhere.
Answer notify(const PageCall& call) {
  const auto text = [&](const char* key) -> const std::string* {
    auto it = call.args.find(key);
    return it != call.args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* title = text("title");
  const std::string* body = text("body");
  if (!title || !body)
    return std::unexpected(std::string(
        "invalid arguments for command notify: \"title\" and \"body\" must be strings"));
  GApplication* application = g_application_get_default();
  if (application == nullptr) return std::unexpected(std::string("no application to notify from"));
  GNotification* notification = g_notification_new(title->c_str());
  g_notification_set_body(notification, body->c_str());
  // One at a time: a newer one replaces the older.
  g_application_send_notification(application, "command-ended", notification);
  g_object_unref(notification);
  return "null";
}

// A reply the page is waiting for and the context its value must be made in. Both belong to
// the main thread, so the last owner, whatever thread it is on, hands them back there.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : refs_(
            new Refs{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))}) {}
  ~PendingReply() {
    auto release = +[](gpointer data) -> gboolean {
      auto* refs = static_cast<Refs*>(data);
      webkit_script_message_reply_unref(refs->reply);
      g_object_unref(refs->context);
      delete refs;
      return G_SOURCE_REMOVE;
    };
    if (g_main_context_is_owner(g_main_context_default())) {
      release(refs_);
    } else {
      g_main_context_invoke(nullptr, release, refs_);
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // On the main thread.
  void answer(const Answer& answer) {
    if (!answer) {
      webkit_script_message_reply_return_error_message(refs_->reply, answer.error().c_str());
      return;
    }
    // The page's side of the handler parses the text (see the injected script).
    JSCValue* value = jsc_value_new_string(refs_->context, answer->c_str());
    webkit_script_message_reply_return_value(refs_->reply, value);
    g_object_unref(value);
  }

 private:
  struct Refs {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  Refs* refs_;
};

class ViewChannel;

constexpr std::string_view kDeliver = "window.__balginChannel(JSON.parse(n), JSON.parse(m));";

// One entry of the outbox: an answer or a channel message.
struct Outgoing {
  std::shared_ptr<PendingReply> reply;
  Answer answer;
  std::shared_ptr<ViewChannel> channel;
  std::string message;
};

class ViewChannel final : public Channel, public std::enable_shared_from_this<ViewChannel> {
 public:
  ViewChannel(std::shared_ptr<Outbox<Outgoing>> outbox, std::string id)
      : outbox_(std::move(outbox)), id_(std::move(id)) {}

  bool send(std::string message) override {
    return outbox_->push(Outgoing{nullptr, {}, shared_from_this(), std::move(message)});
  }

  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<Outbox<Outgoing>> outbox_;
  std::string id_;
};

// Everything the view needs to carry commands; owned by the view.
struct PageTransport {
  Bridge* bridge;
  WebKitWebView* view;
  WebKitUserContentManager* content;
  PageViewHooks hooks;
  // One outbox per loaded document: a reload drops what the old page was still owed and ends
  // its channels, so a new page never receives an old page's messages.
  std::shared_ptr<Outbox<Outgoing>> outbox;
  // The loaded document's channels: when it goes, whoever feeds them stops at once.
  std::vector<std::weak_ptr<ViewChannel>> channels;

  // Output bursts leave the allocator holding their freed buffers; a second after the last
  // message they are handed back to the system, so memory returns to what the idle window needs.
  gint64 last_busy = 0;
  guint trim_source = 0;

  void release_soon() {
    last_busy = g_get_monotonic_time();
    if (trim_source) return;
    trim_source = g_timeout_add(
        1000,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<PageTransport*>(data);
          if (g_get_monotonic_time() - self->last_busy < 900'000) return G_SOURCE_CONTINUE;
          self->trim_source = 0;
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  ~PageTransport() {
    if (trim_source) g_source_remove(trim_source);
    close_page();
    g_signal_handlers_disconnect_by_data(content, this);
    g_object_unref(content);
  }

  void close_page() {
    if (outbox) outbox->close();
    for (auto& weak : channels) {
      if (auto channel = weak.lock()) channel->close();
    }
    channels.clear();
  }

  // The page's web process is gone (killed, crashed, out of memory): the view would stay on its
  // last frame with every key lost. What ran on the terminal is hung up, as when the page ends
  // it, and the page loads again, telling the user why; the history is in the core and stays.
  // A page that dies again and again is left dead rather than reloaded in a loop.
  gint64 restarts_since = 0;
  int restarts = 0;

  void restart_page(std::string_view why) {
    close_page();
    bridge->submit("shell_interrupt", Json::object(), nullptr, [](Answer) {});
    bridge->submit("shell_end", Json::object(), nullptr, [](Answer) {});
    const gint64 now = g_get_monotonic_time();
    if (now - restarts_since > 60'000'000) {
      restarts_since = now;
      restarts = 0;
    }
    if (++restarts > 3) {
      report("the page's web process keeps ending; not loading it again");
      return;
    }
    const std::string address = std::string(page_address) + "?restarted=" + std::string(why);
    webkit_web_view_load_uri(view, address.c_str());
  }

  void open_outbox() {
    close_page();
    outbox = Outbox<Outgoing>::create(g_main_context_default(),
                                      [this](Outgoing& item) { deliver(item); });
  }

  void deliver(Outgoing& item) {
    if (item.reply) {
      item.reply->answer(item.answer);
      return;
    }
    release_soon();
    // The message goes as a string argument to one unchanging function: the page parses it as
    // JSON. Evaluated as script text instead, every message would be compiled as code, and the
    // web view keeps compiled code around long after a burst of output.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "n", g_variant_new_string(item.channel->id().c_str()));
    g_variant_dict_insert_value(
        &args, "m", g_variant_new_take_string(g_strndup(item.message.data(), item.message.size())));
    // Held here until the call has taken what it needs: the web view does not take the floating
    // reference, and the message would stay behind.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
    // The completion is the page having taken the message: the flood bound's delivery report.
    webkit_web_view_call_async_javascript_function(
        view, kDeliver.data(), static_cast<gssize>(kDeliver.size()), arguments, nullptr, nullptr,
        nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<ViewChannel>> channel(
              static_cast<std::shared_ptr<ViewChannel>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          if (error) {
            report(std::string("a channel message failed in the page: ") + error->message);
            g_error_free(error);
          }
          (*channel)->delivered();
        },
        new std::shared_ptr<ViewChannel>(item.channel));
    g_variant_unref(arguments);
    // The web view has its own copy: the message's buffer goes back for the next one.
    item.channel->recycle(std::move(item.message));
  }

  void refuse(std::string_view uri) {
    report("refused to open " + std::string(uri));
    if (hooks.refused) hooks.refused(uri);
  }

  // A call from the page: reply with the answer, or reject with a text.
  void receive(JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !navigation_allowed(uri)) {
      webkit_script_message_reply_return_error_message(reply,
                                                       "refused: not the application's page");
      return;
    }
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(
          reply, "invalid request: the message must be a JSON string");
      return;
    }
    char* text = jsc_value_to_string(value);
    auto message = parse_request(text ? text : "");
    g_free(text);
    auto call = message ? read_call(std::move(*message))
                        : std::expected<PageCall, std::string>(std::unexpected(message.error()));
    if (!call) {
      webkit_script_message_reply_return_error_message(reply, call.error().c_str());
      return;
    }
    std::shared_ptr<Channel> on_output;
    if (call->channel) {
      std::erase_if(channels, [](const auto& weak) { return weak.expired(); });
      auto channel = std::make_shared<ViewChannel>(outbox, std::to_string(*call->channel));
      channels.push_back(channel);
      on_output = std::move(channel);
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (call->cmd == "notify") {
      outbox->push(Outgoing{pending, notify(*call), nullptr, {}});
      return;
    }
    if (call->cmd == "primary_set" || call->cmd == "primary_get") {
      return primary_selection(*call, [outbox = outbox, pending](Answer answer) {
        outbox->push(Outgoing{pending, std::move(answer), nullptr, {}});
      });
    }
    const bool opens_url = call->cmd == "open_url";
    bridge->submit(
        std::move(call->cmd), std::move(call->args), std::move(on_output),
        [outbox = outbox, pending = std::move(pending), opens_url, view = view](Answer answer) {
          if (opens_url && answer) launch_web_url(*answer, view);
          outbox->push(Outgoing{pending, std::move(answer), nullptr, {}});
        });
  }
};

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  auto file = uri.starts_with(page_origin) ? page_file(path, {}) : std::nullopt;
  if (!file) {
    report("the page has no file " + std::string(uri));
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(file->bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(file->bytes)));
  std::string type = file->content_type.substr(0, file->content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void register_page_scheme() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  std::string scheme(page_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_page, nullptr, nullptr);
  // A secure context, so the page gets the same facilities (the clipboard) as over https.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  auto& transport = *static_cast<PageTransport*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another site in this view could call the command handler; a new window could too.
  webkit_policy_decision_ignore(decision);
  transport.refuse(target);
  return TRUE;
}

}  // namespace

bool navigation_allowed(std::string_view uri) {
  return uri.starts_with(page_origin);
}

GtkWidget* create_page_view(Bridge& bridge, PageViewHooks hooks) {
  register_page_scheme();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(report_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler(content, report_handler_name,
                                                              nullptr);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                   "web-context", webkit_web_context_get_default(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(view), 640, 400);

  auto* transport = new PageTransport{&bridge, view, content, std::move(hooks), nullptr, {}};
  transport->open_outbox();
  g_object_set_data_full(G_OBJECT(view), "balgin-transport", transport,
                         [](gpointer data) { delete static_cast<PageTransport*>(data); });

  // Every signal of the view and its content manager, in one place.
  g_signal_connect(content, "script-message-with-reply-received::balgin",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     static_cast<PageTransport*>(data)->receive(value, reply);
                     return TRUE;
                   }),
                   transport);
  g_signal_connect(content, "script-message-received::balginReport",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                     char* text = jsc_value_to_string(value);
                     Json message = Json::parse(text ? text : "", nullptr, false);
                     g_free(text);
                     if (!message.is_object()) return;
                     std::string kind = message.value("kind", "");
                     if (kind == "ready") {
                       report("page ready");
                       // Starting up leaves freed memory behind as well.
                       static_cast<PageTransport*>(data)->release_soon();
                     } else {
                       report("page " + kind + ": " + message.value("text", ""));
                     }
                   }),
                   transport);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), transport);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED) {
                       static_cast<PageTransport*>(data)->open_outbox();
                     }
                   }),
                   transport);
  g_signal_connect(
      view, "load-failed",
      G_CALLBACK(
          +[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) -> gboolean {
            if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                                 WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
              report(std::string("the page failed to load (") + uri + "): " + error->message);
            }
            return FALSE;
          }),
      nullptr);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                                               : "ended";
        report(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's web process crashed"
                                                    : "the page's web process ended");
        static_cast<PageTransport*>(data)->restart_page(why);
      }),
      transport);
  // A script may ask for a new window; there is none to give.
  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        static_cast<PageTransport*>(data)->refuse(uri ? uri : "");
        return nullptr;
      }),
      transport);
  return GTK_WIDGET(view);
}

GtkWidget* create_main_window(GtkApplication* application, Bridge& bridge) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Balgin");
  gtk_window_set_icon_name(GTK_WINDOW(window), std::string(app_id).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
  GtkWidget* view = create_page_view(bridge);
  // The page names the window: a running program's title, or the application's name.
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* page, GParamSpec*, gpointer data) {
                     const char* title = webkit_web_view_get_title(page);
                     gtk_window_set_title(GTK_WINDOW(data), title && *title ? title : "Balgin");
                   }),
                   window);
  gtk_window_set_child(GTK_WINDOW(window), view);
  std::string address(page_address);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  gtk_widget_grab_focus(view);
  return window;
}

}  // namespace balgin_desktop
