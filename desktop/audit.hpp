#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.hpp"

// The assistant's audit trail: one JSON object per line for every command the assistant proposed
// and what became of it. Only assistant traffic belongs here; lines the user typed are never
// passed in.
namespace balgin_desktop {

struct AuditEntry {
  std::string time;         // UTC, e.g. 2026-12-15T22:04:05.123Z; filled in by append when empty
  std::string event;        // "proposal", "approval", "rejection", "denial" or "run"
  std::string request;      // what the user asked the assistant
  std::string command;      // the command text proposed or run
  std::string verdict;      // the policy's verdict on the command, e.g. "allow", "ask", "deny"
  std::string reason;       // why: the policy's reason or the resolver's explanation
  std::string policy_hash;  // audit_policy_hash of the policy text in force
  std::optional<int> exit_status;  // only for "run", once the command has finished

  bool operator==(const AuditEntry&) const = default;
};

inline constexpr std::uintmax_t audit_rotate_bytes = 10u * 1024 * 1024;
// The largest file read_audit reads: well above what rotation leaves, far below what a device or
// a runaway file would make it hold.
inline constexpr std::uintmax_t audit_read_limit = 64u * 1024 * 1024;

class AuditLog {
 public:
  // Opens (creating it and its directory when missing) the log at `path` for appending. The file
  // is made private to the user even when it already existed with a wider mode, since requests
  // and commands may name private files and hosts.
  static std::expected<AuditLog, std::string> open(std::filesystem::path path,
                                                   std::uintmax_t rotate_at = audit_rotate_bytes);

  // $XDG_STATE_HOME/balgin/audit.jsonl, or ~/.local/state/balgin/audit.jsonl when that is unset
  // or not absolute.
  static std::expected<std::filesystem::path, std::string> default_path();

  AuditLog(AuditLog&& other) noexcept;
  AuditLog& operator=(AuditLog&&) = delete;

  // Appends one line; when the line would take the file past the rotation size, the file first
  // moves to `path`.1 (replacing an older one) and a new one is started. Safe to call from
  // several threads.
  std::expected<void, std::string> append(AuditEntry entry);

  const std::filesystem::path& path() const { return path_; }

 private:
  AuditLog(std::filesystem::path path, std::uintmax_t rotate_at, balgin_sys::Fd fd)
      : path_(std::move(path)), rotate_at_(rotate_at), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  std::uintmax_t rotate_at_;
  std::mutex mutex_;
  balgin_sys::Fd fd_;
};

// The hex SHA-256 of the policy text, so that an entry tells which policy decided it.
std::string audit_policy_hash(std::string_view policy_text);

// One entry as its JSON line (no newline), and back. Parsing fails on a line that is not an object
// with the fields above.
std::string audit_line(const AuditEntry& entry);
std::optional<AuditEntry> parse_audit_line(std::string_view line);

struct AuditRead {
  std::vector<AuditEntry> entries;
  std::size_t unreadable = 0;  // lines that were not entries (a torn last line, hand edits)
};

// Every entry in the rotated file and then the current one, oldest first. A missing file reads as
// empty; anything but a regular file of at most audit_read_limit bytes is an error.
std::expected<AuditRead, std::string> read_audit(const std::filesystem::path& path);

// The entries as a table for a terminal, one row each under a header. Control characters in a
// field are shown as escapes (\n, \x1b) and a backslash as \\, so that a logged request can
// neither break the rows nor send sequences to the terminal reading it, and every cell reads back
// one way only.
std::string audit_table(const std::vector<AuditEntry>& entries);

}  // namespace balgin_desktop
