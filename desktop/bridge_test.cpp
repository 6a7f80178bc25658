/*
 * Drives a Bridge through handle and submit and checks the answers, the files and the in-memory
 * state that result. Most tests go through call, which runs one command on the test's own thread
 * and flattens the Answer to text beginning with "ok " or "error ", so success and failure are
 * compared the same way; ok_json turns the success form back into JSON. Each fixture test gets a
 * new temporary directory and a bridge whose policy path lies in it, while most of the policy
 * tests outside the fixture set up the path first and then construct their own. Inside a test the
 * order of calls matters, because terminal, shell and policy carry their state from one command to
 * the next.
 */
#include "desktop/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "desktop/render.hpp"
#include "desktop/state.hpp"
#include "desktop/test_support.hpp"

namespace balgin_desktop {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so absence has to be checked with fs::exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the text can be read back on the
// next line. An existing file is replaced, missing parent directories are not made, and a failed
// write is silent.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Answers as text, so a failed comparison shows them.
std::string okv(std::string_view json) {
  // ok_json cuts exactly these three leading characters off again, so this prefix and its
  // substr(3) must change together.
  return "ok " + std::string(json);
}
std::string err(std::string_view text) {
  return "error " + std::string(text);
}
std::string shown(const Answer& a) {
  return a ? okv(*a) : err(a.error());
}

// Runs one command and returns its answer.
Answer call_answer(Bridge& bridge, std::string_view cmd, const Json& args = Json::object(),
                   std::shared_ptr<Channel> channel = nullptr) {
  // Stays empty when the handler never responds, which keeps that case apart from an answer with
  // empty text.
  std::optional<Answer> answer;
  // Counted separately because a second response would merely overwrite the first and go
  // unnoticed.
  int calls = 0;
  // The lambda refers to locals of this function, which holds only because handle responds before
  // it returns.
  bridge.handle(cmd, args, std::move(channel), [&](Answer a) {
    ++calls;
    answer = std::move(a);
  });
  EXPECT_EQ(calls, 1) << cmd;
  // Without a response the test goes on with an error text instead of reading an empty optional;
  // the count check has recorded the failure by then.
  return answer.value_or(std::unexpected(std::string("no answer")));
}

std::string call(Bridge& bridge, std::string_view cmd, const Json& args = Json::object(),
                 std::shared_ptr<Channel> channel = nullptr) {
  return shown(call_answer(bridge, cmd, args, std::move(channel)));
}

// Gives the JSON value of a successful answer. A rejected one fails the test and yields a null
// value, and the caller carries on: ASSERT macros cannot be used here, since they return nothing
// and this function returns a value.
Json ok_json(const std::string& a) {
  EXPECT_TRUE(a.starts_with("ok ")) << a;
  return a.starts_with("ok ") ? Json::parse(a.substr(3)) : Json();
}

// The members depend on their order: policy_path is built from dir, and bridge from policy_path.
// Destruction runs the other way, so the bridge has finished its commands before dir is destroyed.
class BridgeTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The "config" directory is deliberately not created, so a test can tell from its absence that
  // nothing has been written.
  fs::path policy_path = dir.path() / "config" / "policy.json";
  Bridge bridge{policy_path};
};

// The page tells the core its theme's colours; a program's colour queries are answered from
// them, and a new screen keeps them.
TEST_F(BridgeTest, ThemeColoursAnswerColourQueries) {
  EXPECT_EQ(
      call(bridge, "term_theme", {{"fg", "#e6e8ee"}, {"bg", "#0E0F13"}, {"cursor", "#7c8cff"}}),
      okv("null"));
  // Only fg is malformed here. The replies expected below still carry the background and cursor of
  // the first call, so a refused call changes none of the three colours.
  EXPECT_EQ(call(bridge, "term_theme", {{"fg", "white"}, {"bg", "#000000"}, {"cursor", "#000000"}}),
            err("term_theme: fg is not a colour of the form #rrggbb"));
  EXPECT_TRUE(call(bridge, "term_open", {{"cols", 10}, {"rows", 2}}).starts_with("ok "));
  SharedEmulator& t = *bridge.term_state().emulator;
  // The test reaches past the bridge to the emulator itself, so it takes the lock that guards it.
  std::lock_guard lock(t.mutex);
  // The first sequence asks two questions: the second ? after OSC 10 counts on to 11, the
  // background. It ends in BEL and the OSC 12 query in ST, yet all three replies end in ST.
  t.emulator.feed("\x1b]10;?;?\x07\x1b]12;?\x1b\\");
  // Each eight-bit channel is written twice to make sixteen bits, so e6 answers as e6e6. The
  // upper-case digits of #0E0F13 come back in lower case.
  EXPECT_EQ(t.emulator.term.take_replies(),
            "\x1b]10;rgb:e6e6/e8e8/eeee\x1b\\\x1b]11;rgb:0e0e/0f0f/1313\x1b\\"
            "\x1b]12;rgb:7c7c/8c8c/ffff\x1b\\");
}

