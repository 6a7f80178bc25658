// The gate's view of any line an assistant could propose: each pipeline as the shell parses it,
// with shell text read by the same parser, judged against a made-up file system.
//
// Properties: judging never crashes and always ends, even for shells, wrappers and finds nested
// without limit; every command's own words are among the requests, in order; judging the same
// line twice gives the same requests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control-plane/gate.hpp"
#include "fuzz/check.hpp"
#include "shell/parse.hpp"

namespace {

using balgin_fuzz::check;
using namespace balgin_shell;
using balgin_core::LineCommand;

std::vector<LineCommand> line_commands(const Pipeline& pipe) {
  std::vector<LineCommand> out;
  for (const auto& cmd : pipe.commands) {
    LineCommand lc;
    for (const auto& [name, value] : cmd.assigns) lc.assignments.push_back(name + "=" + value);
    lc.command = {cmd.program, cmd.args, balgin_core::Origin::Assistant,
                  balgin_core::Privilege::User};
    for (const auto& r : cmd.redirects) {
      using K = balgin_core::Redirection::Kind;
      lc.redirects.push_back({r.kind == Redirect::Kind::In    ? K::In
                              : r.kind == Redirect::Kind::Out ? K::Out
                                                              : K::Append,
                              r.target});
    }
    out.push_back(std::move(lc));
  }
  return out;
}

std::string show(const balgin_core::Request& r) {
  std::string s = r.command.program;
  for (const auto& a : r.command.args) s += "\x1f" + a;
  if (r.hold) s += "|hold " + r.hold->reason;
  if (r.denial) s += "|deny " + *r.denial;
  if (r.approval) s += "|for " + balgin_core::Enforcer::fingerprint(*r.approval);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse(line);
  if (!parsed) return 0;
  balgin_core::LineContext ctx{
      "/w", "/h",
      [](const std::string& path) {
        // A few folders, and files that exist for one path length in three.
        if (path == "/" || path == "/w" || path == "/h") return balgin_core::PathKind::Directory;
        return path.size() % 3 == 0 ? balgin_core::PathKind::Regular
                                    : balgin_core::PathKind::Missing;
      },
      [](std::string_view text) -> std::optional<std::vector<std::vector<LineCommand>>> {
        auto inner = parse(text);
        if (!inner) return std::nullopt;
        std::vector<std::vector<LineCommand>> out;
        for (const auto& [pipe, sep] : inner->items) out.push_back(line_commands(pipe));
        return out;
      }};
  for (const auto& [pipe, sep] : parsed->items) {
    const auto commands = line_commands(pipe);
    const auto first = balgin_core::look_through(commands, ctx);
    const auto second = balgin_core::look_through(commands, ctx);
    check(first.size() == second.size(), "the same line judged twice differs");
    for (std::size_t i = 0; i < first.size() && i < second.size(); ++i)
      check(show(first[i]) == show(second[i]), "the same line judged twice differs");
    // Each command's own request comes first among those of its run.
    std::size_t next = 0;
    for (const auto& r : first) {
      check(r.run.has_value() && *r.run < commands.size(), "a request belongs to no command");
      if (r.run && *r.run == next) {
        check(r.command.program == commands[next].command.program &&
                  r.command.args == commands[next].command.args,
              "a command's own words are not judged first");
        ++next;
      }
    }
    check(next == commands.size(), "a command's own words are not judged");
  }
  return 0;
}
