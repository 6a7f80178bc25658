// The development host as a browser meets it: the real executable on a free port, spoken to
// over plain sockets with hand-written headers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  explicit WebProcess(std::vector<std::string> args = {"--port", "0"}) {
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
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, BALGIN_WEB_EXE, &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    first_line_ = read_line(out_);
    auto colon = first_line_.rfind(':');
    auto slash = first_line_.find('/', colon);
    if (first_line_.starts_with("balgin: http://127.0.0.1:") && colon != std::string::npos) {
      port_ = static_cast<std::uint16_t>(std::atoi(first_line_.c_str() + colon + 1));
      token_ = first_line_.substr(first_line_.find("token=") + 6);
      (void)slash;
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
    EXPECT_EQ(client->upgrade("/ws?token=" + web->token(), {web->host(), web->origin()}), 101);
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
            "balgin: http://127.0.0.1:" + std::to_string(web->port()) + "/?token=" + web->token());
  EXPECT_EQ(web->token().size(), 64u);
  EXPECT_EQ(web->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(WebHostTest, PageRequestsNeedTheTokenAndTheServersOwnHost) {
  const std::string port = std::to_string(web->port());
  const std::string token = web->token();
  const std::string wrong = std::string(token.size(), '0');
  const Access cases[] = {
      {"token in the query", "/?token=" + token, {web->host()}, 200},
      {"localhost", "/?token=" + token, {"Host: localhost:" + port}, 200},
      {"token in the cookie", "/", {web->host(), "Cookie: a=b; balgin_token=" + token}, 200},
      {"no token", "/", {web->host()}, 403},
      {"wrong token", "/?token=" + wrong, {web->host()}, 403},
      {"short token", "/?token=" + token.substr(1), {web->host()}, 403},
      {"wrong cookie", "/", {web->host(), "Cookie: balgin_token=" + wrong}, 403},
      {"foreign host", "/?token=" + token, {"Host: attacker.example:" + port}, 403},
      {"other port", "/?token=" + token, {"Host: 127.0.0.1:1"}, 403},
      {"no host", "/?token=" + token, {}, 403},
      {"module with the cookie",
       "/index.html",
       {web->host(), "Cookie: balgin_token=" + token},
       200},
      {"missing file", "/nothing.js?token=" + token, {web->host()}, 404},
      {"leaving the folder", "/../CMakeLists.txt?token=" + token, {web->host()}, 404},
      {"encoded dot-dot", "/%2e%2e/CMakeLists.txt?token=" + token, {web->host()}, 404},
      // libsoup itself refuses an encoded slash before the page is looked up.
      {"encoded slash", "/..%2fCMakeLists.txt?token=" + token, {web->host()}, 400},
      {"encoded backslash", "/..%5cCMakeLists.txt?token=" + token, {web->host()}, 404},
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

TEST_F(WebHostTest, TheTokenInTheQuerySetsAStrictCookieAndThePageIsServedSafely) {
  SocketClient client(web->port());
  ASSERT_EQ(client.request("GET /?token=" + web->token() + " HTTP/1.1",
                           {web->host(), "Connection: close"}),
            200);
  const std::string& head = client.response_head();
  EXPECT_NE(
      head.find("Set-Cookie: balgin_token=" + web->token() + "; Path=/; HttpOnly; SameSite=Strict"),
      std::string::npos)
      << head;
  EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << head;
  EXPECT_NE(head.find("Referrer-Policy: no-referrer"), std::string::npos) << head;

  SocketClient by_cookie(web->port());
  ASSERT_EQ(by_cookie.request("GET / HTTP/1.1", {web->host(), "Connection: close",
                                                 "Cookie: balgin_token=" + web->token()}),
            200);
  EXPECT_EQ(by_cookie.response_head().find("Set-Cookie"), std::string::npos);
}

TEST_F(WebHostTest, TheSocketNeedsTheTokenTheHostAndTheServersOwnOrigin) {
  const std::string port = std::to_string(web->port());
  const std::string token = web->token();
  const Access cases[] = {
      {"own origin", "/ws?token=" + token, {web->host(), web->origin()}, 101},
      {"localhost origin",
       "/ws?token=" + token,
       {"Host: localhost:" + port, "Origin: http://localhost:" + port},
       101},
      {"cookie", "/ws", {web->host(), web->origin(), "Cookie: balgin_token=" + token}, 101},
      {"foreign origin",
       "/ws?token=" + token,
       {web->host(), "Origin: http://attacker.example"},
       403},
      {"origin on another port",
       "/ws?token=" + token,
       {web->host(), "Origin: http://127.0.0.1:1"},
       403},
      {"https origin",
       "/ws?token=" + token,
       {web->host(), "Origin: https://127.0.0.1:" + port},
       403},
      {"null origin", "/ws?token=" + token, {web->host(), "Origin: null"}, 403},
      {"no origin", "/ws?token=" + token, {web->host()}, 403},
      {"no token", "/ws", {web->host(), web->origin()}, 403},
      {"foreign host",
       "/ws?token=" + token,
       {"Host: attacker.example:" + port, web->origin()},
       403},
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
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"cmd":"core_version"})", ""},
      {R"({"ack":"x"})", ""},
      {R"({"ack":99})", ""},
      {R"({"id":3})", R"({"id":3,"error":"invalid request: \"cmd\" must be a command name"})"},
      {R"({"id":4,"cmd":5})",
       R"({"id":4,"error":"invalid request: \"cmd\" must be a command name"})"},
      {R"({"id":5,"cmd":"core_version","args":[1]})",
       R"({"id":5,"error":"invalid request: \"args\" must be an object"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client->send_text(c.frame));
    if (!c.reply.empty()) {
      EXPECT_EQ(client->receive_text().value_or("closed"), c.reply);
    }
  }
  // Whatever was ignored sent nothing: the next frame is the next answer.
  EXPECT_EQ(call(*client, 6, "core_version", Json::object()).dump(), R"({"id":6,"ok":"0.1.0"})");
}

TEST_F(WebHostTest, AnInteractiveProgramStreamsInOrderUntilItsExit) {
  auto client = open_socket();
  Json run =
      call(*client, 1, "shell_run", {{"line", "printf 'first\\nsecond\\n'"}, {"origin", "user"}});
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

  Json screen = call(*client, 4, "term_render", Json::object());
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
