// The page view in a real window (run under Xvfb): the message handler as the page calls it,
// channel messages evaluated in the page, the navigation fence and the page's policy.

#include <webkit/webkit.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/bridge.hpp"
#include "desktop/window/gtk/page_view.hpp"
#include "desktop/window/gtk/run_in_page.hpp"

namespace {

using Json = nlohmann::ordered_json;

using balgin_desktop::run_in_page;

// Turns the main loop until done() holds, and returns false if the limit passes first. Predicates
// run on this thread between iterations, so they may read the fixture's plain statics without a
// lock.
template <class Done>
bool spin(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return balgin_desktop::spin_until(done, limit);
}

// One bridge, one window and one loaded page serve the whole suite, so a test sees whatever
// earlier ones left in the page, the terminal and the settings. A test that changes shared state
// has to put it back or, like the restart test, come last.
class PageViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char config[] = "/tmp/balgin-window-test-XXXXXX";
    config_dir = mkdtemp(config);
    // Set before GTK and the bridge start, so that whatever looks up the configuration folder from
    // here on gets the temporary one.
    setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);
    ASSERT_TRUE(gtk_init_check()) << "no display (run under xvfb-run)";
    auto started = balgin_desktop::Bridge::start();
    ASSERT_TRUE(started) << started.error();
    // The suite owns the bridge as a raw pointer from here; TearDownTestSuite deletes it.
    bridge = std::move(*started).release();
    balgin_desktop::PageViewHooks hooks;
    // The hook gets a view of the address, so the list keeps its own string.
    hooks.refused = [](std::string_view uri) { refused.emplace_back(uri); };
    view = WEBKIT_WEB_VIEW(balgin_desktop::create_page_view(*bridge, std::move(hooks)));
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    // Connected before the load is asked for, so the finished event cannot be missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event) {
                       if (event == WEBKIT_LOAD_FINISHED) loaded = true;
                     }),
                     nullptr);
    webkit_web_view_load_uri(view, std::string(balgin_desktop::page_address).c_str());
    ASSERT_TRUE(spin([] { return loaded; })) << "the page did not load";
  }

  static void TearDownTestSuite() {
    // The window goes before the bridge, because the view inside it must not outlive the bridge.
    // It is still null when the set-up stopped early.
    if (window) gtk_window_destroy(GTK_WINDOW(window));
    delete bridge;
    std::filesystem::remove_all(config_dir);
  }

  // The JSON text of what an async function body returns in the page, or "error: ...".
  static std::string run(const std::string& body) { return run_in_page(view, body); }

  // Calls one command the way the page does; the answer, or {"rejected": TEXT}.
  static std::string call(const std::string& message_expression) {
    // The argument is JavaScript source, evaluated in the page, and not the message itself: 42
    // posts a number, '{"args":{}}' in quotes posts a string. Catching the rejection in the page
    // keeps it apart from the "error: ..." text that run gives for a script that throws.
    return run("try { return await window.webkit.messageHandlers.balgin.postMessage(" +
               message_expression + "); } catch (e) { return { rejected: e.message }; }");
  }

  static inline std::string config_dir;
  static inline balgin_desktop::Bridge* bridge = nullptr;
  static inline WebKitWebView* view = nullptr;
  static inline GtkWidget* window = nullptr;
  // Set by the first finished load and never cleared, so it says nothing about a later load; the
  // restart test watches the address and the page's ready mark instead.
  static inline bool loaded = false;
  // Addresses the fence refused, oldest first. It grows over the whole suite, so clear it before
  // looking for a new refusal.
  static inline std::vector<std::string> refused;
};

TEST_F(PageViewTest, ThePageIsServedFromItsOwnScheme) {
  EXPECT_EQ(webkit_web_view_get_uri(view), std::string(balgin_desktop::page_address));
  // Results are JSON text, so a string comes back with its quotes.
  EXPECT_EQ(run("return document.contentType;"), "\"text/html\"");
}

TEST_F(PageViewTest, CommandsAnswerThroughTheReplyPromise) {
  EXPECT_EQ(call(R"(JSON.stringify({ cmd: "core_version", args: {} }))"), "\"0.1.0\"");
  // A request without "args" is answered like one with an empty object.
  EXPECT_EQ(call(R"(JSON.stringify({ cmd: "core_version" }))"), "\"0.1.0\"");
}