TEST_F(BridgeTest, AnswersVersionAndRejectsUnknownNames) {
  EXPECT_EQ(call(bridge, "core_version"), okv("\"0.1.0\""));
  // For this command a null argument value answers the same as an empty object.
  EXPECT_EQ(call(bridge, "core_version", nullptr), okv("\"0.1.0\""));
  EXPECT_EQ(call(bridge, "nope"), err("unknown command: nope"));
  // Names are compared exactly.
  EXPECT_EQ(call(bridge, "Core_Version"), err("unknown command: Core_Version"));
}

// Every row of the command table reaches a handler, which answers once; arguments that are
// missing or not an object are refused before anything runs, so no row writes anywhere here.
TEST_F(BridgeTest, EveryListedCommandReachesItsHandler) {
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(commands().empty());
  for (const Command& command : commands()) {
    for (const Json& args : {Json::object(), Json(7)}) {
      const std::string answer = call(bridge, command.name, args);
      // Only the start of the text is compared, so a refusal of the arguments passes as well as a
      // success. That the handler answers once is checked inside call_answer.
      EXPECT_FALSE(answer.starts_with(err("unknown command"))) << command.name << ": " << answer;
    }
  }
}

TEST_F(BridgeTest, ShellRestartGivesAFreshShellOnlyAfterExit) {
  // The refusal leaves the running shell as it was; the lines below go on using it.
  EXPECT_EQ(call(bridge, "shell_restart"), err("shell_restart: the shell has not exited"));
  // The exported variable and the changed directory are the two pieces of shell state that must be
  // gone after the restart.
  ok_json(call(bridge, "shell_run", {{"line", "export BALGIN_GONE=1"}, {"origin", "user"}}));
  ok_json(call(bridge, "shell_run", {{"line", "cd /"}, {"origin", "user"}}));
  // A program alone on a line may be planned for a terminal, and its output is then not in the
  // answer. The pipe into cat makes the line run to its end with the output in "output".
  const auto variable = [&] {
    return ok_json(call(bridge, "shell_run",
                        {{"line", "printenv BALGIN_GONE | cat"}, {"origin", "user"}}))["output"];
  };
  EXPECT_EQ(variable(), "1\n");
  EXPECT_TRUE(ok_json(call(bridge, "shell_run", {{"line", "exit"}, {"origin", "user"}}))["exited"]);
  const Json prompt = ok_json(call(bridge, "shell_restart"));
  EXPECT_TRUE(prompt.is_string());
  EXPECT_EQ(ok_json(call(bridge, "shell_prompt")), prompt);
  // printenv prints nothing for a variable that is not set, so an empty output shows that the
  // export did not survive.
  EXPECT_EQ(variable(), "");
  const Json after = ok_json(call(bridge, "shell_run", {{"line", "pwd"}, {"origin", "user"}}));
  // The new shell is expected in this process's home directory, or in / when HOME is unset, and
  // not in the directory the old shell had changed to.
  const char* home = std::getenv("HOME");
  EXPECT_EQ(after["output"], std::string(home ? home : "/") + "\n");
  EXPECT_FALSE(after["exited"]);
  // The replacement shell has not exited either, so one exit allows one restart.
  EXPECT_EQ(call(bridge, "shell_restart"), err("shell_restart: the shell has not exited"));
}

