#include "desktop/history.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "desktop/state.hpp"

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

bool worth_keeping(std::string_view line, std::string_view previous) {
  if (line.empty() || line == previous) return false;
  if (line.front() == ' ' || line.front() == '\t') return false;
  return line.find_first_of("\r\n") == std::string_view::npos;
}

std::vector<std::string> HistoryFile::load() const {
  std::vector<std::string> lines;
  std::ifstream in(path_, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::expected<void, std::string> HistoryFile::add(std::string_view line) const {
  // Read again each time: another window of the application may have added lines meanwhile.
  std::vector<std::string> lines = load();
  if (!worth_keeping(line, lines.empty() ? std::string_view{} : std::string_view(lines.back())))
    return {};
  lines.emplace_back(line);
  const std::size_t first = lines.size() > limit_ ? lines.size() - limit_ : 0;
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) {
    text += lines[i];
    text += '\n';
  }
  const fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(describe(errno));
  }
  return replace_file(path_, text, 0600);
}

}  // namespace balgin_desktop
