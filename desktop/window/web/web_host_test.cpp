// The development host as a browser meets it: the real executable on a free port, spoken to
// over plain sockets with hand-written headers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/window/web/socket_client.hpp"

extern char** environ;

namespace {

using balgin_desktop::testing::SocketClient;
using Json = nlohmann::ordered_json;

// One running balgin-web with a fresh configuration directory.
class WebProcess {
 public:
  // shell: commands run by /bin/sh before it becomes balgin-web (limits, say); empty for none.
  explicit WebProcess(std::vector<std::string> args = {"--port", "0"}, std::string shell = {}) {
    char config[] = "/tmp/balgin-web-test-XXXXXX";
    config_ = mkdtemp(config);
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + config_};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    args.insert(args.begin(), BALGIN_WEB_EXE);
    if (!shell.empty()) {
      args.insert(args.begin(), {"/bin/sh", "-c", shell + "; exec \"$0\" \"$@\""});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    first_line_ = read_line(out_);
    auto colon = first_line_.rfind(':');
    auto slash = first_line_.find('/', colon);
    if (first_line_.starts_with("balgin: http://127.0.0.1:") && slash != std::string::npos &&
        first_line_.ends_with("/")) {
      port_ = static_cast<std::uint16_t>(std::atoi(first_line_.c_str() + colon + 1));
      token_ = first_line_.substr(slash + 1, first_line_.size() - slash - 2);
    }
  }

  ~WebProcess() {
    if (pid_ > 0 && !waited_) stop();
    close(out_);
    close(err_);
    std::filesystem::remove_all(config_);
  }

  // Ends the process as Ctrl-C would; answers its exit status.
  int stop() {
    kill(pid_, SIGTERM);
    return wait();
  }

  pid_t pid() const { return pid_; }

  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string error_output() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

  const std::string& first_line() const { return first_line_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(port_); }

 private:
  static std::string read_line(int fd) {
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 60000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string config_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int out_ = -1, err_ = -1;
  std::string first_line_, token_;
  std::uint16_t port_ = 0;
};

class WebHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { web = new WebProcess(); }
  static void TearDownTestSuite() {
    EXPECT_EQ(web->stop(), 0) << web->error_output();
    delete web;
  }
  static WebProcess* web;

  // A socket that has passed the handshake with every check satisfied.
  std::unique_ptr<SocketClient> open_socket() {
    auto client = std::make_unique<SocketClient>(web->port());
    EXPECT_EQ(client->upgrade("/" + web->token() + "/ws", {web->host(), web->origin()}), 101);
    return client;
  }

