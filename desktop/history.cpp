/*
 * Keeps submitted lines in a plain text file per mode, one entry to a line. The location is worked
 * out first, the directory from the environment and the file name from the mode; HistoryFile then
 * needs only that path. It caches nothing, so adding a line means reading the file, checking the
 * line against the newest entry, trimming from the front and writing the whole text back.
 */
#include "desktop/history.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "desktop/state.hpp"
#include "sys/text.hpp"

namespace balgin_desktop {

namespace fs = std::filesystem;

std::optional<HistoryMode> history_mode(std::string_view name) {
  if (name == "shell") return HistoryMode::Shell;
  if (name == "assistant") return HistoryMode::Assistant;
  return std::nullopt;
}

std::expected<fs::path, std::string> history_dir() {
  // A relative value is not a location at all; the convention is to ignore it.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/')
    return fs::path(xdg) / "balgin";
  const std::string home = home_dir();
  if (home.empty())
    return std::unexpected(std::string("cannot find the state directory: no home directory"));
  return fs::path(home) / ".local" / "state" / "balgin";
}

fs::path history_path(const fs::path& dir, HistoryMode mode) {
  return dir / (mode == HistoryMode::Shell ? "history" : "assistant_history");
}

// The empty check must come first, since front() needs at least one character. A line of exactly
// kMaxHistoryLine bytes still passes.
bool worth_keeping(std::string_view line, std::string_view previous) {
  if (line.empty() || line == previous || line.size() > kMaxHistoryLine) return false;
  if (line.front() == ' ' || line.front() == '\t') return false;
  return line.find_first_of("\r\n") == std::string_view::npos;
}

namespace {

// Blank lines vanish and an unfinished last line still counts: "a\n\nb" gives "a" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::vector<std::string> HistoryFile::load() const {
  auto text = read_small_file(path_, kMaxHistoryFile);
  return text ? split_lines(*text) : std::vector<std::string>{};
}

std::expected<void, std::string> HistoryFile::add(std::string_view line) const {
  // Read again each time: another window of the application may have added lines meanwhile.
  auto old = read_small_file(path_, kMaxHistoryFile);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and gives the error
  // instead of being replaced.
  if (!old && fs::symlink_status(path_, ec).type() != fs::file_type::not_found)
    return std::unexpected(std::string("the history file cannot be read"));
  std::vector<std::string> lines = old ? split_lines(*old) : std::vector<std::string>{};
  // A line that is turned down counts as success, and nothing is written.
  if (!worth_keeping(line, lines.empty() ? std::string_view{} : std::string_view(lines.back())))
    return {};
  lines.emplace_back(line);
  // With a limit of 3 and four lines, first is 1 and the oldest is dropped. Comparing before
  // subtracting keeps the unsigned difference from wrapping.
  const std::size_t first = lines.size() > limit_ ? lines.size() - limit_ : 0;
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) {
    text += lines[i];
    text += '\n';
  }
  const fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    // The error is ignored because mkdir below fails if the parent is not there. Only the last
    // directory is made with 0700 here; one that already exists keeps its mode.
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(balgin_sys::errno_phrase(errno));
  }
  return replace_file(path_, text, 0600);
}

}  // namespace balgin_desktop
