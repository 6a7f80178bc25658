// balgin-audit [--json] [--file PATH]: prints the assistant's audit trail, oldest first, as a
// table or, with --json, as one JSON array for other programs.
#include <cstdio>
#include <string>
#include <string_view>

#include "desktop/audit.hpp"
#include "desktop/json.hpp"

namespace {

// The caller picks the stream and the exit status, so requested help goes to stdout with 0 and a
// bad argument to stderr with 2.
int usage(FILE* to, int status) {
  std::fputs(
      "usage: balgin-audit [--json] [--file PATH]\n"
      "Prints what the assistant proposed, what was approved, rejected or denied, and what ran.\n"
      "  --json       one JSON array of entries instead of a table\n"
      "  --file PATH  read this log instead of $XDG_STATE_HOME/balgin/audit.jsonl\n",
      to);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--file" && i + 1 < argc) {
      // Taking the path here keeps the loop from reading it as an option. A trailing --file with
      // no path fails the bound above and is reported as unknown; a repeated one replaces the
      // earlier path.
      file = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      return usage(stdout, 0);
    } else {
      std::fprintf(stderr, "balgin-audit: unknown argument '%s'\n", argv[i]);
      return usage(stderr, 2);
    }
  }
  std::filesystem::path path = file;
  // An explicit empty path, --file "", also ends up at the default log.
  if (file.empty()) {
    auto found = balgin_desktop::AuditLog::default_path();
    if (!found) {
      std::fprintf(stderr, "balgin-audit: %s\n", found.error().c_str());
      return 1;
    }
    path = *found;
  }
  auto read = balgin_desktop::read_audit(path);
  if (!read) {
    std::fprintf(stderr, "balgin-audit: %s\n", read.error().c_str());
    return 1;
  }
  if (json) {
    // Each entry is turned into its log line and parsed back, so audit_line alone decides the
    // field layout.
    auto all = balgin_desktop::Json::array();
    for (const auto& entry : read->entries)
      all.push_back(balgin_desktop::Json::parse(balgin_desktop::audit_line(entry)));
    std::puts(balgin_desktop::json_text(all).c_str());
  } else {
    std::fputs(balgin_desktop::audit_table(read->entries).c_str(), stdout);
  }
  // Goes to stderr so the JSON on stdout stays parseable; skipped lines leave the exit status at
  // 0.
  if (read->unreadable > 0)
    std::fprintf(stderr, "balgin-audit: %zu line(s) were not entries and were skipped\n",
                 read->unreadable);
  return 0;
}