  static Json call(SocketClient& client, int id, const std::string& cmd, Json args) {
    Json request = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    EXPECT_TRUE(client.send_text(request.dump()));
    auto reply = client.receive_text();
    return reply ? Json::parse(*reply) : Json();
  }
};

WebProcess* WebHostTest::web = nullptr;

// One request of an access table and the status it must get.
struct Access {
  const char* what;
  std::string target;
  std::vector<std::string> headers;
  int status;
};

TEST_F(WebHostTest, PrintsItsAddressFirst) {
  EXPECT_EQ(web->first_line(),
            "balgin: http://127.0.0.1:" + std::to_string(web->port()) + "/" + web->token() + "/");
  EXPECT_EQ(web->token().size(), 64u);
  EXPECT_EQ(web->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The page lives under its secret path; nothing is served without it, and no cookie stands in
// for it (a cookie would reach every other server on 127.0.0.1, whatever its port).
TEST_F(WebHostTest, PageRequestsNeedTheTokenAndTheServersOwnHost) {
  const std::string port = std::to_string(web->port());
  const std::string token = web->token();
  const std::string base = "/" + token + "/";
  const std::string wrong = std::string(token.size(), '0');
  const Access cases[] = {
      {"the page", base, {web->host()}, 200},
      {"localhost", base, {"Host: localhost:" + port}, 200},
      {"a module", base + "index.html", {web->host()}, 200},
      {"token in the query leads to the page", "/?token=" + token, {web->host()}, 303},
      {"token as a cookie is no token", "/", {web->host(), "Cookie: balgin_token=" + token}, 403},
      {"no token", "/", {web->host()}, 403},
      {"module without the token", "/index.html", {web->host()}, 403},
      {"wrong token", "/" + wrong + "/", {web->host()}, 403},
      {"wrong query token", "/?token=" + wrong, {web->host()}, 403},
      {"short token", "/" + token.substr(1) + "/", {web->host()}, 403},
      {"token without its slash", "/" + token, {web->host()}, 403},
      {"foreign host", base, {"Host: attacker.example:" + port}, 403},
      {"other port", base, {"Host: 127.0.0.1:1"}, 403},
      {"no host", base, {}, 403},
      {"missing file", base + "nothing.js", {web->host()}, 404},
      // libsoup resolves the dots first, which leaves the secret path.
      {"encoded dot-dot", base + "%2e%2e/CMakeLists.txt", {web->host()}, 403},
      {"encoded backslash", base + "..%5cCMakeLists.txt", {web->host()}, 404},
      {"forbidden without token even when missing", "/nothing.js", {web->host()}, 403},
  };
  for (const auto& c : cases) {
    SocketClient client(web->port());
    std::vector<std::string> headers = c.headers;
    headers.push_back("Connection: close");
    // HTTP/1.0 lets "no host" really omit it.
    std::string version = c.headers.empty() ? " HTTP/1.0" : " HTTP/1.1";
    EXPECT_EQ(client.request("GET " + c.target + version, headers), c.status) << c.what;
  }
}

TEST_F(WebHostTest, ThePageIsServedSafelyAndSetsNoCookie) {
  SocketClient client(web->port());
  ASSERT_EQ(
      client.request("GET /" + web->token() + "/ HTTP/1.1", {web->host(), "Connection: close"}),
      200);
  const std::string& head = client.response_head();
  EXPECT_EQ(head.find("Set-Cookie"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << head;
  EXPECT_NE(head.find("Referrer-Policy: no-referrer"), std::string::npos) << head;

  SocketClient by_query(web->port());
  ASSERT_EQ(by_query.request("GET /?token=" + web->token() + " HTTP/1.1",
                             {web->host(), "Connection: close"}),
            303);
  EXPECT_NE(by_query.response_head().find("/" + web->token() + "/\r\n"), std::string::npos)
      << by_query.response_head();
  EXPECT_EQ(by_query.response_head().find("Set-Cookie"), std::string::npos);
}

TEST_F(WebHostTest, TheSocketNeedsTheTokenTheHostAndTheServersOwnOrigin) {
  const std::string port = std::to_string(web->port());
  const std::string token = web->token();
  const std::string path = "/" + token + "/ws";
  const Access cases[] = {
      {"own origin", path, {web->host(), web->origin()}, 101},
      {"token in the query", "/ws?token=" + token, {web->host(), web->origin()}, 101},
      {"localhost origin",
       path,
       {"Host: localhost:" + port, "Origin: http://localhost:" + port},
       101},
      {"cookie", "/ws", {web->host(), web->origin(), "Cookie: balgin_token=" + token}, 403},
      {"wrong token",
       "/" + std::string(token.size(), '0') + "/ws",
       {web->host(), web->origin()},
       403},
      {"foreign origin", path, {web->host(), "Origin: http://attacker.example"}, 403},
      {"origin on another port", path, {web->host(), "Origin: http://127.0.0.1:1"}, 403},
      {"https origin", path, {web->host(), "Origin: https://127.0.0.1:" + port}, 403},
      {"null origin", path, {web->host(), "Origin: null"}, 403},
      {"no origin", path, {web->host()}, 403},
      {"no token", "/ws", {web->host(), web->origin()}, 403},
      {"foreign host", path, {"Host: attacker.example:" + port, web->origin()}, 403},
  };
  for (const auto& c : cases) {
    SocketClient client(web->port());
    EXPECT_EQ(client.upgrade(c.target, c.headers), c.status) << c.what;
  }
}

TEST_F(WebHostTest, CommandsRoundTripOverTheSocket) {
  auto client = open_socket();
  EXPECT_EQ(call(*client, 1, "core_version", Json::object()).dump(), R"({"id":1,"ok":"0.1.0"})");
  // The page's identifiers come back as they were, whatever their type.
  Json request = {{"id", "a-7"}, {"cmd", "core_version"}};
  ASSERT_TRUE(client->send_text(request.dump()));
  EXPECT_EQ(*client->receive_text(), R"({"id":"a-7","ok":"0.1.0"})");

  Json unknown = call(*client, 2, "no_such_command", Json::object());
  EXPECT_EQ(unknown["id"], 2);
  EXPECT_TRUE(unknown["error"].is_string()) << unknown.dump();
}

TEST_F(WebHostTest, MalformedFramesAreRejectedOrIgnoredAndTheSocketGoesOn) {
  auto client = open_socket();
  struct Case {
    std::string frame;
    std::string reply;  // empty: no reply
  };
  const Case cases[] = {
      // Acknowledgements of channels that do not exist are ignored.
      {R"({"ack":"x"})", ""},
      {R"({"ack":99})", ""},
      {R"({"id":3})", R"({"id":3,"error":"invalid request: \"cmd\" must be a command name"})"},
      {R"({"id":4,"cmd":5})",
       R"({"id":4,"error":"invalid request: \"cmd\" must be a command name"})"},
      {R"({"id":5,"cmd":"core_version","args":[1]})",
       R"({"id":5,"error":"invalid request: \"args\" must be an object"})"},
      {R"({"id":6,"cmd":"core_version","args":null})", R"({"id":6,"ok":"0.1.0"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client->send_text(c.frame));
    if (!c.reply.empty()) {
      EXPECT_EQ(client->receive_text().value_or("closed"), c.reply);
    }
  }
  // Whatever was ignored sent nothing: the next frame is the next answer.
  EXPECT_EQ(call(*client, 7, "core_version", Json::object()).dump(), R"({"id":7,"ok":"0.1.0"})");
}

// A frame that cannot be answered closes the socket with a code that says why, so the page's
// pending calls fail instead of waiting for ever; the host itself goes on.
TEST_F(WebHostTest, FramesThatCannotBeAnsweredCloseTheSocket) {
  struct Case {
    const char* what;
    std::string frame;
    bool binary;
    int code;
  };
  const Case cases[] = {
      {"binary", "\x01\x02", true, 1003},
      {"not json", "not json", false, 1007},
      {"lone surrogate", R"({"id":1,"cmd":"term_feed","args":{"data":"\ud800"}})", false, 1007},
      {"nested too deep", R"({"id":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       false, 1007},
      {"not an object", "[1,2]", false, 1007},
      {"no id", R"({"cmd":"core_version"})", false, 1008},
  };
  for (const auto& c : cases) {
    auto client = open_socket();
    ASSERT_TRUE(c.binary ? client->send_binary(c.frame) : client->send_text(c.frame)) << c.what;
    EXPECT_EQ(client->receive_text(), std::nullopt) << c.what;
    EXPECT_EQ(client->close_code(), c.code) << c.what;
  }
  auto after = open_socket();
  EXPECT_EQ(call(*after, 1, "core_version", Json::object()).dump(), R"({"id":1,"ok":"0.1.0"})");
}

// Two pages would type into one program and share one screen: the newer takes over and the
// older is told why its connection ends.
TEST_F(WebHostTest, ANewerPageTakesOverFromTheOlder) {
  auto older = open_socket();
  EXPECT_EQ(call(*older, 1, "core_version", Json::object())["ok"], "0.1.0");
  auto newer = open_socket();
  EXPECT_EQ(older->receive_text(), std::nullopt);
  EXPECT_EQ(older->close_code(), 4000);
  EXPECT_EQ(older->close_reason(), "Balgin is open in another tab");
  EXPECT_EQ(call(*newer, 1, "core_version", Json::object())["ok"], "0.1.0");
}

TEST_F(WebHostTest, AnInteractiveProgramStreamsInOrderUntilItsExit) {
  auto client = open_socket();
  // A program, not the shell's own printf: it runs on a terminal.
  Json run = call(*client, 1, "shell_run",
                  {{"line", "/usr/bin/printf 'first\\nsecond\\n'"}, {"origin", "user"}});
  ASSERT_TRUE(run["ok"].is_object()) << run.dump();
  ASSERT_TRUE(run["ok"]["interactive"].is_object()) << run.dump();

  ASSERT_TRUE(
      client->send_text(Json{{"id", 2},
                             {"cmd", "shell_spawn"},
                             {"args", {{"rows", 24}, {"cols", 80}, {"onOutput", {{"channel", 7}}}}}}
                            .dump()));
  bool answered = false, exited = false;
  int updates = 0;
  while (!exited) {
    auto text = client->receive_text();
    ASSERT_TRUE(text) << "the stream ended before its exit message";
    Json frame = Json::parse(*text);
    if (frame.contains("id")) {
      EXPECT_EQ(frame.dump(), R"({"id":2,"ok":null})");
      answered = true;
      continue;
    }
    ASSERT_EQ(frame["channel"], 7) << *text;
    const Json& message = frame["message"];
    if (message["type"] == "exit") {
      exited = true;
    } else {
      ASSERT_EQ(message["type"], "update") << *text;
      ++updates;
    }
    ASSERT_TRUE(client->send_text(R"({"ack":7})"));
  }
  EXPECT_GT(updates, 0);
  // Nothing follows the exit message on the channel: the next frame is the next answer.
  Json end = call(*client, 3, "shell_end", Json::object());
  if (!answered) {
    EXPECT_EQ(end.dump(), R"({"id":2,"ok":null})");
    end = Json::parse(client->receive_text().value_or("null"));
  }
  EXPECT_EQ(end.dump(), R"({"id":3,"ok":null})");

  Json screen = call(*client, 4, "term_render", Json{{"cells", true}});
  std::string text;
  for (const auto& row : screen["ok"]["rows_data"]) {
    for (const auto& cell : row["cells"]) text += cell["c"].get<std::string>();
    text += '\n';
  }
  EXPECT_NE(text.find("first\nsecond\n"), std::string::npos) << text;
}

// Keys typed into a program travel one frame each, without waiting for answers, while its
// echo streams back: answers come back in order and the keys reach the program in order.
TEST_F(WebHostTest, KeysReachAProgramInOrderWhileItsOutputStreams) {
  // What the program read, in a file: on the screen the terminal's echo of a later key may
  // land in the middle of an earlier line's output, so the screen cannot tell the order.
  const std::filesystem::path got =
      std::filesystem::temp_directory_path() / ("balgin-keys-" + std::to_string(::getpid()));
  std::filesystem::remove(got);
  auto client = open_socket();
  Json run = call(*client, 1, "shell_run",
                  {{"line", "sh -c 'cat > " + got.string() + "'"}, {"origin", "user"}});
  ASSERT_TRUE(run["ok"]["interactive"].is_object()) << run.dump();
  ASSERT_TRUE(
      client->send_text(Json{{"id", 2},
                             {"cmd", "shell_spawn"},
                             {"args", {{"rows", 24}, {"cols", 80}, {"onOutput", {{"channel", 9}}}}}}
                            .dump()));
  int id = 3;
  for (char key : std::string("hello\rthere\r\x04")) {
    ASSERT_TRUE(client->send_text(
        Json{{"id", id++}, {"cmd", "shell_write"}, {"args", {{"data", std::string(1, key)}}}}
            .dump()));
  }
  int answers = 0;
  bool exited = false;
  while (!exited || answers < id - 2) {
    auto text = client->receive_text();
    ASSERT_TRUE(text) << "the stream ended early";
    Json frame = Json::parse(*text);
    if (frame.contains("id")) {
      EXPECT_EQ(frame["id"], answers + 2) << "answers out of order: " << *text;
      ++answers;
      continue;
    }
    ASSERT_EQ(frame["channel"], 9);
    exited = frame["message"]["type"] == "exit";
    ASSERT_TRUE(client->send_text(R"({"ack":9})"));
  }
  EXPECT_EQ(call(*client, 100, "shell_end", Json::object())["ok"], nullptr);
  std::ifstream in(got);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "hello\nthere\n");
  std::filesystem::remove(got);
}

// The pids of the host's children running program (zombies included, since the host reaps).
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) {
      found.push_back(std::atoi(dir.c_str()));
    }
  }
  return found;
}

