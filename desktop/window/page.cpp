/*
 * Turns a URL path into the bytes and media type of a page file. The path is decoded and checked
 * first, and the resulting relative path then serves for the lookup, in the embedded resource or
 * on disk, and for the media type. A rejected path and a missing file both come back as nothing,
 * so callers cannot tell them apart.
 */
#include "desktop/window/page.hpp"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" GResource* balgin_page_get_resource(void);

namespace balgin_desktop {
namespace {

// Ends in a slash because the relative path is appended to it directly.
constexpr std::string_view resource_root = "/dev/balgin/Balgin/page/";

// The relative path of a page file, or nothing when the URL path is not a plain one.
std::optional<std::string> relative_path(std::string_view url_path) {
  std::string encoded(url_path);
  // The second argument lists characters that may not appear escaped: "%2f" or "%5c" makes the
  // call return null, as does a malformed escape.
  char* raw = g_uri_unescape_string(encoded.c_str(), "/\\");
  if (!raw) return std::nullopt;
  std::string path(raw);
  g_free(raw);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty() || path.back() == '/') path += "index.html";
  // Segments are checked after decoding, so "/a/%2e%2e/b" has become "a/../b" and is refused at
  // its second segment. An empty segment, as in "a//b", is refused too.
  std::string_view rest = path;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<PageFile> page_file(std::string_view url_path, const std::filesystem::path& folder) {
  auto path = relative_path(url_path);
  if (!path) return std::nullopt;
  GBytes* bytes = nullptr;
  if (folder.empty()) {
    // Referencing the resource keeps it linked in and registers it on first use.
    static GResource* const resource = balgin_page_get_resource();
    std::string name = std::string(resource_root) + *path;
    bytes = g_resource_lookup_data(resource, name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  } else {
    // Joining an absolute path would discard folder, so this relies on relative_path having
    // stripped the leading slashes.
    std::string file = (folder / *path).string();
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
      // The GBytes takes over contents, so it must not be freed here.
      bytes = g_bytes_new_take(contents, length);
    }
  }
  if (!bytes) return std::nullopt;
  return PageFile(bytes, content_type_for(*path));
}

}  // namespace balgin_desktop
