/*
 * Converts the settings to and from JSON and keeps them in a file. Loading checks what is at the
 * path, reads it, parses it and hands the value to settings_from_json; a failure at any of these
 * steps gives the defaults with a message, except that an absent file gives them silently. Storing
 * goes the other way, through settings_json and a replaced file. The two conversions must agree on
 * key names, since an unknown key makes the whole object refused.
 */
#include "desktop/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "desktop/state.hpp"
#include "sys/text.hpp"

namespace balgin_desktop {

namespace fs = std::filesystem;

namespace {

// A font family goes into the page's style as one quoted name: nothing that could end the
// quotes or the declaration, and no control characters.
bool plain_family(std::string_view name) {
  // The length is counted in bytes: 40 characters of three bytes each make 120 and are refused.
  if (name.empty() || name.size() > 100 || !balgin_sys::valid_utf8(name)) return false;
  // The bytes are taken as unsigned because a signed char would make those of non-ASCII letters
  // negative, hence below 0x20, and refuse the name.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '"' || c == '\'' || c == '\\' || c == ';' || c == '{' || c == '}' || c == '<' ||
        c == '>')
      return false;
  }
  return true;
}

// A theme is named by the page's own list; here it only has to look like one of its names.
bool plain_theme(std::string_view name) {
  // The page's list is not consulted, so a well-formed name that no theme bears passes; capitals,
  // spaces and underscores do not.
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::expected<long long, std::string> whole(const Json& v, std::string_view key, long long min,
                                            long long max) {
  const std::string what = "\"" + std::string(key) + "\" must be an integer from " +
                           std::to_string(min) + " to " + std::to_string(max);
  // A number written 13.0 is held as floating point and refused, as is the string "13".
  if (!v.is_number_integer()) return std::unexpected(what);
  if (v.is_number_unsigned()) {
    if (v.get<unsigned long long>() > static_cast<unsigned long long>(max))
      return std::unexpected(what);
    return static_cast<long long>(v.get<unsigned long long>());
  }
  const long long n = v.get<long long>();
  if (n < min || n > max) return std::unexpected(what);
  return n;
}

std::string must(std::string_view key, std::string_view what) {
  return "\"" + std::string(key) + "\" must be " + std::string(what);
}

}  // namespace

// A setting added here needs a branch in settings_from_json too, or the file written next would be
// refused on loading as having an unknown setting.
Json settings_json(const Settings& s) {
  return Json{{"font_family", s.font_family},
              {"font_size", s.font_size},
              {"theme", s.theme},
              {"scrollback_lines", s.scrollback_lines},
              {"cursor_shape", s.cursor_shape},
              {"cursor_blink", s.cursor_blink},
              {"copy_on_select", s.copy_on_select},
              {"bell", s.bell}};
}

std::expected<Settings, std::string> settings_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the settings must be a JSON object"));
  // Starts from the defaults, not from the settings in use: {"font_size": 15} gives size 15 and
  // resets everything else.
  Settings s;
  for (const auto& [key, v] : value.items()) {
    if (key == "font_family") {
      // The type is tested first because get_ref throws when the value is not a string.
      if (!v.is_string() || !plain_family(v.get_ref<const std::string&>()))
        return std::unexpected(must(key, "a font name of 1 to 100 characters without quotes"));
      s.font_family = v.get<std::string>();
    } else if (key == "font_size") {
      auto n = whole(v, key, kMinFontSize, kMaxFontSize);
      if (!n) return std::unexpected(n.error());
      s.font_size = static_cast<int>(*n);
    } else if (key == "theme") {
      if (!v.is_string() || !plain_theme(v.get_ref<const std::string&>()))
        return std::unexpected(must(key, "a theme name"));
      s.theme = v.get<std::string>();
    } else if (key == "scrollback_lines") {
      auto n = whole(v, key, 0, static_cast<long long>(kMaxScrollback));
      if (!n) return std::unexpected(n.error());
      // The cast cannot turn a negative number into a huge count, as whole has already refused
      // anything below 0.
      s.scrollback_lines = static_cast<std::size_t>(*n);
    } else if (key == "cursor_shape") {
      if (!v.is_string() || (v != "block" && v != "bar" && v != "underline"))
        return std::unexpected(must(key, "\"block\", \"bar\" or \"underline\""));
      s.cursor_shape = v.get<std::string>();
    } else if (key == "cursor_blink" || key == "copy_on_select") {
      // Only JSON booleans pass, not 0 or 1. The conditional below yields the field itself, so one
      // assignment serves both keys.
      if (!v.is_boolean()) return std::unexpected(must(key, "true or false"));
      (key == "cursor_blink" ? s.cursor_blink : s.copy_on_select) = v.get<bool>();
    } else if (key == "bell") {
      if (!v.is_string() || (v != "visual" && v != "none"))
        return std::unexpected(must(key, "\"visual\" or \"none\""));
      s.bell = v.get<std::string>();
    } else {
      return std::unexpected("unknown setting \"" + key + "\"");
    }
  }
  return s;
}

fs::path settings_path(const fs::path& dir) {
  return dir / "settings.json";
}

LoadedSettings load_settings(const fs::path& path) {
  // Builds fresh defaults, so nothing half read gets out, and reports the file as found; the case
  // of no file has to return before this is used.
  const auto problem = [&](std::string why) {
    return LoadedSettings{Settings{}, path.string() + ": " + why + " — using the defaults", true};
  };
  struct stat st {};
  // Looks before opening, since opening a named pipe to read could wait for a writer. ENOTDIR
  // means that something along the path is not a directory, so there can be no file there either.
  if (::stat(path.c_str(), &st) != 0) {
    // No file is the usual case: the defaults, without a word.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return problem(balgin_sys::errno_phrase(errno));
  }
  if (!S_ISREG(st.st_mode)) return problem("not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFile)
    return problem("larger than 64 KiB");
  // The file may change after stat, so the limit is passed again and a failed read is still
  // handled.
  auto text = read_small_file(path, kMaxSettingsFile);
  if (!text) return problem("cannot be read");
  if (!balgin_sys::valid_utf8(*text)) return problem("not UTF-8 text");
  // With exceptions turned off, bad text comes back as a discarded value; an empty file ends up
  // there too.
  const Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return problem("not valid JSON");
  auto settings = settings_from_json(value);
  if (!settings) return problem(settings.error());
  return {std::move(*settings), std::nullopt, true};
}

std::expected<void, std::string> store_settings(const fs::path& path, const Settings& settings) {
  // A bare file name has an empty parent, which create_directories would report as an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(balgin_sys::errno_phrase(ec.value()));
  }
  // The values are written as given, without the checks of settings_from_json. Strings have to be
  // UTF-8, because dump throws on others.
  return replace_file(path, settings_json(settings).dump(2) + "\n");
}

}  // namespace balgin_desktop
