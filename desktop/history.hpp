#pragma once

// The lines a user submitted, kept across runs: one file per mode in the user's state directory,
// newest last, written whole through a rename so that a crash never leaves half a file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace balgin_desktop {

enum class HistoryMode { Shell, Assistant };

// "shell" or "assistant"; nothing for any other text.
std::optional<HistoryMode> history_mode(std::string_view name);

// $XDG_STATE_HOME/balgin (when set to an absolute path), else ~/.local/state/balgin.
std::expected<std::filesystem::path, std::string> history_dir();

// The file of one mode inside dir: shell lines in "history", assistant requests in their own.
std::filesystem::path history_path(const std::filesystem::path& dir, HistoryMode mode);

// Whether a submitted line goes into the history after `previous`, the newest line kept: not a
// line that starts with a blank (the usual way to keep a secret out of it), not a repeat of the
// line before it, not one that could not be read back as one line, and not one longer than
// kMaxHistoryLine (a paste, not a command to recall).
bool worth_keeping(std::string_view line, std::string_view previous);

inline constexpr std::size_t kHistoryLimit = 10000;
inline constexpr std::size_t kMaxHistoryLine = 64 * 1024;
// A history file larger than this was not written by add(); it is neither read nor replaced.
inline constexpr std::size_t kMaxHistoryFile = std::size_t{64} << 20;

class HistoryFile {
 public:
  explicit HistoryFile(std::filesystem::path path, std::size_t limit = kHistoryLimit)
      : path_(std::move(path)), limit_(limit) {}

  // The kept lines, oldest first; none when the file is missing or is not a readable regular
  // file of at most kMaxHistoryFile bytes. Never blocks on what is at the path.
  std::vector<std::string> load() const;

  // Adds a line if it is worth keeping, keeping only the newest `limit` lines, and fewer when
  // they would pass kMaxHistoryFile bytes. The file and its directory are the user's alone (0600
  // and 0700). A file that is there but cannot be read is left alone and reported, never
  // replaced by the one new line; a link is written through. Adds from several processes at
  // once each keep their line (they take turns under a lock on its folder).
  std::expected<void, std::string> add(std::string_view line) const;

 private:
  std::filesystem::path path_;
  std::size_t limit_;
};

}  // namespace balgin_desktop
