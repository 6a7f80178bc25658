// The resolver under any plain-language request.
//
// Properties: it never crashes; every resolved command parses back to exactly its program and
// arguments; and for a request in valid UTF-8 (all the page can send) every text of the answer
// is valid UTF-8. The same request always gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "nl/resolve.hpp"
#include "shell/parse.hpp"

using balgin_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const auto r = balgin_nl::resolve(request);
  check(balgin_nl::resolve(request) == r, "the same request resolved two ways");
  if (!r) return 0;

  const auto parsed = balgin_shell::parse(r->command);
  check(parsed.has_value(), "a resolved command does not parse");
  check(parsed->items.size() == 1 && parsed->items[0].second == balgin_shell::Sep::Seq &&
            parsed->items[0].first.commands.size() == 1,
        "a resolved command is not one simple command");
  const auto& cmd = parsed->items[0].first.commands[0];
  check(cmd.assigns.empty() && cmd.redirects.empty(), "a resolved command with syntax in it");
  check(cmd.program == r->program && cmd.args == r->args,
        "a resolved command parses to other words");
  check(!r->program.empty() && !r->explanation.empty(), "an empty resolution");

  if (balgin_fuzz::valid_utf8(request)) {
    check(balgin_fuzz::valid_utf8(r->program) && balgin_fuzz::valid_utf8(r->command) &&
              balgin_fuzz::valid_utf8(r->explanation),
          "a resolution of valid text is not valid UTF-8");
    for (const auto& a : r->args)
      check(balgin_fuzz::valid_utf8(a), "an argument is not valid UTF-8");
  }
  return 0;
}