TEST_F(BridgeTest, OpenUrlAnswersOnlyWebAddresses) {
  // The upper-case scheme would be accepted, as the next check shows, so the blank alone causes
  // this refusal.
  EXPECT_EQ(call(bridge, "open_url", {{"url", "HTTPS://example.org/a b"}}),
            err("open_url: the address has blanks or control characters"));
  // The scheme is matched without regard to case and answered in lower case.
  EXPECT_EQ(call(bridge, "open_url", {{"url", "HTTPS://example.org/x"}}),
            okv(R"({"url":"https://example.org/x"})"));
  EXPECT_EQ(call(bridge, "open_url", {{"url", "file:///etc/passwd"}}),
            err("open_url: only http and https addresses are opened"));
  EXPECT_TRUE(call(bridge, "open_url").starts_with("error "));
  EXPECT_TRUE(call(bridge, "open_url", {{"url", 5}}).starts_with("error "));
}

TEST_F(BridgeTest, RejectsBadArgumentsNamingKeyAndCommand) {
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const std::string pre = "invalid arguments for command ";
  // Begins with the quote that closes the key's name, so "cols joined with it reads "cols" must be
  // an integer and so on. The rows below therefore leave their key unclosed.
  const std::string u16 = "\" must be an integer from 0 to 65535";
  // Some rows pin the order of the checks: shell_spawn with 70000 rows and no "onOutput" complains
  // about the rows, so sizes come before the channel. Others pin exact key names: "approval_id"
  // does not stand in for "approvalId". 65536 is the first size past the range, and 80.5 and "80"
  // are refused rather than converted.
  const Case cases[] = {
      {"term_open", {{"rows", 24}}, pre + "term_open: missing key \"cols\""},
      {"term_open", {{"cols", -1}, {"rows", 24}}, pre + "term_open: \"cols" + u16},
      {"term_open", {{"cols", 65536}, {"rows", 24}}, pre + "term_open: \"cols" + u16},
      {"term_open", {{"cols", "80"}, {"rows", 24}}, pre + "term_open: \"cols" + u16},
      {"term_open", {{"cols", 80.5}, {"rows", 24}}, pre + "term_open: \"cols" + u16},
      {"term_open", {{"cols", 80}, {"rows", nullptr}}, pre + "term_open: \"rows" + u16},
      {"term_resize", {{"cols", 80}}, pre + "term_resize: missing key \"rows\""},
      {"shell_spawn", {{"rows", 70000}, {"cols", 80}}, pre + "shell_spawn: \"rows" + u16},
      {"shell_spawn", {{"rows", 24}, {"cols", 80}}, pre + "shell_spawn: missing key \"onOutput\""},
      {"shell_spawn",
       {{"rows", 24}, {"cols", 80}, {"onOutput", 1}},
       pre + "shell_spawn: \"onOutput\" must be a channel"},
      {"shell_resize", {{"rows", 24}, {"cols", true}}, pre + "shell_resize: \"cols" + u16},
      {"term_scroll",
       {{"offset", -3}},
       pre + "term_scroll: \"offset\" must be an integer from 0 to 18446744073709551615"},
      {"term_scroll", Json::object(), pre + "term_scroll: missing key \"offset\""},
      {"term_feed", {{"data", 7}}, pre + "term_feed: \"data\" must be a string"},
      {"shell_write", Json::object(), pre + "shell_write: missing key \"data\""},
      {"shell_run", {{"line", "echo hi"}}, pre + "shell_run: missing key \"origin\""},
      {"shell_run",
       {{"line", nullptr}, {"origin", "user"}},
       pre + "shell_run: \"line\" must be a string"},
      {"shell_grant", {{"approval_id", "x"}}, pre + "shell_grant: missing key \"approvalId\""},
      {"nl_resolve", Json::array(), pre + "nl_resolve: the arguments must be a JSON object"},
      {"nl_hint", Json::object(), pre + "nl_hint: missing key \"input\""},
      {"set_policy", Json::object(), pre + "set_policy: missing key \"policy\""},
      {"set_policy",
       {{"policy", 3}},
       pre + "set_policy: \"policy\" must be a policy: the policy must be a JSON object"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(bridge, c.cmd, c.args), err(c.error)) << c.cmd << c.args;
  }
  // Nothing was written by the refused set_policy.
  EXPECT_FALSE(fs::exists(policy_path.parent_path()));
}

TEST_F(BridgeTest, FirstRenderIsTheEmptyDefaultScreen) {
  // No term_open has come before, so the bridge must hold a screen of its own from the start.
  Json j = ok_json(call(bridge, "term_render"));
  EXPECT_EQ(j["cols"], 80);
  EXPECT_EQ(j["rows"], 24);
  EXPECT_EQ(j["full"], true);
  EXPECT_EQ(j["rows_data"].size(), 24u);
  EXPECT_EQ(j["rows_data"][0], Json::parse("[0,[]]"));
}

TEST_F(BridgeTest, TermCommandsAnswerTheSnapshotsOfTheRenderModule) {
  // A second emulator taken through the same steps as the one in the bridge. Every feed, resize
  // and incremental render has to be matched here in the same order, because an incremental
  // snapshot depends on what was changed and rendered before it.
  balgin_term::Emulator mirror(10, 3);
  EXPECT_EQ(call(bridge, "term_open", {{"cols", 10}, {"rows", 3}}), okv(render_json(mirror, true)));
  // The first incremental snapshot after opening lists every row.
  EXPECT_EQ(call(bridge, "term_feed", {{"data", ""}}), okv(render_json(mirror, false)));
  mirror.feed("h\xC3\xA9llo");
  EXPECT_EQ(call(bridge, "term_feed", {{"data", "h\xC3\xA9llo"}}), okv(render_json(mirror, false)));
  // A resize answers a full snapshot, where a feed answers only an incremental one.
  mirror.term.resize(12, 4);
  EXPECT_EQ(call(bridge, "term_resize", {{"cols", 12}, {"rows", 4}}),
            okv(render_json(mirror, true)));
  EXPECT_EQ(call(bridge, "term_render"), okv(render_json(mirror, true)));
  // Tools ask for each cell as its own record.
  EXPECT_EQ(call(bridge, "term_render", {{"cells", true}}),
            okv(render_json(mirror, true, SnapshotForm::cells)));
  EXPECT_EQ(call(bridge, "term_render", {{"cells", false}}), okv(render_json(mirror, true)));
  EXPECT_EQ(call(bridge, "term_render", {{"cells", 1}}),
            err("invalid arguments for command term_render: \"cells\" must be true or false"));
  // Six lines starting on the top row of a four-row screen push two off the top, so the offsets 0,
  // 1 and 2 below lie inside the scrollback and 1000 lies far beyond it.
  mirror.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6");
  ok_json(call(bridge, "term_feed", {{"data", "1\r\n2\r\n3\r\n4\r\n5\r\n6"}}));
  for (std::size_t offset : {0u, 1u, 2u, 1000u}) {
    EXPECT_EQ(call(bridge, "term_scroll", {{"offset", offset}}),
              okv(render_scrolled_json(mirror, offset)))
        << offset;
  }
  // An offset past the oldest line is held to the length of the scrollback, and the cursor is
  // reported hidden while the view is scrolled back.
  Json scrolled = ok_json(call(bridge, "term_scroll", {{"offset", 1000}}));
  EXPECT_EQ(scrolled.at("scroll_offset"), scrolled.at("scrollback"));
  EXPECT_EQ(scrolled["cursor_visible"], false);
}

TEST_F(BridgeTest, SizesAreRaisedToOneAndHeldToAThousand) {
  struct Case {
    unsigned cols, rows, want_cols, want_rows;
  };
  // 65535 is the largest size the argument check lets through, so it reaches the second limit and
  // becomes 1000 instead of being refused. Each side is held separately: 65535 by 2 gives 1000 by
  // 2.
  for (const Case& c : {Case{0, 0, 1, 1}, Case{65535, 2, 1000, 2}, Case{3, 65535, 3, 1000}}) {
    Json open = ok_json(call(bridge, "term_open", {{"cols", c.cols}, {"rows", c.rows}}));
    EXPECT_EQ(open["cols"], c.want_cols);
    EXPECT_EQ(open["rows"], c.want_rows);
    // Sends the raw sizes again, so term_resize has to apply the same limits as term_open.
    Json resized = ok_json(call(bridge, "term_resize", {{"cols", c.cols}, {"rows", c.rows}}));
    EXPECT_EQ(resized["cols"], c.want_cols);
    EXPECT_EQ(resized["rows"], c.want_rows);
  }
}

TEST_F(BridgeTest, ShellRunAnswersAllEightKeysInOrder) {
  struct Case {
    std::string line;
    std::string origin;
    std::string output;
    bool exited;
    std::string interactive;  // the JSON text of the member
  };
  // The cases share one shell and run in this order, so "exit" has to stay last. The byte \377 is
  // not valid UTF-8 and comes back as U+FFFD; its literal is split because the b after \xBD would
  // otherwise be read as another hex digit. The unfinished quote leaves nothing behind for the
  // next line, and the origin is accepted in either case.
  const Case cases[] = {
      {"echo hi", "user", "hi\n", false, "null"},
      {"printf 'a\\377b' | cat", "user",
       "a\xEF\xBF\xBD"
       "b",
       false, "null"},
      {"echo 'open", "user", "", false, "null"},  // unfinished: checked below
      {"ls -la", "assistant", "", false, R"({"program":"ls","args":["-la"]})"},
      {"ls -la", "Assistant", "", false, R"({"program":"ls","args":["-la"]})"},
      {"exit", "user", "", true, "null"},
  };
  for (const Case& c : cases) {
    Json j = ok_json(call(bridge, "shell_run", {{"line", c.line}, {"origin", c.origin}}));
    std::vector<std::string> keys;
    // The keys are collected as the object lists them, so this compares their order as well as
    // their names.
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"output", "prompt", "exited", "needs_approval",
                                              "denied", "incomplete", "interactive",
                                              "status"}));
    EXPECT_EQ(j["output"], c.output) << c.line;
    EXPECT_EQ(j["incomplete"], c.line == "echo 'open") << c.line;
    EXPECT_TRUE(j["prompt"].get<std::string>().ends_with(" % "));
    EXPECT_EQ(j["exited"], c.exited) << c.line;
    EXPECT_EQ(j["needs_approval"], nullptr);
    EXPECT_EQ(j["denied"], nullptr);
    EXPECT_EQ(j["interactive"].dump(), c.interactive) << c.line;
  }
}

