#pragma once

// The user's settings for the window: settings.json beside policy.json in the configuration
// directory. The page edits them through get_settings and set_settings; a person may edit the
// file by hand, so a file that does not read as settings is reported in one message and the
// defaults are used in its place, whole, never field by field.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/json.hpp"

namespace balgin_desktop {

inline constexpr std::size_t kDefaultScrollback = 10000;
inline constexpr std::size_t kMaxScrollback = 100000;
inline constexpr int kMinFontSize = 8;
inline constexpr int kMaxFontSize = 32;
// Far more than any settings anybody writes: a larger file is not one.
inline constexpr std::size_t kMaxSettingsFile = 64 * 1024;

struct Settings {
  std::string font_family = "JetBrains Mono";
  int font_size = 13;
  std::string theme = "cobalt";
  std::size_t scrollback_lines = kDefaultScrollback;
  std::string cursor_shape = "block";  // "block", "bar" or "underline"
  bool cursor_blink = true;
  bool copy_on_select = false;
  std::string bell = "visual";  // "visual" or "none"

  bool operator==(const Settings&) const = default;
};

// Every key with its value, in the order above.
Json settings_json(const Settings& settings);

// Settings from a JSON value: an object whose keys are all known and whose values have their
// types and ranges; a missing key keeps its default. The error names the first key at fault.
std::expected<Settings, std::string> settings_from_json(const Json& value);

// The file of the settings in the configuration directory dir.
std::filesystem::path settings_path(const std::filesystem::path& dir);

struct LoadedSettings {
  Settings settings;
  // Why the file was not used, naming it; none when it was read or is not there at all.
  std::optional<std::string> problem;
  // Whether there is a file at all (read or not).
  bool found = false;
};

// Never blocks on what is at path and never touches it.
LoadedSettings load_settings(const std::filesystem::path& path);

// Writes the settings through a file renamed over the old one, creating missing directories.
std::expected<void, std::string> store_settings(const std::filesystem::path& path,
                                                const Settings& settings);

}  // namespace balgin_desktop
