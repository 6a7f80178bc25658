// The command handler under whatever a page could send: command names and JSON arguments.
//
// Input: lines, one command each. The first byte picks one of the bridge's command names or,
// past them, takes the rest of the line as the name; otherwise the rest is the JSON text of the
// arguments (text that is not JSON is sent as a JSON string). "onOutput" among the arguments brings
// a stub channel, as a transport does. Properties: every command answers exactly once, with JSON
// text or a rejection that is a non-empty text; afterwards the host still answers plain commands.
//
// Lines for shell_run are taken from a fixed list of harmless ones (picked by the line given):
// a fuzzer must not run what it makes up. Sizes are kept small so snapshots stay cheap.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/bridge.hpp"
#include "fuzz/check.hpp"

namespace {

using balgin_desktop::Answer;
using balgin_desktop::Bridge;
using balgin_desktop::Json;
using balgin_fuzz::check;

// Every command of the bridge's table but those that write into the user's own files.
const std::vector<std::string_view>& names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> safe;
    for (const balgin_desktop::Command& command : balgin_desktop::commands())
      if (!command.writes_user_state) safe.push_back(command.name);
    return safe;
  }();
  return names;
}

// Built-ins, pipelines, redirections to the null device, a background run, errors, and programs
// that are planned for a pseudo-terminal and end by themselves.
constexpr std::array<std::string_view, 17> kLines = {
    "echo hi",
    "true && false || echo no",
    "cd /tmp",
    "cd ..",
    "pwd",
    "export A=1; unset A",
    "echo x | wc -c",
    "echo y > /dev/null",
    "cat < /dev/null",
    "true &",
    "echo 'unterminated",
    "/bin/echo plan",
    "printf 'a\\033[2J'",
    "seq 1 300",
    "nosuchprogram-x",
    "",
    "exit",
};

class StubChannel : public balgin_desktop::Channel {
 public:
  bool send(std::string message) override {
    check(!message.empty(), "an empty channel message");
    delivered();
    return true;
  }
};

// Answers the command with the host's own handler; checks the answer's form.
std::string call(Bridge& bridge, std::string_view cmd, const Json& args,
                 std::shared_ptr<balgin_desktop::Channel> channel = nullptr) {
  int answers = 0;
  std::string text;
  bool ok = false;
  bridge.handle(cmd, args, std::move(channel), [&](Answer a) {
    ++answers;
    ok = a.has_value();
    text = a ? *a : a.error();
  });
  check(answers == 1, "a command answered other than once");
  if (ok) {
    check(Json::accept(text), "an answer that is not JSON");
  } else {
    check(!text.empty() && balgin_fuzz::valid_utf8(text), "a rejection that is not a text");
  }
  return ok ? text : std::string();
}

// Sizes within the u16 range become small; others stay, to be refused.
void shrink_sizes(Json& args) {
  if (!args.is_object()) return;
  for (const char* key : {"cols", "rows"}) {
    auto it = args.find(key);
    if (it != args.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= 65535)
      *it = it->get<std::uint64_t>() % 100;
  }
}

std::filesystem::path policy_path() {
  static const std::filesystem::path path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "balgin-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    return std::filesystem::path(dir) / "config" / "policy.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::filesystem::remove(policy_path());
  Bridge bridge(policy_path());
  auto channel = std::make_shared<StubChannel>();

  std::size_t start = 0;
  for (int n = 0; n < 24 && start < input.size(); ++n) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;

    const auto pick = static_cast<std::uint8_t>(line[0]);
    const std::string_view rest = line.substr(1);
    const std::size_t index = pick % (names().size() + 1);
    if (index == names().size()) {
      // A name arrives as a JSON string, so it is always valid UTF-8.
      if (balgin_fuzz::valid_utf8(rest)) call(bridge, rest, Json::object());
      continue;
    }
    const std::string_view name = names()[index];
    Json args = Json::parse(rest, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
      // Not JSON: the text itself as the arguments, when it is text a page could send.
      if (!balgin_fuzz::valid_utf8(rest)) continue;
      args = std::string(rest);
    }
    shrink_sizes(args);
    if (name == "shell_run" && args.is_object() && args.contains("line") &&
        args["line"].is_string()) {
      args["line"] =
          kLines[std::hash<std::string>{}(args["line"].get<std::string>()) % kLines.size()];
    }
    const bool wants_channel = args.is_object() && args.contains("onOutput");
    call(bridge, name, args, wants_channel ? channel : nullptr);
  }

  // The host is still usable: plain commands answer as they always do.
  check(call(bridge, "core_version", Json::object()) == "\"0.1.0\"",
        "core_version after the input");
  const Json screen = Json::parse(call(bridge, "term_render", Json::object()));
  check(screen["cols"].get<unsigned>() >= 1 && screen["rows"].get<unsigned>() >= 1 &&
            screen["rows_data"].size() == screen["rows"].get<unsigned>(),
        "term_render after the input");
  const Json ran =
      Json::parse(call(bridge, "shell_run", {{"line", "echo still"}, {"origin", "user"}}));
  check(ran["output"] == "still\n" || ran["exited"] == true, "shell_run after the input");
  check(call(bridge, "shell_end", Json::object()) == "null", "shell_end after the input");
  return 0;
}