TEST_F(BridgeTest, ShellRunReportsParseErrorsAndKeepsEarlierOutput) {
  // The whole line is parsed before any of it runs: the output has the error alone and no "a" from
  // the echo in front of it.
  Json parse = ok_json(call(bridge, "shell_run", {{"line", "echo a; fi"}, {"origin", "user"}}));
  EXPECT_EQ(parse["output"], "Syntax error: \"fi\" unexpected\n");
  EXPECT_EQ(parse["incomplete"], false);
  EXPECT_EQ(parse["interactive"], nullptr);
  // An unfinished line is no error: the page asks for the rest, and nothing has run.
  Json open = ok_json(call(bridge, "shell_run", {{"line", "echo a; echo 'open"}, {"origin", "user"}}));
  EXPECT_EQ(open["output"], "");
  EXPECT_EQ(open["incomplete"], true);
  // From the assistant an unfinished command is an error like any other.
  Json assisted =
      ok_json(call(bridge, "shell_run", {{"line", "echo 'open"}, {"origin", "assistant"}}));
  EXPECT_EQ(assisted["incomplete"], false);
  EXPECT_TRUE(assisted["output"].get<std::string>().starts_with("Syntax error")) << assisted;

  // This failure comes while the line runs, after the first echo is done, so the earlier output
  // stays and the error text follows it.
  Json io =
      ok_json(call(bridge, "shell_run",
                   {{"line", "echo first; echo x > /nonexistent-dir/f"}, {"origin", "user"}}));
  const std::string io_out = io["output"];
  EXPECT_TRUE(io_out.starts_with("first\n")) << io_out;
  // "first" and its newline are six characters, so more than seven means at least one character of
  // message before the final newline.
  EXPECT_GT(io_out.size(), 7u);
  EXPECT_TRUE(io_out.ends_with("\n"));
}