template <class Done>
bool settled(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    ::usleep(10000);
  }
  return done();
}

// A page that goes away while its program prints and never reads: the program is hung up, the
// host answers the next page at once, and SIGTERM still ends it.
TEST(WebHostPages, APageThatGoesAwayHangsUpItsProgram) {
  WebProcess web;
  const std::string path = "/" + web.token() + "/ws";
  {
    SocketClient page(web.port());
    ASSERT_EQ(page.upgrade(path, {web.host(), web.origin()}), 101);
    Json run = {{"id", 1}, {"cmd", "shell_run"}, {"args", {{"line", "yes"}, {"origin", "user"}}}};
    ASSERT_TRUE(page.send_text(run.dump()));
    ASSERT_TRUE(page.receive_text());
    Json spawn = {{"id", 2},
                  {"cmd", "shell_spawn"},
                  {"args", {{"rows", 24}, {"cols", 80}, {"onOutput", {{"channel", 1}}}}}};
    ASSERT_TRUE(page.send_text(spawn.dump()));
    ASSERT_TRUE(settled([&] { return !children_named(web.pid(), "yes").empty(); }));
    // The page goes without a word, having taken nothing.
  }
  EXPECT_TRUE(settled([&] { return children_named(web.pid(), "yes").empty(); }));
  SocketClient next(web.port());
  ASSERT_EQ(next.upgrade(path, {web.host(), web.origin()}), 101);
  ASSERT_TRUE(next.send_text(R"({"id":1,"cmd":"core_version"})"));
  EXPECT_EQ(next.receive_text().value_or("none"), R"({"id":1,"ok":"0.1.0"})");
  EXPECT_EQ(web.stop(), 0) << web.error_output();
}