TEST_F(PageViewTest, MalformedCallsAreRejectedWithAText) {
  struct Case {
    const char* message;
    const char* rejection;
  };
  // The cases go from the outside in: not a string, not JSON, nested too deeply, not an object,
  // then a bad "cmd" or "args". The deep one is built by the page, 100000 brackets against a limit
  // of 64 levels.
  const Case cases[] = {
      {R"({ cmd: "core_version" })", "invalid request: the message must be a JSON string"},
      {"42", "invalid request: the message must be a JSON string"},
      {R"("not json")", "invalid request: not JSON"},
      {R"('{"cmd":"core_version","args":{"a":' + "[".repeat(100000) + "]".repeat(100000) + '}}')",
       "invalid request: nested deeper than 64 levels"},
      {R"("[1]")", "invalid request: the message must be a JSON object"},
      {R"('{"args":{}}')", "invalid request: \"cmd\" must be a command name"},
      {R"('{"cmd":"core_version","args":[]}')", "invalid request: \"args\" must be an object"},
  };
  for (const auto& c : cases) {
    // Compared as compact JSON text, so quotes inside a rejection, as in \"cmd\", are escaped on
    // both sides.
    EXPECT_EQ(call(c.message), Json({{"rejected", c.rejection}}).dump()) << c.message;
  }
  Json unknown = Json::parse(call(R"(JSON.stringify({ cmd: "no_such_command", args: {} }))"));
  EXPECT_TRUE(unknown["rejected"].is_string()) << unknown.dump();
}

TEST_F(PageViewTest, AChannelStreamsIntoThePageInOrderUntilItsExit) {
  // The handler is installed before the program is spawned, so no message is missed. The 100 ms
  // after shell_end give a message sent after the exit time to arrive and spoil the order checked
  // below. If the line was not planned for a terminal, the plan itself is returned and shows up in
  // the failure text.
  std::string got = run(R"JS(
    const post = (cmd, args) =>
      window.webkit.messageHandlers.balgin.postMessage(JSON.stringify({ cmd, args }));
    const seen = [];
    window.__balginChannel = (n, message) => seen.push([n, message.type]);
    const ran = await post("shell_run", { line: "/usr/bin/printf 'first\\nsecond\\n'", origin: "user" });
    if (!ran.interactive) return { ran };
    await post("shell_spawn", { rows: 24, cols: 80, onOutput: { channel: 3 } });
    while (!seen.some(([, type]) => type === "exit")) await new Promise((r) => setTimeout(r, 10));
    await post("shell_end", {});
    await new Promise((r) => setTimeout(r, 100));
    const screen = await post("term_render", { cells: true });
    return { seen, text: screen.rows_data.map((row) => row.cells.map((c) => c.c).join("")) };
  )JS");
  Json result = Json::parse(got);
  ASSERT_TRUE(result.contains("seen")) << got;
  const Json& seen = result["seen"];
  ASSERT_GE(seen.size(), 2u) << got;
  // The exit must be the last message and the only one of its type: three messages have to read
  // update, update, exit.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i][0], 3) << got;
    EXPECT_EQ(seen[i][1], i + 1 == seen.size() ? "exit" : "update") << got;
  }
  // Rows are joined without trimming, so the match also needs "first" and "second" to end their
  // rows, with blank cells adding no text.
  std::string text;
  for (const auto& row : result["text"]) text += row.get<std::string>() + "\n";
  EXPECT_NE(text.find("first\nsecond\n"), std::string::npos) << text;
}

// Messages reach the page as text it parses: quotes, backslashes, line and paragraph separators
// and characters beyond the basic plane arrive exactly as the line printed them.
TEST_F(PageViewTest, ChannelMessagesKeepEveryCharacter) {
  std::string got = run(R"JS(
    const post = (cmd, args) =>
      window.webkit.messageHandlers.balgin.postMessage(JSON.stringify({ cmd, args }));
    let data = "";
    window.__balginChannel = (n, message) => {
      if (n === 5 && message.type === "output") data += message.data;
    };
    const text = 'q"b\\c \u2028 \u2029 </script> \u{1F600} é';
    // printf, not echo: echo reads the backslash as an escape, as other shells' echo does; and
    // into a pipe, since a lone program is planned for a terminal.
    await post("shell_run", {
      line: "printf '%s\\n' '" + text + "' | cat",
      origin: "user",
      onOutput: { channel: 5 },
    });
    await new Promise((r) => setTimeout(r, 100));
    return { data, text };
  )JS");
  Json result = Json::parse(got);
  ASSERT_TRUE(result.contains("data")) << got;
  // The extra newline comes from printf's format.
  EXPECT_EQ(result["data"], result["text"].get<std::string>() + "\n") << got;
}