TEST_F(BridgeTest, PromptAbbreviatesHomeAsATextPrefix) {
  // Resolves symbolic links in the temporary path, so the expected prompts hold even where the
  // shell reports the resolved directory.
  const fs::path base = fs::canonical(dir.path());
  for (const char* sub : {"ana/src", "anabel"}) fs::create_directories(base / sub);
  struct Case {
    std::string home;
    fs::path cwd;
    std::string prompt;
  };
  const std::string b = base.string();
  // HOME is cut off as plain text and not by path component: with a home ending in /ana, the
  // directory /anabel becomes ~bel. A directory outside the home is shown whole, and an empty HOME
  // abbreviates nothing.
  const Case cases[] = {
      {b + "/ana", base / "ana" / "src", "~/src % "},
      {b + "/ana", base / "ana", "~ % "},
      {b + "/ana", base / "anabel", "~bel % "},
      {b + "/ana", "/", "/ % "},
      {"", base / "ana", b + "/ana % "},
  };
  for (const Case& c : cases) {
    // HOME is exported inside the shell, so the prompt has to follow the shell's own variable and
    // not the environment of this process.
    const std::string line = "export HOME='" + c.home + "'; cd '" + c.cwd.string() + "'";
    Json j = ok_json(call(bridge, "shell_run", {{"line", line}, {"origin", "user"}}));
    EXPECT_EQ(j["output"], "");
    EXPECT_EQ(j["prompt"], c.prompt) << line;
    EXPECT_EQ(call(bridge, "shell_prompt"), okv(Json(c.prompt).dump()));
  }
  // The shell is still in base / "ana" from the last case. An unset HOME must act like the empty
  // one there.
  ok_json(call(bridge, "shell_run", {{"line", "unset HOME"}, {"origin", "user"}}));
  EXPECT_EQ(call(bridge, "shell_prompt"), okv(Json(b + "/ana % ").dump()));
}

