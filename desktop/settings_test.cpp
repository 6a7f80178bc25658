/*
 * Checks the settings at three levels: parsing from JSON, loading from a file on disk, and the
 * bridge commands that read and store them. The first two tests run tables of inputs, each paired
 * with the exact error text or with none when the input is accepted. The last test drives one
 * bridge through refused and accepted changes, then starts a second one on the same directory to
 * show that the choice persists. Its steps build on each other, so their order matters.
 */
#include "desktop/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/bridge.hpp"
#include "desktop/test_support.hpp"

namespace balgin_desktop {
namespace {

namespace fs = std::filesystem;

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends and the next call can read the whole text. Binary mode keeps the bytes as given.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Settings, FromJson) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // none: read
  };
  // The numeric cases sit at the edges: 8 and 100000 are accepted, 33 and 100001 are refused.
  // 18446744073709551615 is the largest unsigned 64-bit number; narrowed to a signed type it would
  // become -1, so the range has to hold for the value as written.
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"({"font_size": 8, "scrollback_lines": 100000, "bell": "none"})", std::nullopt},
      {R"({"font_family": "Fira Code", "cursor_shape": "bar", "cursor_blink": false})",
       std::nullopt},
      {R"({"scrollback_lines": 0, "copy_on_select": true, "theme": "rosepine"})", std::nullopt},
      {R"([])", "the settings must be a JSON object"},
      {R"("cobalt")", "the settings must be a JSON object"},
      {R"({"font_size": "13"})", "\"font_size\" must be an integer from 8 to 32"},
      {R"({"font_size": 13.5})", "\"font_size\" must be an integer from 8 to 32"},
      {R"({"font_size": 33})", "\"font_size\" must be an integer from 8 to 32"},
      {R"({"font_size": -1})", "\"font_size\" must be an integer from 8 to 32"},
      {R"({"scrollback_lines": 100001})",
       "\"scrollback_lines\" must be an integer from 0 to 100000"},
      {R"({"scrollback_lines": 18446744073709551615})",
       "\"scrollback_lines\" must be an integer from 0 to 100000"},
      {R"({"cursor_blink": 1})", "\"cursor_blink\" must be true or false"},
      {R"({"copy_on_select": "yes"})", "\"copy_on_select\" must be true or false"},
      {R"({"cursor_shape": "beam"})",
       "\"cursor_shape\" must be \"block\", \"bar\" or \"underline\""},
      {R"({"bell": "audible"})", "\"bell\" must be \"visual\" or \"none\""},
      {R"({"theme": "Cobalt; x"})", "\"theme\" must be a theme name"},
      {R"({"font_family": ""})",
       "\"font_family\" must be a font name of 1 to 100 characters without quotes"},
      {R"({"font_family": "a\"; color: red"})",
       "\"font_family\" must be a font name of 1 to 100 characters without quotes"},
      {R"({"font_family": "a\nb"})",
       "\"font_family\" must be a font name of 1 to 100 characters without quotes"},
      {R"({"font_szie": 14})", "unknown setting \"font_szie\""},
  };
  for (const Case& c : cases) {
    auto read = settings_from_json(Json::parse(c.text));
    if (c.error) {
      // ASSERT leaves the test here, because the next line may only ask for the error when there
      // is no value.
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      // What is read is written back the same.
      EXPECT_EQ(settings_from_json(settings_json(*read)), *read) << c.text;
    }
  }
  // A missing key keeps its default.
  auto some = settings_from_json(Json::parse(R"({"font_size": 20})"));
  ASSERT_TRUE(some);
  Settings expected;
  expected.font_size = 20;
  // Comparing the whole object also catches a parser that changes a field the text did not name.
  EXPECT_EQ(*some, expected);
  EXPECT_EQ(Settings{}.scrollback_lines, 10000u);
}

