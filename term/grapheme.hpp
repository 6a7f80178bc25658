#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace balgin_term {

// The grapheme clusters of one terminal: a character with the combining marks, variation
// selectors and joined characters that follow it. A cell holds only one 32-bit value, so a
// cluster's cell holds a number from kFirst up (past every Unicode scalar value) and the table
// holds the text. Bounded as the link table is: once full, the numbers no cell holds any more
// are let go, and failing that a mark that finds no room is dropped.
//
// Text that brings a new cluster every few characters (marks on random letters) must cost
// little more than the characters themselves. The commonest clusters, a letter of the Basic
// Multilingual Plane with one or two of the combining diacritics U+0300..U+036F, are packed
// into the cell value itself (from kInline up) and never reach the table. The others' characters
// sit end to end in one buffer, found through an open-addressed index of their hashes, so adding
// one allocates nothing once the buffers have grown.
class GraphemeTable {
 public:
  static constexpr char32_t kFirst = 0x110000;
  static constexpr char32_t kInline = 0xC0000000;
  static constexpr std::size_t kMax = std::size_t{1} << 16;
  // Longer clusters keep their first kMaxChars characters: a stream of marks on one base must
  // not grow a cell without end.
  static constexpr std::size_t kMaxChars = 32;

  static constexpr bool is_cluster(char32_t c) { return c >= kFirst; }
  static constexpr bool is_inline(char32_t c) { return c >= kInline; }
  // What an inline value holds: a base below U+10000, then one or two marks U+0300..U+036F.
  static constexpr bool packable_mark(char32_t m) { return m >= 0x300 && m < 0x370; }
  static constexpr bool packable_base(char32_t b) { return b != 0 && b < 0x10000; }
  // base, a mark and, unless it is 0, a second mark, as an inline value.
  static constexpr char32_t pack(char32_t base, char32_t mark, char32_t second) {
    return kInline | base << 14 | (mark - 0x300) << 7 | (second != 0 ? second - 0x300 + 1 : 0);
  }

  // The cell value for the cell value `old` (a character or a cluster) followed by c; 0 when
  // the table is full. A cluster already kMaxChars long comes back unchanged.
  char32_t join(char32_t old, char32_t c);
  // The cell value of text (two characters or more); 0 when the table is full.
  char32_t find_or_add(std::u32string_view text);
  // The characters of a cluster value, an inline one spelled out in scratch; empty for values
  // not in use.
  std::u32string_view chars(char32_t c, std::u32string& scratch) const {
    if (is_inline(c)) {
      scratch.assign({(c >> 14) & 0xFFFF, 0x300 + ((c >> 7) & 0x7F)});
      if ((c & 0x7F) != 0) scratch.push_back(0x300 + (c & 0x7F) - 1);
      return scratch;
    }
    if (c < kFirst || c - kFirst >= slots_.size()) return {};
    const Slot& s = slots_[c - kFirst];
    return {arena_.data() + s.offset, s.len};
  }
  std::u32string text(char32_t c) const {
    std::u32string scratch;
    return std::u32string(chars(c, scratch));
  }
  // The cluster as UTF-8.
  std::string utf8(char32_t c) const;
  std::size_t size() const { return used_; }
  bool full() const { return used_ == kMax; }
  // Frees every value for which used(value) is false; returns how many it freed.
  std::size_t keep_only(const std::function<bool(char32_t)>& used);
  void clear();

 private:
  struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t len = 0;  // 0 while the value is free
    std::uint64_t hash = 0;
  };
  static constexpr std::size_t kIndexSize = 2 * kMax;  // a power of two, at most half full

  static std::uint64_t mix(std::uint64_t h, char32_t c) {
    return (h ^ c) * 0x9E3779B97F4A7C15ull + (h >> 29);
  }
  // The index slot a hash starts at: its top bits, the ones every character stirred.
  static std::size_t home(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 47); }
  static_assert(kIndexSize == std::size_t{1} << 17);
  static std::uint64_t hash_of(std::u32string_view text) {
    std::uint64_t h = 0x243F6A8885A308D3ull;
    for (const char32_t c : text) h = mix(h, c);
    return h;
  }
  // The value holding prefix followed by last (last 0: prefix alone), or 0.
  char32_t find(std::uint64_t hash, std::u32string_view prefix, char32_t last) const;
  char32_t add(std::uint64_t hash, std::u32string_view prefix, char32_t last);
  void rebuild_index();
  char32_t join_anew(char32_t old, char32_t c);

  std::vector<char32_t> arena_;       // every cluster's characters, end to end
  std::vector<Slot> slots_;           // slots_[value - kFirst]
  std::vector<std::uint32_t> index_;  // value - kFirst + 1 by hash; 0 for none
  std::vector<char32_t> free_;
  std::size_t used_ = 0;
  // The last joins, by what was joined: the same accent on the same letter comes again and
  // again, and finding it here skips three cache misses in the index. Emptied whenever
  // values are let go.
  struct Recent {
    char32_t old = 0;
    char32_t c = 0;
    char32_t value = 0;
  };
  static constexpr std::size_t kRecent = 4096;
  std::vector<Recent> recent_;
};

// The character's UTF-8 bytes appended to out; values that are no scalar become U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace balgin_term