TEST_F(BridgeTest, PolicyGateAnswersDeniedAndApprovalThenGrant) {
  // Starting from the default policy keeps every other member valid, so only the two lists below
  // differ.
  Json policy = Json::parse(balgin_core::Policy::default_policy().to_json());
  // A brace list of plain strings becomes a JSON array, here with the single entry "rm".
  policy["denied_programs"] = {"rm"};
  policy["risky_programs"] = {"touch"};
  ASSERT_EQ(call(bridge, "set_policy", {{"policy", policy}}), okv("null"));

  Json denied = ok_json(call(bridge, "shell_run", {{"line", "rm -rf x"}, {"origin", "assistant"}}));
  EXPECT_TRUE(denied["denied"].is_string());
  EXPECT_EQ(denied["output"], "");
  // The user's own lines are not gated.
  Json user =
      ok_json(call(bridge, "shell_run", {{"line", "rm -f /nonexistent-x"}, {"origin", "user"}}));
  EXPECT_EQ(user["denied"], nullptr);

  const std::string target = (dir.path() / "made").string();
  // The echo after && gives the finished line an output to check, and touch leaves a file that
  // shows whether anything ran.
  const std::string line = "touch '" + target + "' && echo done";
  Json held = ok_json(call(bridge, "shell_run", {{"line", line}, {"origin", "assistant"}}));
  ASSERT_TRUE(held["needs_approval"].is_object()) << held;
  std::vector<std::string> keys;
  for (auto& [k, v] : held["needs_approval"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "approval_id", "reason", "shown"}));
  // Nothing hidden in this command: it is shown as it is.
  EXPECT_EQ(held["needs_approval"]["shown"], held["needs_approval"]["command"]);
  // A line held for approval has run no part of itself.
  EXPECT_FALSE(fs::exists(target));
  // The answer calls the number "approval_id", but shell_grant takes it as "approvalId".
  EXPECT_EQ(call(bridge, "shell_grant", {{"approvalId", held["needs_approval"]["approval_id"]}}),
            okv("null"));
  // Granting does not return the line's output; the same line is sent a second time and now passes
  // the gate.
  Json ran = ok_json(call(bridge, "shell_run", {{"line", line}, {"origin", "assistant"}}));
  EXPECT_EQ(ran["output"], "done\n");
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(BridgeTest, ALineAnswersItsStatus) {
  const auto status = [&](const char* line) {
    return ok_json(call(bridge, "shell_run", {{"line", line}, {"origin", "user"}}))["status"];
  };
  // The pipe makes the line run to its end, so a status is there to answer.
  EXPECT_EQ(status("true | true"), 0);
  EXPECT_EQ(status("cd /no/such/dir"), 2);
  // A program planned for a terminal has no status yet.
  EXPECT_EQ(status("/bin/true"), nullptr);
  // A pipeline answers the status of its last program and a list that of its last command: "true |
  // false" gives 1, and "false; true" gives 0.
  EXPECT_EQ(
      ok_json(call(bridge, "shell_run", {{"line", "true | false"}, {"origin", "user"}}))["status"],
      1);
  EXPECT_EQ(
      ok_json(call(bridge, "shell_run", {{"line", "false; true"}, {"origin", "user"}}))["status"],
      0);
}

TEST_F(BridgeTest, ResolvesRequests) {
  Json j = ok_json(call(bridge, "nl_resolve", {{"input", "show hidden files"}}));
  EXPECT_EQ(j["command"], "ls -la");
  // Input that resolves to nothing is answered with null, not with an error.
  EXPECT_EQ(call(bridge, "nl_resolve", {{"input", ""}}), okv("null"));
}

TEST_F(BridgeTest, HintsWhatWorksWhenNothingIsResolved) {
  Json j = ok_json(call(bridge, "nl_hint", {{"input", "delete the logs"}}));
  EXPECT_EQ(j["hint"], "balgin: I don't propose commands that delete; try: list the .tmp files");
}

TEST_F(BridgeTest, SetPolicyCreatesTheDirectoryAndRoundTrips) {
  const Json before = ok_json(call(bridge, "get_policy"));
  EXPECT_EQ(before.dump(), Json::parse(balgin_core::Policy::default_policy().to_json()).dump());
  // Reading the policy creates neither the file nor its directory.
  EXPECT_FALSE(fs::exists(policy_path.parent_path()));

  Json policy = before;
  policy["allowed_programs"] = {"ls", "cat"};
  policy["assistant_requires_approval"] = true;
  ASSERT_EQ(call(bridge, "set_policy", {{"policy", policy}}), okv("null"));
  // The texts are compared, so the members must also come back in the order they were sent.
  EXPECT_EQ(call(bridge, "get_policy"), okv(policy.dump()));
  auto stored = balgin_core::Policy::from_json(read_file(policy_path));
  ASSERT_TRUE(stored);
  // The stored text equals what Policy writes after reading it back, so a second save of the same
  // policy would produce the same bytes.
  EXPECT_EQ(read_file(policy_path), stored->to_json());
  EXPECT_FALSE(read_file(policy_path).ends_with("\n"));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(policy_path.parent_path()), {}), 1);

  // A new start reads it back.
  Bridge again(policy_path);
  EXPECT_EQ(call(again, "get_policy"), okv(policy.dump()));
}

