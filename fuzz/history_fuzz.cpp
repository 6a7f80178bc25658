// The kept history under any file it may find: a reader of what is there and a writer of the
// next lines.
//
// Input: the limit (a byte), the file's text, a NUL, a line to add, a NUL, another line.
// Properties: reading gives the file's non-empty lines in order, nothing else; adding a line
// keeps it exactly when it is worth keeping after the newest line, and then it reads back as
// the newest line, whole, with only the newest `limit` lines kept before it; a line not kept
// leaves the file as it was; the file stays the user's alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/history.hpp"
#include "fuzz/check.hpp"

namespace {

namespace fs = std::filesystem;
using balgin_fuzz::check;

const fs::path& folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "balgin-history-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make the fixture folder");
    static fs::path cleanup = pattern;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(cleanup, ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void add_and_check(const balgin_desktop::HistoryFile& h, const fs::path& path,
                   std::vector<std::string>& kept, std::size_t limit, std::string_view line) {
  const std::string previous = kept.empty() ? std::string() : kept.back();
  const bool worth = balgin_desktop::worth_keeping(line, previous);
  check(!worth || (!line.empty() && line.find_first_of("\r\n") == std::string_view::npos),
        "a line worth keeping that cannot be read back as one line");
  const auto added = h.add(line);
  check(added.has_value(), "adding to a writable history failed");
  if (worth) {
    kept.emplace_back(line);
    if (kept.size() > limit)
      kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
    struct stat st {};
    check(::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600,
          "the history file is not the user's alone");
  }
  const auto got = h.load();
  check(got == kept, worth ? "a kept line does not read back as the newest"
                           : "a line not kept changed the history");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t limit = data[0] < 0x80 ? 1u + data[0] % 16u : balgin_desktop::kHistoryLimit;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view parts[3];
  for (auto& part : parts) {
    const std::size_t nul = rest.find('\0');
    part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  }

  const fs::path path = folder() / "history";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
  }
  const balgin_desktop::HistoryFile h(path, limit);
  std::vector<std::string> kept = lines_of(parts[0]);
  check(h.load() == kept, "reading gives other lines than the file's");

  add_and_check(h, path, kept, limit, parts[1]);
  add_and_check(h, path, kept, limit, parts[2]);
  return 0;
}
