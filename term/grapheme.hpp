#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace balgin_term {

// The grapheme clusters of one terminal: a character with the combining marks, variation
// selectors and joined characters that follow it. A cell holds only one 32-bit value, so a
// cluster's cell holds a number from kFirst up (past every Unicode scalar value) and the table
// holds the text. Bounded as the link table is: once full, the numbers no cell holds any more
// are dropped, and failing that a mark that finds no room is dropped as it always was.
class GraphemeTable {
 public:
  static constexpr char32_t kFirst = 0x110000;
  static constexpr std::size_t kMax = std::size_t{1} << 16;
  // Longer clusters keep their first kMaxChars characters: a stream of marks on one base must
  // not grow a cell without end.
  static constexpr std::size_t kMaxChars = 32;

  static constexpr bool is_cluster(char32_t c) { return c >= kFirst; }

  // The cell value of text (two characters or more); 0 when the table is full.
  char32_t find_or_add(std::u32string_view text);
  // The characters of a cluster value; empty for values not in use.
  std::u32string_view chars(char32_t c) const;
  // The cluster as UTF-8.
  std::string_view utf8(char32_t c) const;
  // The first character: the one a cluster's width comes from.
  char32_t base(char32_t c) const {
    const std::u32string_view s = chars(c);
    return s.empty() ? U'\uFFFD' : s.front();
  }
  std::size_t size() const { return ids_.size(); }
  bool full() const { return ids_.size() == kMax; }
  // Frees every value for which used(value) is false; returns how many it freed.
  std::size_t keep_only(const std::function<bool(char32_t)>& used);
  void clear();

 private:
  struct Entry {
    std::u32string chars;
    std::string utf8;
  };
  std::vector<Entry> entries_;  // entries_[value - kFirst]; empty while the value is free
  std::unordered_map<std::u32string, char32_t> ids_;
  std::vector<char32_t> free_;
};

// The character's UTF-8 bytes appended to out; values that are no scalar become U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace balgin_term