// A page that asks for large answers and reads none of them is dropped once it is far behind,
// instead of the host holding every answer for it.
TEST(WebHostPages, APageThatStopsReadingIsDropped) {
  WebProcess web;
  SocketClient page(web.port());
  ASSERT_EQ(page.upgrade("/" + web.token() + "/ws", {web.host(), web.origin()}), 101);
  ASSERT_TRUE(page.send_text(R"({"id":0,"cmd":"term_open","args":{"cols":1000,"rows":200}})"));
  // Each cell as its own record: answers of megabytes each.
  for (int id = 1; id <= 8; ++id) {
    ASSERT_TRUE(page.send_text(
        Json{{"id", id}, {"cmd", "term_render"}, {"args", {{"cells", true}}}}.dump()));
  }
  // Reading now finds at most a couple of answers, then the close.
  int answers = 0;
  while (page.receive_text(60000)) ++answers;
  EXPECT_LT(answers, 6);
  EXPECT_EQ(page.close_code(), 1008);
  EXPECT_EQ(web.stop(), 0) << web.error_output();
}

// A connection that says nothing, made without waiting for the host to accept it.
class Stranger {
 public:
  explicit Stranger(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~Stranger() { ::close(fd_); }
  // The host closed it within timeout_ms.
  bool closed_by_host(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
};

// Strangers cannot use up what the host has: connections beyond the cap are closed at once, one
// that never shows the token is closed after a few seconds, and running out of descriptors only
// pauses accepting.
TEST(WebHostPages, ConnectionsBeyondTheCapAreClosedAtOnce) {
  WebProcess web;
  std::vector<std::unique_ptr<Stranger>> strangers;
  for (int i = 0; i < 80; ++i) strangers.push_back(std::make_unique<Stranger>(web.port()));
  int closed = 0;
  for (auto& stranger : strangers) closed += stranger->closed_by_host(100) ? 1 : 0;
  EXPECT_GE(closed, 80 - 64);
  EXPECT_LT(closed, 80);
  EXPECT_EQ(web.stop(), 0) << web.error_output();
}

TEST(WebHostPages, AConnectionThatNeverShowsTheTokenIsClosed) {
  WebProcess web;
  Stranger stranger(web.port());
  EXPECT_TRUE(stranger.closed_by_host(30000));
  // One that has shown the token stays.
  SocketClient page(web.port());
  ASSERT_EQ(page.upgrade("/" + web.token() + "/ws", {web.host(), web.origin()}), 101);
  ::sleep(12);
  ASSERT_TRUE(page.send_text(R"({"id":1,"cmd":"core_version"})"));
  EXPECT_EQ(page.receive_text().value_or("closed"), R"({"id":1,"ok":"0.1.0"})");
  EXPECT_EQ(web.stop(), 0) << web.error_output();
}

TEST(WebHostPages, RunningOutOfDescriptorsOnlyPausesTheListener) {
  WebProcess web({"--port", "0"}, "ulimit -n 64");
  ASSERT_NE(web.port(), 0) << web.error_output();
  {
    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < 90; ++i) strangers.push_back(std::make_unique<Stranger>(web.port()));
    ::usleep(500000);
  }
  // The strangers have gone; the listener is still there for the real page.
  EXPECT_TRUE(settled([&] {
    SocketClient page(web.port());
    return page.request("GET /" + web.token() + "/ HTTP/1.1", {web.host(), "Connection: close"}) ==
           200;
  }));
  EXPECT_EQ(web.stop(), 0) << web.error_output();
}

TEST(WebHostStart, APortInUseIsAClearError) {
  WebProcess first;
  ASSERT_NE(first.port(), 0) << first.error_output();
  WebProcess second({"--port", std::to_string(first.port())});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.error_output(),
            "error while running Balgin: port " + std::to_string(first.port()) +
                " on 127.0.0.1 is already in use (choose another with --port, or --port 0 for "
                "any free one)\n");
  EXPECT_EQ(first.stop(), 0);
}

