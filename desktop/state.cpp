#include "desktop/state.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "sys/text.hpp"

namespace balgin_desktop {

namespace fs = std::filesystem;

namespace {

// Creates a new file beside target that no one else uses; its mode follows the creation mask
// like any new file's.
std::expected<std::pair<balgin_sys::Fd, fs::path>, int> make_temp_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = target;
    temp.replace_filename("." + target.filename().string() + "." + std::to_string(getpid()) + "." +
                          std::to_string(counter.fetch_add(1)) + ".tmp");
    balgin_sys::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return std::pair{std::move(fd), std::move(temp)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (true) {
    const int err = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

std::expected<fs::path, std::string> config_dir() {
  // A relative value is not a location at all; the convention is to ignore it.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    return fs::path(xdg) / app_id;
  const std::string home = home_dir();
  if (home.empty())
    return std::unexpected(
        std::string("cannot find the configuration directory: no home directory"));
  return fs::path(home) / ".config" / app_id;
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t max_size) {
  // Non-blocking, so a FIFO put there cannot hold up start-up; a device or a directory is not a
  // file of ours at all, and a size check keeps a huge file from being read whole.
  balgin_sys::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > max_size)
    return std::nullopt;
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // The file may have grown since it was measured.
    if (text.size() + static_cast<std::size_t>(n) > max_size) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

balgin_core::Policy load_policy(const fs::path& path) {
  auto read = read_small_file(path, kMaxPolicyFile);
  if (!read) return balgin_core::Policy::default_policy();
  const std::string& text = *read;
  if (!balgin_sys::valid_utf8(text)) return balgin_core::Policy::default_policy();
  auto policy = balgin_core::Policy::from_json(text);
  if (!policy) return balgin_core::Policy::default_policy();
  return std::move(*policy);
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text,
                                              std::optional<unsigned> mode) {
  auto temp = make_temp_beside(path);
  if (!temp) return std::unexpected(balgin_sys::errno_phrase(temp.error()));
  auto& [fd, temp_path] = *temp;
  int err = 0;
  // The mode is set before anything is written, so a private file is never readable by others.
  struct stat old {};
  if (mode) {
    if (::fchmod(fd.get(), *mode) != 0) err = errno;
  } else if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // A file that keeps its own permissions keeps them when it is replaced.
    (void)::fchmod(fd.get(), old.st_mode & 07777);
  }
  if (err == 0) {
    if (auto written = balgin_sys::write_all(fd.get(), text); !written) err = written.error();
  }
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0 && ::close(fd.release()) != 0) err = errno;
  if (err == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp_path.c_str());
    return std::unexpected(balgin_sys::errno_phrase(err));
  }
  return {};
}

std::expected<void, std::string> store_policy(const fs::path& path,
                                              const balgin_core::Policy& policy) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(balgin_sys::errno_phrase(ec.value()));
  }
  return replace_file(path, policy.to_json());
}

}  // namespace balgin_desktop
