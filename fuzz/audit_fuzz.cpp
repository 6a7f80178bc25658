// The audit trail's reader and writer under any line, any entry and any file.
//
// Input: either a line of the log, or (after a first byte 0x01) the fields of an entry apart by
// NULs, an exit status last; either way the same bytes also make (for a quarter of the inputs) a
// log file and its rotated one.
// Properties: a line read as an entry writes back to a line that reads as the same entry, and
// the exit status read is the one the line holds; any entry writes as one line of valid UTF-8
// that reads back with every field that was UTF-8 unchanged; the table has a row per entry and
// no control character but its line ends; reading a file counts every non-empty line once,
// as an entry or as unreadable, and reads the rotated file first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/audit.hpp"
#include "fuzz/check.hpp"

namespace {

namespace fs = std::filesystem;
using balgin_desktop::AuditEntry;
using balgin_fuzz::check;

const fs::path& folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "balgin-audit-fuzz-XXXXXX").string();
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

std::vector<std::string*> fields(AuditEntry& e) {
  return {&e.time, &e.event, &e.request, &e.command, &e.verdict, &e.reason, &e.policy_hash};
}

void check_round_trip(const AuditEntry& e) {
  const std::string line = balgin_desktop::audit_line(e);
  check(line.find_first_of("\r\n") == std::string::npos, "an entry writes more than one line");
  check(balgin_fuzz::valid_utf8(line), "an entry writes a line that is not UTF-8");
  const auto back = balgin_desktop::parse_audit_line(line);
  check(back.has_value(), "a written entry does not read back");
  check(back->exit_status == e.exit_status, "the exit status changed on the way back");
  AuditEntry want = e;
  AuditEntry got = *back;
  const auto w = fields(want);
  const auto g = fields(got);
  for (std::size_t i = 0; i < w.size(); ++i) {
    check(balgin_fuzz::valid_utf8(*g[i]), "a field read back is not UTF-8");
    if (balgin_fuzz::valid_utf8(*w[i])) check(*g[i] == *w[i], "a field changed on the way back");
  }
  check(balgin_desktop::audit_line(*back) == line, "an entry read back writes another line");
}

void check_table(const std::vector<AuditEntry>& entries) {
  const std::string table = balgin_desktop::audit_table(entries);
  std::size_t rows = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto b = static_cast<unsigned char>(table[i]);
    if (b == '\n') {
      ++rows;
      continue;
    }
    check(b >= 0x20 && b != 0x7F, "a control character in the table");
    if (b == 0xC2 && i + 1 < table.size()) {
      const auto n = static_cast<unsigned char>(table[i + 1]);
      check(n < 0x80 || n > 0x9F, "a C1 control in the table");
    }
  }
  check(rows == entries.size() + 1, "the table has another number of rows than entries");
}

void check_file(std::string_view rotated, std::string_view current) {
  const fs::path path = folder() / "audit.jsonl";
  const fs::path old = folder() / "audit.jsonl.1";
  for (const auto& [p, text] : {std::pair{old, rotated}, std::pair{path, current}}) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const auto read = balgin_desktop::read_audit(path);
  check(read.has_value(), "a readable log does not read");
  std::vector<AuditEntry> want;
  std::size_t unreadable = 0;
  for (std::string_view text : {rotated, current}) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (end > start) {
        if (auto e = balgin_desktop::parse_audit_line(text.substr(start, end - start)))
          want.push_back(*e);
        else
          ++unreadable;
      }
      start = end + 1;
    }
  }
  check(read->entries == want, "the log's entries are not its lines' in order");
  check(read->unreadable == unreadable, "unreadable lines miscounted");
  check_table(read->entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<AuditEntry> entries;
  if (!input.empty() && input[0] == '\x01') {
    AuditEntry e;
    std::string_view rest = input.substr(1);
    for (std::string* f : fields(e)) {
      const std::size_t nul = rest.find('\0');
      *f = std::string(rest.substr(0, nul));
      rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    }
    if (rest.size() >= 4) {
      std::int32_t status = 0;
      std::memcpy(&status, rest.data(), 4);
      e.exit_status = status;
    }
    check_round_trip(e);
    entries.push_back(e);
  } else if (auto e = balgin_desktop::parse_audit_line(input)) {
    // The status read is the one the line holds, not a number cut to fit.
    const auto j = nlohmann::json::parse(input, nullptr, false);
    const auto status = j.find("exit_status");
    if (status != j.end() && status->is_number_integer()) {
      check(
          e->exit_status.has_value() &&
              (status->is_number_unsigned()
                   ? status->get<std::uint64_t>() == static_cast<std::uint64_t>(*e->exit_status) &&
                         *e->exit_status >= 0
                   : status->get<std::int64_t>() == *e->exit_status),
          "an exit status read as another number");
    }
    check_round_trip(*e);
    entries.push_back(*e);
  }
  check_table(entries);
  // Files cost far more than the rest; a quarter of the inputs make them.
  if (input.size() % 4 == 0) {
    const std::size_t half = input.size() / 2;
    check_file(input.substr(0, half), input.substr(half));
  }
  return 0;
}
