// Tab completion under any line and cursor, over a folder of awkward names.
//
// Input: the cursor (a byte), a file name to add for this run, a NUL, then the line.
// Properties: the candidates replace a range that ends at the cursor; they come sorted and
// distinct, one listing name each; every candidate, read back by the shell's parser, is exactly
// one word, and that word names what the candidate offers: an existing path (a folder when the
// candidate ends in "/", whose name is the listing's) or a command (a built-in, or a program on
// PATH); and it extends the word typed, where that holds no quoting.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/check.hpp"
#include "shell/complete.hpp"
#include "shell/exec.hpp"
#include "shell/quote.hpp"
#include "shell/syntax.hpp"

namespace {

namespace fs = std::filesystem;
using balgin_fuzz::check;

// Names a shell would have to quote, or that look like syntax, or that are not UTF-8.
constexpr std::string_view kNames[] = {
    "plain",   "a b",    "it's",    "$HOME",    "*star",  "semi;colon", "new\nline",
    "back\\s", "tab\tx", "\u00FCn", "\xFF\xFE", "-dash",  "quote\"d",   "`tick`",
    "~tilde",  "#hash",  "&amp",    "=eq",      "pipe|x", "(paren)",    "{brace}",
    "!bang",   "lt<gt>", ".hidden", "a\u00A0b", "x=1",    "\u200Bzw"};

struct Fixture {
  fs::path root;
  balgin_shell::CompletionContext context;
};

void touch(const fs::path& p, bool executable = false) {
  std::ofstream(p).put('x');
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

const Fixture& fixture() {
  static const Fixture f = [] {
    std::string pattern = (fs::temp_directory_path() / "balgin-complete-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make the fixture folder");
    Fixture out;
    out.root = pattern;
    for (std::string_view n : kNames) touch(out.root / n);
    for (std::string_view d : {"dir", "dir with space", "dir'q", "d\xC3\xA9"}) {
      fs::create_directories(out.root / d / "sub dir");
      touch(out.root / d / "inner");
      touch(out.root / d / "in ner");
      touch(out.root / d / "it's");
    }
    fs::create_directories(out.root / "bin");
    for (std::string_view p : {"prog", "pro g", "pr'og", "ech"}) touch(out.root / "bin" / p, true);
    touch(out.root / "bin" / "notexec");
    touch(out.root / "run me", true);
    fs::create_directories(out.root / "home" / "h dir");
    touch(out.root / "home" / "hfile");
    out.context = {out.root.string(), (out.root / "home").string(),
                   (out.root / "bin").string() + ":/nonexistent"};
    static fs::path cleanup = out.root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(cleanup, ec);
    });
    return out;
  }();
  return f;
}

