// snapshot_per_key FILE
// What the page receives per key of an interactive program: feeds a recording made by
// bench/record_keys.py (records of "<byte count>\n<bytes>": the start-up screen, then the
// program's answer to each key) to an 80x24 emulator, one record at a time as the reader
// thread would, and sizes the incremental update message sent after each. Prints the start-up
// message size, then the mean, median and largest message per key, and the rows they carried.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/render.hpp"
#include "term/emulator.hpp"

namespace {

// The records of a recording, or nothing when the file does not parse.
bool read_records(const std::string& data, std::vector<std::string_view>& out) {
  std::size_t i = 0;
  while (i < data.size()) {
    const std::size_t nl = data.find('\n', i);
    if (nl == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(data.c_str() + i, &end, 10);
    if (end != data.c_str() + nl || n > data.size() - nl - 1) return false;
    out.emplace_back(data.data() + nl + 1, n);
    i = nl + 1 + n;
  }
  return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: snapshot_per_key FILE\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string data;
  if (in) data.assign(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string_view> records;
  if (!in || !read_records(data, records)) {
    std::fprintf(stderr, "snapshot_per_key: cannot read a recording from %s\n", argv[1]);
    return 2;
  }

  balgin_term::Emulator emu(80, 24);
  std::string json;
  std::vector<std::size_t> sizes;
  std::size_t rows_sent = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    emu.feed(records[k]);
    json.clear();
    balgin_desktop::append_render_json(json, emu, false, true);
    if (k == 0) {
      std::printf("start-up      %8zu bytes\n", json.size());
      continue;
    }
    sizes.push_back(json.size());
    // Each listed row carries its number; counting the key is cheaper than parsing.
    std::size_t at = 0;
    while ((at = json.find("{\"row\":", at)) != std::string::npos) ++rows_sent, ++at;
  }
  if (sizes.empty()) {
    std::fputs("snapshot_per_key: the recording holds no keys\n", stderr);
    return 2;
  }
  std::size_t total = 0;
  for (std::size_t s : sizes) total += s;
  std::vector<std::size_t> sorted = sizes;
  std::sort(sorted.begin(), sorted.end());
  std::printf("keys          %8zu\n", sizes.size());
  std::printf("rows per key  %8.2f\n", static_cast<double>(rows_sent) / sizes.size());
  std::printf("median        %8zu bytes\n", sorted[sorted.size() / 2]);
  std::printf("largest       %8zu bytes\n", sorted.back());
  std::printf("mean per key  %8.0f bytes\n", static_cast<double>(total) / sizes.size());
  return 0;
}