TEST_F(PageViewTest, NavigationAwayFromTheAppIsRefused) {
  struct Case {
    const char* what;
    const char* script;
    const char* uri;
  };
  const Case cases[] = {
      {"link", R"(const a = document.createElement("a"); a.href = "http://127.0.0.1:5183/x";
                  document.body.append(a); a.click(); a.remove();)",
       "http://127.0.0.1:5183/x"},
      {"location", R"(location.href = "https://example.com/";)", "https://example.com/"},
      {"new window", R"(window.open("https://example.org/", "_blank");)", "https://example.org/"},
      {"link to a new window", R"(const a = document.createElement("a");
                  a.href = "https://example.net/"; a.target = "_blank";
                  document.body.append(a); a.click(); a.remove();)",
       "https://example.net/"},
      {"frame", R"(const f = document.createElement("iframe"); f.src = "file:///etc/passwd";
                   document.body.append(f); setTimeout(() => f.remove(), 500);)",
       "file:///etc/passwd"},
  };
  // Scripted windows are blocked before they reach the policy; let them through to show that
  // the policy refuses them too.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // With the default setting window.open gives null, which shows that the refusals below depend on
  // the setting changed next.
  EXPECT_EQ(run(R"(return window.open("https://example.org/") === null;)"), "true");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  for (const auto& c : cases) {
    refused.clear();
    run(std::string(c.script) + " return 0;");
    // A refusal can arrive after the script has returned, so the loop keeps turning for up to five
    // seconds.
    bool seen = spin([&] { return !refused.empty(); }, std::chrono::seconds(5));
    // A frame of another origin is already stopped by the page's content security policy.
    if (std::string_view(c.what) != "frame") {
      ASSERT_TRUE(seen) << c.what;
      EXPECT_EQ(refused.front(), c.uri) << c.what;
    }
    // For the frame this is the one check made: the main page has stayed where it was.
    EXPECT_EQ(webkit_web_view_get_uri(view), std::string(balgin_desktop::page_address)) << c.what;
  }
  // The view is shared, so later tests get the setting back as it was.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is still there and still served.
  EXPECT_EQ(call(R"(JSON.stringify({ cmd: "core_version", args: {} }))"), "\"0.1.0\"");
}

TEST_F(PageViewTest, ThePageRunsUnderItsContentSecurityPolicy) {
  // The policy's default-src has no 'unsafe-eval', so eval throws; the page catches that and
  // returns the error's name.
  EXPECT_EQ(run(R"(try { eval("1"); return "eval ran"; } catch (e) { return e.name; })"),
            "\"EvalError\"");
}

// This process's children running `name`.
int children_named(const std::string& name) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename();
    // Only the all-digit folders in /proc are processes.
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may itself contain spaces or parentheses, hence the first
    // "(" and the last ")". In "4711 (sleep) S 4700" they are at 5 and 11, so the name is the 5
    // characters from 6, and the scan after 11 reads state S and parent 4700. A process that ended
    // since the listing gives no text and is skipped.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // A zombie has already ended and only waits to be reaped, so it does not count as running.
    if (ppid == getpid() && state != 'Z' && stat.substr(open + 1, close - open - 1) == name)
      ++found;
  }
  return found;
}

// Last of the suite: it loads the page again. The web process goes (as when it is killed or
// crashes): the program on the terminal is hung up, the page comes back and says why.
TEST_F(PageViewTest, APageWhoseWebProcessEndsIsLoadedAgainAndSaysWhy) {
  std::string started = run(R"JS(
    const post = (cmd, args) =>
      window.webkit.messageHandlers.balgin.postMessage(JSON.stringify({ cmd, args }));
    window.__balginChannel = () => {};
    const ran = await post("shell_run", { line: "sleep 60", origin: "user" });
    if (!ran.interactive) return { ran };
    await post("shell_spawn", { rows: 24, cols: 80, onOutput: { channel: 5 } });
    return "spawned";
  )JS");
  ASSERT_EQ(started, "\"spawned\"");
  // The child bears the name "sleep" only once it has executed the program, so this waits for it.
  ASSERT_TRUE(spin([] { return children_named("sleep") == 1; }));
  webkit_web_view_terminate_web_process(view);
  const std::string again = std::string(balgin_desktop::page_address) + "?restarted=ended";
  // The address can change before the new page's scripts have run, so the ready mark is awaited as
  // well. It is asked for only once the address matches; an error text from a page still loading
  // just means another try.
  ASSERT_TRUE(spin([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && uri == again && run("return document.documentElement.dataset.ready ?? null;") ==
                                      "\"true\"";
  })) << webkit_web_view_get_uri(view);
  EXPECT_TRUE(spin([] { return children_named("sleep") == 0; }));
  const std::string screen = run(R"JS(
    const screen = await window.webkit.messageHandlers.balgin.postMessage(
        JSON.stringify({ cmd: "term_render", args: { cells: true } }));
    return screen.rows_data.map((row) => row.cells.map((c) => c.c || " ").join("").trimEnd());
  )JS");
  // The search runs over the JSON text of all rows, so the message is found only if it fits on a
  // single row.
  EXPECT_NE(screen.find("balgin: the page was restarted: its web process ended; what was running "
                        "on the terminal was hung up"),
            std::string::npos)
      << screen;
  // The page works again.
  EXPECT_EQ(call(R"(JSON.stringify({ cmd: "core_version", args: {} }))"), "\"0.1.0\"");
}

// Checks the address rule by itself, without the fixture, so it needs neither a display nor a
// page.
TEST(NavigationAllowed, OnlyTheAppsOwnOrigin) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"balgin://app/index.html", true},
      {"balgin://app/view.js", true},
      {"balgin://app/", true},
      {"balgin://other/index.html", false},
      {"balgin://app.evil/x", false},
      {"http://127.0.0.1:5183/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(balgin_desktop::navigation_allowed(c.uri), c.allowed) << c.uri;
  }
}

}  // namespace
