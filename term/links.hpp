#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace balgin_term {

// The hyperlinks (OSC 8) of one terminal, numbered so that a cell holds its link in two bytes.
// Bounded: a program that prints a new address per line must not grow it without end, so once
// it is full the terminal drops the numbers no cell holds any more, and failing that prints
// without links.
class LinkTable {
 public:
  static constexpr std::size_t kMaxLinks = 4096;
  static constexpr std::size_t kMaxUri = 2048;

  // The number of uri (1..kMaxLinks), the same one for as long as the address stays in the
  // table; 0 when the table is full.
  std::uint16_t find_or_add(std::string_view uri);
  // The address numbered id; empty for 0 and numbers not in use.
  std::string_view uri(std::uint16_t id) const;
  std::size_t size() const { return ids_.size(); }
  bool full() const { return ids_.size() == kMaxLinks; }
  // Frees every number for which used(id) is false; returns how many it freed.
  std::size_t keep_only(const std::function<bool(std::uint16_t)>& used);
  void clear();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> uris_;  // uris_[id - 1]; empty while the number is free
  std::unordered_map<std::string, std::uint16_t, Hash, std::equal_to<>> ids_;
  std::vector<std::uint16_t> free_;
};

// Whether text is an address a link may carry: 1..kMaxUri bytes of printable ASCII without
// spaces, as addresses are written once escaped. Anything else (raw control or UTF-8 bytes)
// could not be shown or opened faithfully.
bool valid_link_uri(std::string_view text);

}  // namespace balgin_term