// The target's name has 240 letters and ".json", 245 bytes in all, which fits the usual Linux
// limit of 255 for one directory entry. The longer temporary name does not, so the write fails
// before the target is touched.
TEST(BridgePolicy, AFailedWriteKeepsTheOldFileAndPolicy) {
  TempDir dir;
  // The temporary name beside a name this long is longer than a directory entry may be.
  const fs::path path = dir.path() / (std::string(240, 'p') + ".json");
  Bridge bridge(path);
  Json policy = Json::parse(balgin_core::Policy::default_policy().to_json());
  policy["denied_programs"] = {"one"};
  ASSERT_EQ(call(bridge, "set_policy", {{"policy", policy}}),
            err(std::string("file name too long")));

  // Only the file itself fits: write it by hand, then try to replace it.
  write_file(path, balgin_core::Policy::default_policy().to_json());
  const std::string old_text = read_file(path);
  EXPECT_EQ(call(bridge, "set_policy", {{"policy", policy}}),
            err(std::string("file name too long")));
  // Neither side may move on its own: the file keeps its old text, and get_policy still answers
  // the old policy instead of the one that could not be saved.
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(call(bridge, "get_policy"),
            okv(Json::parse(balgin_core::Policy::default_policy().to_json()).dump()));

  // A directory that cannot be made: its parent is a file.
  write_file(dir.path() / "file", "x");
  Bridge blocked(dir.path() / "file" / "sub" / "policy.json");
  EXPECT_EQ(call(blocked, "set_policy", {{"policy", policy}}), err(std::string("not a directory")));
}

// A policy that differs from the default, as the text of its file.
std::string custom_policy_text() {
  // One list that differs from the default is enough for the tests to see whether the file was
  // read or the default was taken.
  balgin_core::Policy p = balgin_core::Policy::default_policy();
  p.denied_programs = {"mine"};
  return p.to_json();
}

TEST(BridgePolicy, AnUnusableFileGivesTheDefaultAndIsLeftAlone) {
  const std::string valid = custom_policy_text();
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    bool is_default;
  };
  // Half of a valid text is cut off in the middle of the JSON, and the byte FF cannot occur in
  // UTF-8. The last row is the counter-check: the same loop must show a usable file being read.
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"empty", "", true},
      {"truncated", valid.substr(0, valid.size() / 2), true},
      {"a number", "42", true},
      {"wrong member type", R"({"risky_programs": "rm"})", true},
      {"not UTF-8", "{\"denied_programs\": [\"\xFF\"]}", true},
      {"valid", valid, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "policy.json";
    // The file has to be in place before the bridge is constructed, since the constructor is what
    // reads it.
    if (c.text) write_file(path, *c.text);
    Bridge bridge(path);
    const Json got = ok_json(call(bridge, "get_policy"));
    const std::string want = c.is_default ? balgin_core::Policy::default_policy().to_json() : valid;
    EXPECT_EQ(got.dump(), Json::parse(want).dump()) << c.name;
    if (c.text) {
      // Compared byte for byte, so a rewrite with the default policy would show up.
      EXPECT_EQ(read_file(path), *c.text) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// Whatever sits where the policy file should be, start-up neither stops, hangs nor reads it
// whole: only a regular file of sane size is a policy.
TEST(BridgePolicy, OnlyARegularFileOfSaneSizeIsRead) {
  const std::string valid = custom_policy_text();
  struct Case {
    std::string name;
    // Puts something at the path where the policy file is expected, before the bridge is
    // constructed.
    std::function<void(const fs::path&)> make;
    bool is_default;
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches
  // an end, so these rows would hang or grow without limit if the path were simply read. The row
  // over a mebibyte holds valid JSON, so it is the size alone that rules it out.
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, true},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       true},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".none", p); },
       true},
      {"over a mebibyte",
       [&](const fs::path& p) { write_file(p, valid + std::string(kMaxPolicyFile, ' ')); }, true},
      {"exactly a mebibyte",
       [&](const fs::path& p) {
         // Spaces after the JSON leave it valid and bring the file to exactly kMaxPolicyFile
         // bytes, the largest size still read.
         write_file(p, valid + std::string(kMaxPolicyFile - valid.size(), ' '));
       },
       false},
      {"link to a regular file",
       [&](const fs::path& p) {
         // Links are followed: what counts is the kind of file at the end, which is why this one
         // is read and the link to a device is not.
         write_file(p.string() + ".real", valid);
         fs::create_symlink(p.string() + ".real", p);
       },
       false},
  };
  for (const Case& c : cases) {
    // A new directory for each case leaves the path free for the next kind of entry.
    TempDir dir;
    const fs::path path = dir.path() / "policy.json";
    c.make(path);
    Bridge bridge(path);
    const Json got = ok_json(call(bridge, "get_policy"));
    const std::string want = c.is_default ? balgin_core::Policy::default_policy().to_json() : valid;
    EXPECT_EQ(got.dump(), Json::parse(want).dump()) << c.name;
  }
}