TEST(WebHostStart, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {{"--port", "70000"},
                                                       {"--port", "x"},
                                                       {"--port"},
                                                       {"--ui", "/nonexistent-folder"},
                                                       {"--frobnicate"}};
  for (const auto& args : cases) {
    WebProcess web(args);
    EXPECT_EQ(web.wait(), 2) << args[0];
    EXPECT_NE(web.error_output().find("balgin-web: "), std::string::npos) << args[0];
  }
}

}  // namespace

// A page that reads everything it is sent, acknowledging as it goes (as the page does), is
// served however much it has been sent: here several times the bound on what a page may leave
// unread, over a compressed socket.
TEST(WebHostPages, APageThatKeepsReadingIsNeverDropped) {
  WebProcess web;
  SocketClient page(web.port());
  ASSERT_EQ(page.upgrade("/" + web.token() + "/ws", {web.host(), web.origin()}), 101);
  ASSERT_TRUE(page.compressed()) << page.response_head();
  const std::string line = "seq 1 200000 | sed 's/$/ xxxxxxxxxxxxxxxxxxxx/'";
  std::uint64_t frames = 0;
  for (int run = 1; page.payload_read() < 3 * (64u << 20); ++run) {
    ASSERT_LT(run, 100);
    Json started = {
        {"id", run},
        {"cmd", "shell_run"},
        {"args", {{"line", line}, {"origin", "user"}, {"onOutput", {{"channel", run}}}}}};
    ASSERT_TRUE(page.send_text(started.dump()));
    for (bool answered = false; !answered;) {
      auto text = page.receive_text(60000);
      ASSERT_TRUE(text) << "dropped after " << page.payload_read() << " bytes: "
                        << page.close_code() << " " << page.close_reason();
      ++frames;
      Json frame = Json::parse(*text);
      if (frame.contains("channel")) {
        ASSERT_TRUE(page.send_text(Json{{"ack", frame["channel"]}}.dump()));
        continue;
      }
      ASSERT_EQ(frame["id"], run) << *text;
      ASSERT_TRUE(page.send_text(Json{{"received", frames}}.dump()));
      answered = true;
    }
  }
  ASSERT_TRUE(page.send_text(R"({"id":0,"cmd":"core_version"})"));
  EXPECT_EQ(page.receive_text().value_or("none"), R"({"id":0,"ok":"0.1.0"})");
  EXPECT_EQ(web.stop(), 0) << web.error_output();
}