TEST(Settings, ABadFileGivesTheDefaultsAndOneMessage) {
  TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  const std::string defaults = " — using the defaults";
  struct Case {
    std::string name;
    // Returns void because ASSERT_EQ in the FIFO case needs a void function; a failure there
    // leaves only the lambda, not the test.
    std::function<void()> make;
    std::optional<std::string> problem;
  };
  // The oversized case holds 70 * 1024 = 71680 letters, beyond the limit of 65536 bytes. The byte
  // 0xff never occurs in UTF-8.
  const Case cases[] = {
      {"missing", [] {}, std::nullopt},
      {"bad json", [&] { write_file(path, "{\"font_size\": 14,"); }, "not valid JSON"},
      {"empty", [&] { write_file(path, ""); }, "not valid JSON"},
      {"wrong type", [&] { write_file(path, R"({"font_size": "big"})"); },
       "\"font_size\" must be an integer from 8 to 32"},
      {"not utf-8", [&] { write_file(path, "{\"theme\": \"\xff\"}"); }, "not UTF-8 text"},
      {"too big", [&] { write_file(path, "{\"theme\": \"" + std::string(70 * 1024, 'a') + "\"}"); },
       "larger than 64 KiB"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"directory", [&] { fs::create_directory(path); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    // Each case starts with nothing at the path. remove_all also copes with the directory and the
    // FIFO of earlier cases, and with a path that is already missing.
    fs::remove_all(path);
    c.make();
    // A FIFO nobody writes to would block an ordinary open for ever.
    const LoadedSettings loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, Settings{}) << c.name;
    // A directory or a FIFO counts as found too: the flag tells that something is there, not that
    // it could be read.
    EXPECT_EQ(loaded.found, c.name != "missing") << c.name;
    if (c.problem) {
      EXPECT_EQ(loaded.problem, path.string() + ": " + *c.problem + defaults) << c.name;
    } else {
      EXPECT_EQ(loaded.problem, std::nullopt) << c.name;
    }
  }
  // The file is never touched.
  fs::remove_all(path);
  write_file(path, "{oops");
  (void)load_settings(path);
  EXPECT_EQ(read_file(path), "{oops");
}

// Runs one command and flattens its answer to text: "ok " and the result, or "error " and the
// reason. The callback writes to a local variable, so the answer has to arrive before handle
// returns.
std::string call(Bridge& bridge, std::string_view cmd, const Json& args = Json::object()) {
  std::optional<Answer> answer;
  bridge.handle(cmd, args, nullptr, [&](Answer a) { answer = std::move(a); });
  if (!answer) return "no answer";
  return *answer ? "ok " + **answer : "error " + answer->error();
}

TEST(Settings, TheBridgeReadsAndWritesTheFileBesideThePolicy) {
  TempDir dir;
  // Nothing in the test creates this directory, so storing the settings must work without it.
  const fs::path config = dir.path() / "config";
  Bridge bridge(config / "policy.json");
  const std::string path = (config / "settings.json").string();
  // A missing file is no problem to report: the defaults come with a null problem and found set to
  // false.
  const Json first{{"settings", settings_json(Settings{})},
                   {"problem", nullptr},
                   {"path", path},
                   {"found", false}};
  EXPECT_EQ(call(bridge, "get_settings"), "ok " + first.dump());

  // Refused settings write nothing.
  EXPECT_EQ(call(bridge, "set_settings", {{"settings", {{"bell", "loud"}}}}),
            "error invalid arguments for command set_settings: \"settings\" must be settings: "
            "\"bell\" must be \"visual\" or \"none\"");
  EXPECT_EQ(call(bridge, "set_settings", Json::object()),
            "error invalid arguments for command set_settings: missing key \"settings\"");
  EXPECT_FALSE(fs::exists(path));

  Settings chosen;
  chosen.font_size = 16;
  chosen.scrollback_lines = 3;
  const Json given{{"settings", {{"font_size", 16}, {"scrollback_lines", 3}}}};
  // Only two keys are sent, but the answer holds the complete settings, with defaults for the
  // rest.
  EXPECT_EQ(call(bridge, "set_settings", given), "ok " + settings_json(chosen).dump());
  EXPECT_EQ(load_settings(path).settings, chosen);
  // Nothing is left beside it but the file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(config), {}), 1);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_write, fs::perms::none);

  // The terminal keeps the new number of lines, now and in every terminal opened after.
  const auto scrollback = [](Bridge& b) {
    // substr(3) drops the leading "ok " so that the rest parses as JSON.
    return Json::parse(call(b, "term_render").substr(3))["scrollback"].get<int>();
  };
  ASSERT_TRUE(call(bridge, "term_open", {{"cols", 10}, {"rows", 2}}).starts_with("ok "));
  ASSERT_TRUE(
      call(bridge, "term_feed", {{"data", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n"}}).starts_with("ok "));
  // Six lines ending in a line break take seven rows with the cursor's. Two stay on the screen and
  // five scroll off, of which the limit keeps 3.
  EXPECT_EQ(scrollback(bridge), 3);
  ASSERT_TRUE(
      call(bridge, "set_settings", {{"settings", {{"scrollback_lines", 1}}}}).starts_with("ok "));
  // Lowering the limit trims the lines already held, without new output.
  EXPECT_EQ(scrollback(bridge), 1);

  // A new start reads it; a hand-broken file is reported and the defaults are used.
  Bridge again(config / "policy.json");
  ASSERT_TRUE(call(again, "term_open", {{"cols", 10}, {"rows", 2}}).starts_with("ok "));
  ASSERT_TRUE(call(again, "term_feed", {{"data", "1\r\n2\r\n3\r\n4\r\n"}}).starts_with("ok "));
  // Four lines push three rows off the screen. The default limit of 10000 would keep all three, so
  // 1 proves that the stored value was read.
  EXPECT_EQ(scrollback(again), 1);
  write_file(path, "[1,");
  // This bridge started with a good file, so reporting the damage shows that get_settings reads
  // the file anew.
  const Json got = Json::parse(call(again, "get_settings").substr(3));
  EXPECT_EQ(got["settings"], settings_json(Settings{}));
  EXPECT_EQ(got["problem"], path + ": not valid JSON — using the defaults");
  EXPECT_EQ(got["found"], true);
}

}  // namespace
}  // namespace balgin_desktop
