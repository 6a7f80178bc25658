// balgin-shell [--assistant] [--policy FILE] -c TEXT [NAME [ARG...]]
// balgin-shell --json [--assistant] [--policy FILE] [-c LINE]
// Without --json it runs TEXT (or its standard input, read whole) as `sh -c` does: the commands
// print on its own standard streams and its exit status is the script's, so it can be set beside
// other shells. With --json it runs each line (from -c, or one per line from standard input) as
// the window does and prints one JSON object per line.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "shell/exec.hpp"

namespace {

using nlohmann::ordered_json;

ordered_json answer(balgin_shell::Shell& sh, const std::string& line, bool assistant) {
  balgin_shell::StringSink sink;
  auto r = sh.run_or_plan(line, assistant, sink);
  ordered_json j;
  j["output"] = "";
  j["status"] = 0;
  j["exited"] = false;
  j["plan"] = nullptr;
  j["denied"] = nullptr;
  j["needs_approval"] = nullptr;
  if (r) {
    if (auto* plan = std::get_if<balgin_shell::Plan>(&*r)) {
      ordered_json env = ordered_json::array();
      for (const auto& [k, v] : plan->env) env.push_back({k, v});
      j["plan"] = {
          {"program", plan->program}, {"args", plan->args}, {"env", env}, {"cwd", plan->cwd}};
    } else {
      j["output"] = std::move(sink.data);  // up to 16 MiB: not copied
    }
  } else {
    const auto& e = r.error().value;
    if (auto* d = std::get_if<balgin_shell::ExecError::Denied>(&e)) {
      j["denied"] = d->reason;
    } else if (auto* n = std::get_if<balgin_shell::ExecError::NeedsApproval>(&e)) {
      j["needs_approval"] = {{"command", n->command},
                             {"approval_id", n->approval_id},
                             {"reason", n->reason},
                             {"shown", n->shown}};
    } else {
      // What earlier pipelines printed stays visible above the error.
      j["output"] = sink.data + r.error().display() + "\n";
    }
  }
  j["status"] = sh.status();
  j["exited"] = sh.exited();
  return j;
}

int usage() {
  std::cerr << "usage: balgin-shell [--json] [--assistant] [--policy FILE] [-c TEXT [NAME [ARG...]]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool assistant = false;
  bool json = false;
  std::optional<std::string> line;
  std::optional<std::string> arg0;
  std::vector<std::string> args;
  balgin_core::Policy policy = balgin_core::Policy::default_policy();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--assistant") {
      assistant = true;
    } else if (a == "--policy" && i + 1 < argc) {
      std::ifstream f(argv[++i]);
      if (!f) {
        std::cerr << "balgin-shell: cannot read " << argv[i] << "\n";
        return 1;
      }
      std::stringstream text;
      text << f.rdbuf();
      auto p = balgin_core::Policy::from_json(text.str());
      if (!p) {
        std::cerr << "balgin-shell: " << argv[i] << ": " << p.error() << "\n";
        return 1;
      }
      policy = std::move(*p);
    } else if (a == "--json") {
      json = true;
    } else if (a == "-c" && i + 1 < argc) {
      line = argv[++i];
      if (i + 1 < argc) arg0 = argv[++i];
      while (i + 1 < argc) args.emplace_back(argv[++i]);
    } else {
      return usage();
    }
  }
  auto sh = balgin_shell::Shell::with_policy(std::move(policy));
  if (!json) {
    std::string text;
    if (line) {
      text = *line;
    } else {
      std::stringstream all;
      all << std::cin.rdbuf();
      text = all.str();
    }
    // As sh -c: $0 is the name given after the text, else the name this program was run by.
    sh.set_arguments(arg0 ? *arg0 : std::string(argv[0]), std::move(args));
    if (char* here = ::getcwd(nullptr, 0)) {
      sh.set_cwd(here);
      std::free(here);
    }
    auto r = sh.run_script(text, {}, assistant);
    if (!r) {
      std::cerr << r.error().display() << "\n";
      return 126;
    }
    return *r & 0xff;
  }
  auto print = [](const ordered_json& j) {
    std::cout << j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << "\n"
              << std::flush;
  };
  if (line) {
    print(answer(sh, *line, assistant));
    return 0;
  }
  std::string l;
  while (std::getline(std::cin, l)) print(answer(sh, l, assistant));
  return 0;
}
