// balgin-shell [--assistant] [--policy FILE] [-c TEXT]
// balgin-shell --sh [--assistant] [--policy FILE] -c TEXT [NAME [ARG...]]
// By default it prints one JSON object per answer, so that scripts which compare it with other
// shells can read it: with -c, TEXT runs whole as `sh -c` runs it and its answer holds everything
// both streams printed, in the order written, and the script's status; without -c each line of
// standard input runs as the window runs it (a lone program comes back as a plan). With --sh it is
// a shell as `sh -c` is: the commands print on its own standard streams and its exit status is the
// script's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "shell/exec.hpp"

namespace {

using nlohmann::ordered_json;

// Runs one line and turns its outcome into one object. Every key is set first, so each answer has
// the same keys in the same order; the outcome then overwrites its own, and a plan, a denial or a
// request for approval leaves output empty.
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
      // Built as an array so that a plan with no variables prints [] and not null; each variable
      // becomes a pair such as ["A","1"].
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
  // Read only after the run, which may change both; the 0 and false above just hold the keys'
  // places.
  j["status"] = sh.status();
  j["exited"] = sh.exited();
  return j;
}

// Output a script may print into one answer; past it the rest is read and dropped, so the script
// is never held up, and the answer says so.
constexpr std::size_t kMaxAnswerOutput = std::size_t{16} << 20;

// TEXT run as `sh -c` runs it, with both standard streams gathered into the answer as they were
// written: a script that prints an error between two lines shows it there, as on a terminal.
ordered_json script_answer(balgin_shell::Shell& sh, const std::string& text) {
  ordered_json j;
  j["output"] = "";
  j["status"] = 0;
  j["exited"] = false;
  j["plan"] = nullptr;
  j["denied"] = nullptr;
  j["needs_approval"] = nullptr;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    j["output"] = std::string("balgin-shell: cannot make a pipe: ") + std::strerror(errno) + "\n";
    j["status"] = 126;
    return j;
  }
  std::string output;
  bool cut = false;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(ends[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::size_t room = kMaxAnswerOutput - std::min(output.size(), kMaxAnswerOutput);
      if (static_cast<std::size_t>(n) > room) cut = true;
      output.append(buf, std::min(static_cast<std::size_t>(n), room));
    }
  });
  auto r = sh.run_script(text, {0, ends[1], ends[1]}, false);
  // The reader ends once every program the script started has let go of the pipe too.
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  if (cut) output += "\nbalgin-shell: the output was cut at 16 MiB\n";
  if (!r) output += r.error().display() + "\n";
  j["output"] = std::move(output);
  j["status"] = r ? *r : sh.status();
  j["exited"] = sh.exited();
  return j;
}

int usage() {
  std::cerr << "usage: balgin-shell [--sh] [--assistant] [--policy FILE] [-c TEXT [NAME [ARG...]]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool assistant = false;
  bool json = true;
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
    } else if (a == "--sh") {
      json = false;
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
    // As sh -c: the text runs where it was started, not at home.
    if (char* here = ::getcwd(nullptr, 0)) {
      sh.set_cwd(here);
      std::free(here);
    }
    if (assistant) {
      // The assistant's answers are the gate's: a denial or an approval to ask for.
      print(answer(sh, *line, assistant));
      return 0;
    }
    sh.set_arguments(arg0 ? *arg0 : std::string(argv[0]), std::move(args));
    print(script_answer(sh, *line));
    return 0;
  }
  std::string l;
  while (std::getline(std::cin, l)) print(answer(sh, l, assistant));
  return 0;
}
