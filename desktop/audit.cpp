/*
 * Keeps an append-only log of JSON lines, one object per entry, and reads it back for display. On
 * the writing side, an opened AuditLog takes entries through append, which turns each into a line
 * with audit_line and, under a mutex, moves a full file aside to a ".1" name before writing. On
 * the reading side, read_audit goes through the ".1" file and then the current one, and
 * parse_audit_line must accept what audit_line wrote, so their keys and value types have to change
 * together. audit_table escapes the parsed fields for a terminal and lines them up.
 */
#include "desktop/audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "desktop/json.hpp"
#include "sys/text.hpp"

namespace balgin_desktop {

namespace fs = std::filesystem;

namespace {

// Opens or creates the log for appending, both at start-up and again after a rotation. The error
// text begins with the path.
std::expected<balgin_sys::Fd, std::string> open_private(const fs::path& path) {
  // Non-blocking, so a FIFO put in its place cannot hold up start-up; only a regular file is a
  // log (a FIFO or a device would swallow or block every entry).
  balgin_sys::Fd fd(::open(path.c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                               O_NOCTTY,
                           0600));
  // A FIFO nobody reads refuses a non-blocking writer outright.
  if (!fd && errno == ENXIO) return std::unexpected(path.string() + ": not a regular file");
  if (!fd) return std::unexpected(path.string() + ": " + balgin_sys::errno_text(errno));
  // The descriptor is examined, not the path, so the answer is about the very file that will be
  // written.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(path.string() + ": " + balgin_sys::errno_text(errno));
  // A FIFO that does have a reader opens without error, so the ENXIO test above does not catch it;
  // this one does.
  if (!S_ISREG(st.st_mode)) return std::unexpected(path.string() + ": not a regular file");
  // The mode given to open counts only when the file is created, so a log that already existed
  // with wider permissions is narrowed here.
  if (::fchmod(fd.get(), 0600) != 0)
    return std::unexpected(path.string() + ": " + balgin_sys::errno_text(errno));
  // open returns the lowest free number, so in a process started with its standard streams closed
  // the log could become descriptor 1 and take in ordinary output.
  if (auto lifted = balgin_sys::lift_above_stdio(fd); !lifted)
    return std::unexpected(path.string() + ": " + balgin_sys::errno_text(lifted.error()));
  return fd;
}

// Current time in UTC with milliseconds, such as 2024-01-02T03:04:05.007Z. The fields have fixed
// widths, so these strings sort in time order.
std::string now_utc() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // strftime wrote n characters without counting the terminator, so the fraction starts on top of
  // it: 19 characters plus 5 here, well inside the 40.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

// printf into a string, for the few fixed-width numbers written here.
template <typename... T>
std::string formatted(const char* format, T... values) {
  // Room for 15 characters and the terminator; snprintf cuts anything longer without a word. The
  // longest result asked for in this file is the 8 digits of a hash word.
  char text[16];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Appends to the whole name, so audit.jsonl becomes audit.jsonl.1 and keeps its extension. There
// is one such name, so one older file is kept.
fs::path rotated(const fs::path& path) {
  auto name = path;
  name += ".1";
  return name;
}

// SHA-256 as published in FIPS 180-4.
class Sha256 {
 public:
  // Can be called repeatedly with pieces of the input. A block is compressed as soon as it is
  // full, so fill_ is below 64 between calls, and hex relies on that for its first padding byte.
  void update(std::string_view data) {
    for (char c : data) {
      block_[fill_++] = static_cast<std::uint8_t>(c);
      if (fill_ == 64) compress();
    }
    length_ += data.size();
  }

  // Pads the last block and returns 64 lowercase hex digits. The padding goes into the running
  // state, so call it once, after the last update.
  std::string hex() {
    const std::uint64_t bits = length_ * 8;
    block_[fill_++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes pending, the 0x80 makes
    // 56 and the length still fits; with 56 it makes 57, so this block is filled with zeros and
    // compressed, and the length goes into another.
    if (fill_ > 56) {
      while (fill_ < 64) block_[fill_++] = 0;
      compress();
    }
    while (fill_ < 56) block_[fill_++] = 0;
    for (int i = 7; i >= 0; --i) block_[fill_++] = static_cast<std::uint8_t>(bits >> (i * 8));
    compress();
    std::string out;
    // Eight digits per word keep leading zeros; without them the hash would vary in length.
    for (auto word : state_) out += formatted("%08x", static_cast<unsigned>(word));
    return out;
  }

 private:
  // Mixes one full block into state_ and empties the buffer. The arithmetic depends on 32-bit
  // unsigned wrap-around, so the word types must not be widened.
  void compress() {
    static constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::array<std::uint32_t, 64> w{};
    // Bytes are read big-endian whatever the machine's order. They are widened before the shift
    // because a bare uint8_t would become a signed int, and a high byte shifted by 24 would reach
    // its sign bit.
    for (std::size_t i = 0; i < 16; ++i)
      w[i] = std::uint32_t{block_[i * 4]} << 24 | std::uint32_t{block_[i * 4 + 1]} << 16 |
             std::uint32_t{block_[i * 4 + 2]} << 8 | std::uint32_t{block_[i * 4 + 3]};
    for (std::size_t i = 16; i < 64; ++i) {
      auto s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      auto s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto v = state_;
    for (std::size_t i = 0; i < 64; ++i) {
      auto s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
      auto ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      auto t1 = v[7] + s1 + ch + k[i] + w[i];
      auto s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
      auto maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      auto t2 = s0 + maj;
      // The whole right side is built from the old values before it is assigned, so no element
      // sees a half-shifted array.
      v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t i = 0; i < 8; ++i) state_[i] += v[i];
    fill_ = 0;
  }

  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

// Makes logged text fit for one table cell: a newline cannot start a false row and a control byte
// cannot steer the terminal. Other text, accented letters included, passes unchanged.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";  // so that a backslash and n is never read as a newline
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += formatted("\\x%02x", static_cast<unsigned>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  // C1 controls (U+0080 to U+009F) are read as escape sequences by terminals too.
  std::string clean;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) == 0xC2 && i + 1 < out.size() &&
        static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      clean += formatted("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(out[i + 1])));
      ++i;
    } else {
      clean += out[i];
    }
  }
  return clean;
}

// Characters, not bytes, so that accented text lines up; wide characters are rare in commands.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so é (C3 A9) counts once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Creates the parent directory when it is missing, then opens the log at once, so an unusable path
// is reported here and not at the first entry. A directory that already exists keeps its
// permissions.
std::expected<AuditLog, std::string> AuditLog::open(fs::path path, std::uintmax_t rotate_at) {
  std::error_code ec;
  if (path.has_parent_path()) {
    // Created private: the directory holds nothing anyone else should read.
    auto parent = path.parent_path();
    if (!fs::exists(parent, ec)) {
      fs::create_directories(parent, ec);
      if (ec) return std::unexpected(parent.string() + ": " + ec.message());
      fs::permissions(parent, fs::perms::owner_all, ec);
    }
  }
  auto fd = open_private(path);
  if (!fd) return std::unexpected(fd.error());
  return AuditLog(std::move(path), rotate_at, std::move(*fd));
}

// Only works out the path and creates nothing. A HOME that is not absolute is treated as if it
// were unset.
std::expected<fs::path, std::string> AuditLog::default_path() {
  // A relative XDG_STATE_HOME is invalid and is ignored, as the base directory rules say.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return fs::path(state) / "balgin" / "audit.jsonl";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return std::unexpected("no place for the audit log: neither XDG_STATE_HOME nor HOME is set");
  return fs::path(home) / ".local" / "state" / "balgin" / "audit.jsonl";
}

// Written out because a mutex cannot be moved; the new object starts with one of its own. open
// needs this to return the log by value.
AuditLog::AuditLog(AuditLog&& other) noexcept
    : path_(std::move(other.path_)), rotate_at_(other.rotate_at_), fd_(std::move(other.fd_)) {}

// Writes one entry, stamping it with the current time if it has none. The line is built before the
// lock is taken, so the lock covers only the file work.
std::expected<void, std::string> AuditLog::append(AuditEntry entry) {
  if (entry.time.empty()) entry.time = now_utc();
  std::string line = audit_line(entry);
  line += '\n';

  std::lock_guard lock(mutex_);
  if (!fd_) {
    // A failed rotation left no file open; try again rather than dropping entries for good.
    auto fd = open_private(path_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
  // The size is asked of the file each time, so what earlier runs left in it counts towards the
  // limit.
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0)
    return std::unexpected(path_.string() + ": " + balgin_sys::errno_text(errno));
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // With a limit of 1000 and 900 bytes in the file, a line of 100 still fits and one of 101
  // rotates first. An empty file is never rotated, so a line longer than the limit is written
  // there by itself.
  if (size > 0 && size + line.size() > rotate_at_) {
    fd_.reset();
    // rename replaces an existing ".1" file, whose entries are then gone. If it fails, this entry
    // is not written and fd_ stays empty, which sends the next append through the reopening above.
    if (::rename(path_.c_str(), rotated(path_).c_str()) != 0)
      return std::unexpected(path_.string() + ": cannot rotate: " + balgin_sys::errno_text(errno));
    auto fd = open_private(path_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
  if (auto written = balgin_sys::write_all(fd_.get(), line); !written)
    return std::unexpected(path_.string() + ": " + balgin_sys::errno_text(written.error()));
  return {};
}

std::string audit_policy_hash(std::string_view policy_text) {
  Sha256 sha;
  sha.update(policy_text);
  return sha.hex();
}

std::string audit_line(const AuditEntry& entry) {
  Json j = {
      {"time", entry.time},
      {"event", entry.event},
      {"request", entry.request},
      {"command", entry.command},
      {"verdict", entry.verdict},
      {"reason", entry.reason},
      {"policy_hash", entry.policy_hash},
  };
  // The key is written even without a status, as null, so a command with no exit status differs
  // from one that exited with 0.
  j["exit_status"] = entry.exit_status ? Json(*entry.exit_status) : nullptr;
  // Requests may hold bytes that are not UTF-8; a replacement character keeps the line readable.
  return json_text(j);
}

// Reads one line back, or gives nothing if it is not a JSON object with all seven text fields as
// strings. Unknown keys are ignored, and a missing exit_status reads the same as null.
std::optional<AuditEntry> parse_audit_line(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  AuditEntry entry;
  for (auto [key, field] :
       {std::pair{"time", &entry.time}, std::pair{"event", &entry.event},
        std::pair{"request", &entry.request}, std::pair{"command", &entry.command},
        std::pair{"verdict", &entry.verdict}, std::pair{"reason", &entry.reason},
        std::pair{"policy_hash", &entry.policy_hash}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  auto status = j.find("exit_status");
  // nlohmann stores non-negative integers as unsigned, so those are compared unsigned:
  // 18446744073709551615 read as int64_t would turn into -1 and seem to fit.
  if (status != j.end() && status->is_number_integer()) {
    // A number past int is no status a run gave; cut to fit it would read as another one.
    const bool fits =
        status->is_number_unsigned()
            ? status->get<std::uint64_t>() <= std::uint64_t{INT_MAX}
            : status->get<std::int64_t>() >= INT_MIN && status->get<std::int64_t>() <= INT_MAX;
    if (!fits) return std::nullopt;
    entry.exit_status = status->get<int>();
  } else if (status != j.end() && !status->is_null()) {
    return std::nullopt;
  }
  return entry;
}

// The policy hash is left out of the table. Cells are escaped before they are measured, since
// escaping changes their length.
std::string audit_table(const std::vector<AuditEntry>& entries) {
  using Row = std::array<std::string, 7>;
  std::vector<Row> rows = {{"TIME", "EVENT", "VERDICT", "EXIT", "COMMAND", "REQUEST", "REASON"}};
  for (const auto& e : entries) {
    rows.push_back({printable(e.time), printable(e.event), printable(e.verdict),
                    e.exit_status ? std::to_string(*e.exit_status) : "-", printable(e.command),
                    printable(e.request), printable(e.reason)});
  }
  std::array<std::size_t, 7> width{};
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], columns(row[i]));
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the widest cell plus two spaces: "-" under EXIT gets 4 - 1 + 2 = 5. Widths were
      // taken over these same rows, header included, so the subtraction cannot go below zero.
      if (i + 1 < row.size()) line.append(width[i] - columns(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

// Returns entries oldest first by reading the rotated file before the current one. A missing file
// is skipped, so a log never written gives an empty result, while any other failure discards what
// was read so far.
std::expected<AuditRead, std::string> read_audit(const fs::path& path) {
  AuditRead out;
  for (const auto& file : {rotated(path), path}) {
    // Non-blocking and regular files only, as the host opens it: a FIFO would hang the reader and
    // a device (or a link to one) would be read without end.
    balgin_sys::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
      if (errno == ENOENT) continue;
      return std::unexpected(file.string() + ": " + balgin_sys::errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
      return std::unexpected(file.string() + ": " + balgin_sys::errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(file.string() + ": is a directory");
    if (!S_ISREG(st.st_mode)) return std::unexpected(file.string() + ": not a regular file");
    // The limit applies to each file separately and is tested before reading, so an oversized file
    // is refused without loading it.
    if (static_cast<std::uintmax_t>(st.st_size) > audit_read_limit)
      return std::unexpected(file.string() + ": larger than " +
                             std::to_string(audit_read_limit >> 20) +
                             " MiB, so not a log this program wrote");
    std::string text;
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(file.string() + ": " + balgin_sys::errno_text(errno));
      if (n == 0) break;
      // It may have grown since it was measured.
      if (text.size() + static_cast<std::size_t>(n) > audit_read_limit)
        return std::unexpected(file.string() + ": larger than " +
                               std::to_string(audit_read_limit >> 20) +
                               " MiB, so not a log this program wrote");
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const auto line = rest.substr(0, end);
      // A last line without a newline is still parsed, and then the rest becomes empty, which ends
      // the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty()) continue;
      if (auto entry = parse_audit_line(line)) {
        out.entries.push_back(std::move(*entry));
      } else {
        // A damaged line is counted and passed over, so it does not hide the entries around it.
        ++out.unreadable;
      }
    }
  }
  return out;
}

}  // namespace balgin_desktop
