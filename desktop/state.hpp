#pragma once

// The host's three state objects. Each field sits behind its own mutex. Where two are held at
// once the order is ShellState::mutex, then InteractiveState::pending_mutex; the emulator mutex
// is never held together with another of them.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control-plane/policy.hpp"
#include "desktop/interactive.hpp"
#include "shell/exec.hpp"
#include "term/emulator.hpp"

namespace balgin_desktop {

// The identifier of the application; it also names the configuration directory.
inline constexpr std::string_view app_id = "dev.balgin.Balgin";

// The window's one terminal emulator, shared with the reader thread of an interactive program.
struct TermState {
  TermState() : emulator(std::make_shared<SharedEmulator>(80, 24)) {}
  std::shared_ptr<SharedEmulator> emulator;
};

struct ShellState {
  ShellState(std::filesystem::path path, balgin_core::Policy policy)
      : policy_path(std::move(path)), shell(balgin_shell::Shell::with_policy(std::move(policy))) {}

  const std::filesystem::path policy_path;
  std::mutex mutex;  // guards shell
  balgin_shell::Shell shell;
};

// A program planned for a pseudo-terminal, waiting for shell_spawn.
struct InteractiveSpec {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // the shell's, then the command's own
  std::filesystem::path cwd;
};

struct InteractiveState {
  std::mutex session_mutex;
  std::optional<Session> session;
  std::mutex pending_mutex;
  std::optional<InteractiveSpec> pending;
};

// $XDG_CONFIG_HOME (when set to an absolute path), else ~/.config, joined with app_id.
std::expected<std::filesystem::path, std::string> config_dir();

// The user's home directory: $HOME, else the password database's; empty when there is none.
std::string home_dir();

// Writes text to path through a new file renamed over the old one, so that a reader finds the
// old file or the new one, never a part of either. mode: the new file's permissions, set before
// anything is written; by default those of the file it replaces.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view text,
                                              std::optional<unsigned> mode = std::nullopt);

// A policy file larger than this is not one anybody wrote by hand or through set_policy.
inline constexpr std::size_t kMaxPolicyFile = std::size_t{1} << 20;

// The whole of a regular file of at most max_size bytes; nothing for anything else (missing,
// unreadable, a directory, a FIFO, a device, too large). Never blocks on what is at path.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_size);

// The policy stored at path; the default policy when the file is not a readable regular file of
// at most kMaxPolicyFile bytes, not UTF-8 or not a policy. The file is never touched.
balgin_core::Policy load_policy(const std::filesystem::path& path);

// Writes the policy's text to path through a temporary file in the same directory renamed over
// it, creating missing directories first, so a crash or a full disk leaves either the old file
// or the new one. The error is the system's description of what failed.
std::expected<void, std::string> store_policy(const std::filesystem::path& path,
                                              const balgin_core::Policy& policy);

}  // namespace balgin_desktop
