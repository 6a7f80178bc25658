#include "desktop/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "sys/fd.hpp"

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

// Every window of the application adds to the same file by reading it and replacing it whole;
// a lock on the folder holding it (the file itself is replaced, so it cannot hold one) makes
// each add see the lines the others added. It is waited for a little only: a lock held for good
// (a stuck or hostile process) costs one line, never the worker.
std::expected<balgin_sys::Fd, std::string> lock_folder_of(const fs::path& path) {
  const fs::path name = path.has_parent_path() ? path.parent_path() : fs::path(".");
  balgin_sys::Fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(name.string() + ": " + balgin_sys::errno_phrase(errno));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(name.string() + ": " + balgin_sys::errno_phrase(errno));
    if (std::chrono::steady_clock::now() > give_up)
      return std::unexpected(std::string("the history is locked by another process"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return fd;
}

}  // namespace

std::vector<std::string> HistoryFile::load() const {
  auto text = read_small_file(path_, kMaxHistoryFile);
  return text ? split_lines(*text) : std::vector<std::string>{};
}

std::expected<void, std::string> HistoryFile::add(std::string_view line) const {
  const fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(balgin_sys::errno_phrase(errno));
  }
  // A history kept elsewhere through a link (a folder of dotfiles, say) is written where the
  // link leads; replacing the link by a file would part the two for good.
  std::error_code ec;
  fs::path target = path_;
  if (fs::symlink_status(path_, ec).type() == fs::file_type::symlink) {
    target = fs::canonical(path_, ec);
    if (ec) return std::unexpected(std::string("the history file is a link to nothing"));
  }
  auto lock = lock_folder_of(path_);
  if (!lock) return std::unexpected(lock.error());
  // Read again each time, under the lock: another window may have added lines meanwhile.
  auto old = read_small_file(target, kMaxHistoryFile);
  if (!old && fs::symlink_status(target, ec).type() != fs::file_type::not_found)
    return std::unexpected(std::string("the history file cannot be read"));
  std::vector<std::string> lines = old ? split_lines(*old) : std::vector<std::string>{};
  if (!worth_keeping(line, lines.empty() ? std::string_view{} : std::string_view(lines.back())))
    return {};
  lines.emplace_back(line);
  // The newest `limit` lines, fewer when they would make a file larger than load() reads.
  std::size_t first = lines.size() > limit_ ? lines.size() - limit_ : 0;
  std::size_t bytes = 0;
  for (std::size_t i = first; i < lines.size(); ++i) bytes += lines[i].size() + 1;
  for (; bytes > kMaxHistoryFile && first < lines.size(); ++first) bytes -= lines[first].size() + 1;
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = first; i < lines.size(); ++i) {
    text += lines[i];
    text += '\n';
  }
  return replace_file(target, text, 0600);
}

}  // namespace balgin_desktop