// Whether a name could be made as one entry of the fixture folder.
bool makeable(std::string_view name) {
  return !name.empty() && name.size() < 200 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

bool is_executable_in(const fs::path& dir, const std::string& name) {
  struct stat st {};
  const fs::path p = dir / name;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The one word the shell reads from text, or nothing: parsed as the line's one argument, then
// expanded by the shell itself (from the fixture's folder, with its home), so that quoting,
// `~` and patterns all count.
std::optional<std::string> one_word(const std::string& text, const Fixture& fx) {
  auto parsed = balgin_shell::parse_program("echo " + text);
  if (!parsed || !*parsed) return std::nullopt;
  const balgin_shell::Node* n = parsed->get();
  using K = balgin_shell::Node::Kind;
  while ((n->kind == K::List || n->kind == K::AndOr || n->kind == K::Pipeline) &&
         n->kids.size() == 1 && !n->bang && (n->async.empty() || !n->async[0]))
    n = n->kids[0].get();
  if (n->kind != K::Simple || !n->assigns.empty() || !n->redirs.empty() || n->words.size() != 2)
    return std::nullopt;
  static auto shell = balgin_shell::Shell::with_policy(balgin_core::Policy::default_policy());
  shell.set_cwd(fx.root.string());
  // The shell's own commands only: no program to start for every candidate.
  balgin_shell::StringSink sink;
  const std::string line = "HOME=" + balgin_shell::quote_word(fx.context.home.value_or("")) +
                           "; set -- " + n->words[1] +
                           "; export BALGIN_WORD=\"$1\" BALGIN_COUNT=$#";
  auto ran = shell.run_or_plan(line, false, sink);
  if (!ran || !sink.data.empty() || shell.env_get("BALGIN_COUNT") != "1") return std::nullopt;
  return shell.env_get("BALGIN_WORD");
}

// Byte offset of code point n, as the line is counted: a byte that is not UTF-8 counts alone.
std::size_t byte_of(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    std::size_t len = 1;
    while (len <= 4 && i + len <= s.size() && !balgin_fuzz::valid_utf8(s.substr(i, len))) ++len;
    i += len <= 4 && i + len <= s.size() ? len : 1;
    --n;
  }
  return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Fixture& fx = fixture();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view name =
      nul == std::string_view::npos ? std::string_view{} : rest.substr(0, nul);
  const std::string_view line = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

  // A name of this run's own, gone again after it.
  fs::path added;
  std::error_code ec;
  if (makeable(name) && !fs::exists(fs::symlink_status(fx.root / name, ec))) {
    added = fx.root / name;
    touch(added, data[0] & 1);
  }

  const auto out = balgin_shell::complete(line, data[0], fx.context);

  check(out.start <= out.end, "the range starts after it ends");
  check(out.candidates.size() == out.names.size(), "a candidate without its listing name");
  // Listed in the order of the names a listing shows (quoting would move a name with a blank),
  // each candidate once.
  for (std::size_t i = 1; i < out.names.size(); ++i) {
    const auto before = std::tie(out.names[i - 1], out.candidates[i - 1]);
    check(before < std::tie(out.names[i], out.candidates[i]), "candidates not sorted by name");
  }
  std::vector<std::string> distinct = out.candidates;
  std::sort(distinct.begin(), distinct.end());
  check(std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end(),
        "a candidate offered twice");
  const std::size_t from = byte_of(line, out.start);
  const std::size_t to = byte_of(line, out.end);
  check(to == byte_of(line, data[0]), "the range does not end at the cursor");
  const std::string_view typed = line.substr(from, to - from);
  const bool plain_typed = typed.find_first_of("'\"\\~") == std::string_view::npos;

  for (std::size_t i = 0; i < out.candidates.size(); ++i) {
    const std::string& c = out.candidates[i];
    const std::string& listed = out.names[i];
    if (c == "~/" && listed == "~/") continue;  // HOME itself, offered for "~"
    const auto word = one_word(c, fx);
    check(word.has_value(), "a candidate does not read back as one word");
    if (plain_typed) check(word->starts_with(typed), "a candidate does not extend the word typed");

    const bool folder = c.ends_with('/');
    std::string path = *word;
    if (path.starts_with("~/")) path = (fs::path(*fx.context.home) / path.substr(2)).string();
    const fs::path full = path.starts_with('/') ? fs::path(path) : fx.root / path;
    std::string base = path;
    if (folder) base.pop_back();
    base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);

    const bool command =
        std::ranges::find(balgin_shell::builtin_names(), *word) != balgin_shell::builtin_names().end() ||
        (word->find('/') == std::string::npos && is_executable_in(fx.root / "bin", *word));
    if (command && listed == *word) continue;
    // Outside the fixture the file system lives (a process's folder in /proc goes as it ends):
    // what is listed there may be gone by the time it is looked at.
    if (path.starts_with('/') || path.find("..") != std::string::npos) continue;
    struct stat st {};
    check(::stat(full.c_str(), &st) == 0, "a candidate names nothing that exists");
    check(folder == S_ISDIR(st.st_mode),
          "a candidate ends in / but is no folder, or the other way");
    check(listed == base + (folder ? "/" : ""), "a listing name is not the candidate's own");
  }

  if (!added.empty()) fs::remove(added, ec);
  return 0;
}