TEST(BridgeStart, ConfigurationDirectoryComesFromXdgElseHome) {
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  const char* old_home = getenv("HOME");
  // The values are copied because a later setenv or unsetenv may invalidate the pointers getenv
  // returned.
  const std::optional<std::string> xdg =
      old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  const std::optional<std::string> home =
      old_home ? std::optional<std::string>(old_home) : std::nullopt;
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(config_dir(), fs::path("/x/cfg") / app_id);
  // A relative XDG_CONFIG_HOME is ignored as if it were unset, so the directory comes from HOME.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/h/ana", 1);
  EXPECT_EQ(config_dir(), fs::path("/h/ana/.config") / app_id);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config_dir(), fs::path("/h/ana/.config") / app_id);
  // No else is needed: the variable is already unset at this point, which is right if it was unset
  // before. The checks above are EXPECT and not ASSERT, so a failure still reaches this restoring
  // code.
  if (xdg) setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
  if (home)
    setenv("HOME", home->c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(BridgeTest, SubmittedCommandsAnswerInOrderOffTheCallersThread) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> answers;
  std::vector<std::thread::id> threads;
  const int n = 20;
  for (int i = 0; i < n; ++i) {
    // The first command takes longest, so commands run side by side would let later answers
    // overtake it.
    const bool slow = i == 0;
    bridge.submit(
        "shell_run",
        {{"line", slow ? "sleep 0.2; echo 0" : "echo " + std::to_string(i)}, {"origin", "user"}},
        nullptr, [&](Answer a) {
          // Runs on a worker while the test thread waits on the same vectors, hence the lock.
          std::lock_guard lock(m);
          answers.push_back(Json::parse(*a)["output"]);
          threads.push_back(std::this_thread::get_id());
          cv.notify_all();
        });
  }
  std::unique_lock lock(m);
  // The predicate is tested before waiting, so answers that all came earlier are not missed. The
  // lock is held again afterwards, while the loop below reads both vectors.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == n; }));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(answers[i], std::to_string(i) + "\n");
    EXPECT_TRUE(threads[i] != std::this_thread::get_id());
  }
}

TEST_F(BridgeTest, HistoryCommandsKeepLinesPerMode) {
  ScopedEnv state("XDG_STATE_HOME");
  // Set before the first history command, so the lines go below the temporary directory and not
  // into the user's own history.
  state.set(dir.path() / "state");
  EXPECT_EQ(call(bridge, "history_list", {{"mode", "shell"}}), okv("[]"));
  EXPECT_EQ(call(bridge, "history_add", {{"line", "ls"}, {"mode", "shell"}}), okv("null"));
  // A line that begins with a blank is answered like any other but not kept; the list read below
  // has only "ls".
  EXPECT_EQ(call(bridge, "history_add", {{"line", " secret"}, {"mode", "shell"}}), okv("null"));
  EXPECT_EQ(call(bridge, "history_add", {{"line", "list files"}, {"mode", "assistant"}}),
            okv("null"));
  EXPECT_EQ(call(bridge, "history_list", {{"mode", "shell"}}), okv(R"(["ls"])"));
  EXPECT_EQ(call(bridge, "history_list", {{"mode", "assistant"}}), okv(R"(["list files"])"));
  EXPECT_EQ(call(bridge, "history_list", {{"mode", "other"}}),
            err("invalid arguments for command history_list: \"mode\" must be \"shell\" or "
                "\"assistant\""));
  EXPECT_EQ(call(bridge, "history_add", {{"mode", "shell"}}),
            err("invalid arguments for command history_add: missing key \"line\""));
}

TEST_F(BridgeTest, ShellCompleteUsesTheShellsDirectoryAndLeavesOutNamesNotUtf8) {
  fs::create_directories(dir.path() / "work" / "sub dir");
  // The name begins with s like "sub dir", so it would match the word being completed if names
  // that are not UTF-8 were not left out.
  std::ofstream(dir.path() / "work" / "s\xff") << "x";
  ok_json(call(bridge, "shell_run",
               {{"line", "cd " + (dir.path() / "work").string()}, {"origin", "user"}}));
  // Positions count characters, not bytes: é is two bytes but one position, so the word s runs
  // from 5 to 6. The candidate is quoted for the shell with its slash after the closing quote,
  // while the name stays plain for display.
  EXPECT_EQ(call(bridge, "shell_complete", {{"line", "ls é s"}, {"cursor", 6}}),
            okv(R"({"start":5,"end":6,"candidates":["'sub dir'/"],"names":["sub dir/"]})"));
  EXPECT_EQ(call(bridge, "shell_complete", {{"line", "ls"}}),
            err("invalid arguments for command shell_complete: missing key \"cursor\""));
}

}  // namespace
}  // namespace balgin_desktop
