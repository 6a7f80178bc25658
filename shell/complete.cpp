#include "shell/complete.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "shell/exec.hpp"
#include "shell/parse.hpp"
#include "shell/quote.hpp"
#include "sys/text.hpp"

namespace balgin_shell {

namespace {

namespace fs = std::filesystem;

// Byte offset of the code point `n` of s (s.size() past the end).
std::size_t byte_of(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size() && n > 0; --n) i += balgin_sys::decode_utf8(s, i).size;
  return i;
}

std::size_t points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += balgin_sys::decode_utf8(s, i).size;
  return n;
}

// The word being typed as the shell will read it: quotes and escapes removed, a quote still
// open taken as closed at the cursor.
std::string unquote(std::string_view w) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char c = w[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else if (c == '\\' && i + 1 < w.size() &&
               std::string_view("\"$\\`").find(w[i + 1]) != std::string_view::npos)
        out += w[++i];
      else
        out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      if (i + 1 < w.size()) out += w[++i];
    } else {
      out += c;
    }
  }
  return out;
}

struct WordBeforeCursor {
  std::size_t start;  // byte offset
  bool command;       // in command position
};

// Finds where the word under the cursor starts and whether it names a command, by reading the
// line as the lexer does: blanks and operators outside quotes end words; after |, ;, & (and at
// the start) a command comes, assignments before it keep that position, and the word after a
// redirection is a file.
WordBeforeCursor word_before(std::string_view line) {
  std::size_t start = std::string_view::npos;
  bool command = true;
  bool redirect_target = false;
  char quote = 0;
  auto finish = [&](std::size_t end) {
    const std::string word = unquote(line.substr(start, end - start));
    if (redirect_target)
      redirect_target = false;
    else if (command && !is_assignment(word))
      command = false;
    start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else if (c == '\\' && quote == '"')
        ++i;
      ++i;
      continue;
    }
    const balgin_sys::Utf8Char ch = balgin_sys::decode_utf8(line, i);
    const bool blank = ch.valid && is_space(ch.code);
    if (blank || is_operator(c)) {
      if (start != std::string_view::npos) finish(i);
      if (c == '<' || c == '>') {
        redirect_target = true;
      } else if (!blank) {
        command = true;
        redirect_target = false;
      }
      i += ch.size;
      continue;
    }
    if (start == std::string_view::npos) start = i;
    if (c == '\'' || c == '"')
      quote = c;
    else if (c == '\\' && i + 1 < line.size())
      i += balgin_sys::decode_utf8(line, i + 1).size;
    i += ch.size;
  }
  if (start == std::string_view::npos) return {line.size(), command && !redirect_target};
  return {start, command && !redirect_target};
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Entries of dir whose names start with prefix; a dot file only when the prefix asks for one.
std::vector<std::string> entries(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (name.starts_with('.') && !prefix.starts_with('.')) continue;
    out.push_back(name);
  }
  return out;
}

// A control character (C0, DEL or C1) anywhere in text.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// The text a candidate puts on the line. A name holding control characters (as an unpacked
// archive may hold) goes in the $'...' form with each of them escaped, never raw: raw, they would
// reach the terminal as escape sequences when the line is drawn.
std::string written(std::string_view name) {
  return has_control(name) ? show_word(name) : quote_word(name);
}

struct Found {
  std::string candidate;
  std::string name;
  // By the name a listing shows, so that quoting (a name with a blank) does not move a name to
  // the top of the list.
  bool operator<(const Found& o) const {
    return name != o.name ? name < o.name : candidate < o.candidate;
  }
};

std::set<Found> commands(std::string_view prefix, const CompletionContext& context) {
  std::set<Found> found;
  // The shell's built-in commands, offered in command position like programs.
  for (std::string_view b : builtin_names())
    if (b.starts_with(prefix)) found.insert({written(b), std::string(b)});
  if (!context.path) return found;
  for (std::string_view path = *context.path;;) {
    const auto colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    // An empty entry means the current directory, as in any shell.
    const fs::path dir = entry.empty()                   ? fs::path(context.cwd)
                         : fs::path(entry).is_absolute() ? fs::path(entry)
                                                         : fs::path(context.cwd) / entry;
    for (const auto& name : entries(dir, prefix))
      if (is_executable_file(dir / name)) found.insert({written(name), name});
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return found;
}

std::set<Found> paths(const std::string& word, bool executables_only,
                      const CompletionContext& context) {
  std::set<Found> found;
  // "~" and "~/..." stand for HOME and stay written that way.
  std::string shown;  // kept before the quoted part, unquoted
  std::string rest = word;
  fs::path base = context.cwd;
  if ((word == "~" || word.starts_with("~/")) && context.home && !context.home->empty()) {
    shown = "~/";
    rest = word.size() > 2 ? word.substr(2) : "";
    base = *context.home;
  }
  const auto slash = rest.rfind('/');
  const std::string dir_part = slash == std::string::npos ? "" : rest.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? rest : rest.substr(slash + 1);
  fs::path dir = dir_part.empty()            ? base
                 : dir_part.starts_with('/') ? fs::path(dir_part)
                                             : base / dir_part;
  for (const auto& name : entries(dir, prefix)) {
    const bool directory = is_dir(dir / name);
    if (!directory && executables_only && !is_executable_file(dir / name)) continue;
    std::string candidate = shown + written(dir_part + name);
    if (directory) candidate += '/';
    found.insert({std::move(candidate), directory ? name + "/" : name});
  }
  return found;
}

}  // namespace

Completion complete(std::string_view line, std::size_t cursor, const CompletionContext& context) {
  const std::string_view before = line.substr(0, byte_of(line, cursor));
  const WordBeforeCursor at = word_before(before);
  const std::string word = unquote(before.substr(at.start));
  Completion out;
  out.start = points(before.substr(0, at.start));
  out.end = points(before);
  // No name holds a NUL, and the system would read a path only up to one: another folder.
  if (word.find('\0') != std::string::npos) return out;
  if (word == "~" && context.home) {
    out.candidates = {"~/"};
    out.names = {"~/"};
    return out;
  }
  const bool command = at.command && word.find('/') == std::string::npos;
  const std::set<Found> found =
      command ? commands(word, context) : paths(word, at.command, context);
  for (const auto& f : found) {
    out.candidates.push_back(f.candidate);
    out.names.push_back(f.name);
  }
  return out;
}

}  // namespace balgin_shell
