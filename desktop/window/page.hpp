#pragma once

// The page as both transports serve it: the files embedded in the executable (a compressed
// GResource made from ui/ at build time), or a folder on disk while the page is being developed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <glib.h>

namespace balgin_desktop {

// The window's content security policy; the development host sends the same one.
inline constexpr const char* content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct PageFile {
  GBytes* bytes = nullptr;  // owned
  std::string content_type;

  PageFile() = default;
  PageFile(GBytes* b, std::string type) : bytes(b), content_type(std::move(type)) {}
  PageFile(PageFile&& other) noexcept
      : bytes(std::exchange(other.bytes, nullptr)), content_type(std::move(other.content_type)) {}
  PageFile& operator=(PageFile&&) = delete;
  ~PageFile() {
    if (bytes) g_bytes_unref(bytes);
  }
};

// The file at a page path as it appears in a URL ("/", "/index.html", "/chrome.js"; still
// percent-encoded). The root means index.html. A path that could leave the page's folder (a
// ".." or "." segment, an encoded slash or backslash) finds nothing, as does a missing file.
// With an empty folder the embedded page is used.
std::optional<PageFile> page_file(std::string_view url_path, const std::filesystem::path& folder);

// The media type sent for a page file, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace balgin_desktop
