/*
 * Turns a character and the marks after it into one cell value, and that value back into text.
 * join first tries to pack the pair, then the recent joins, then join_anew, which looks the grown
 * text up with find and calls add if it is new. An index entry leads to a slot, and the slot to a
 * stretch of the arena. keep_only frees values and has index and arena rebuilt; a freed value may
 * later stand for another text.
 */
#include "term/grapheme.hpp"

#include <algorithm>

#include "sys/text.hpp"

namespace balgin_term {

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  char bytes[4];
  out.append(bytes, balgin_sys::encode_utf8(c, bytes));
}

std::string GraphemeTable::utf8(char32_t c) const {
  std::string out;
  std::u32string scratch;
  for (const char32_t k : chars(c, scratch)) append_utf8(out, k);
  return out;
}

// The hash has to be the one for prefix and last together. The search ends because at most 65536
// of the 131072 index entries are taken, so it meets an empty one.
char32_t GraphemeTable::find(std::uint64_t hash, std::u32string_view prefix, char32_t last) const {
  if (index_.empty()) return 0;
  const std::size_t len = prefix.size() + (last != 0 ? 1 : 0);
  for (std::size_t i = home(hash);; i = (i + 1) & (kIndexSize - 1)) {
    const std::uint32_t at = index_[i];
    if (at == 0) return 0;
    const Slot& s = slots_[at - 1];
    if (s.hash != hash || s.len != len) continue;
    const char32_t* text = arena_.data() + s.offset;
    if (!std::equal(prefix.begin(), prefix.end(), text)) continue;
    if (last != 0 && text[len - 1] != last) continue;
    return kFirst + (at - 1);
  }
}

// Callers look with find first, since a text added twice would get two values. A full table
// returns 0 with nothing changed.
char32_t GraphemeTable::add(std::uint64_t hash, std::u32string_view prefix, char32_t last) {
  if (full()) return 0;
  if (index_.empty()) index_.assign(kIndexSize, 0);
  std::uint32_t n;
  if (!free_.empty()) {
    n = static_cast<std::uint32_t>(free_.back() - kFirst);
    free_.pop_back();
  } else {
    n = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  // The prefix may live in the arena itself, which the appending may move.
  const std::size_t from = arena_.size();
  const std::size_t plen = prefix.size();
  if (prefix.data() >= arena_.data() && prefix.data() < arena_.data() + arena_.size()) {
    const std::size_t start = static_cast<std::size_t>(prefix.data() - arena_.data());
    // Grown as push_back grows it, twice over: an exact reserve would copy it every time.
    if (arena_.capacity() < from + plen + 1)
      arena_.reserve(std::max(2 * arena_.capacity(), from + plen + 1));
    for (std::size_t k = 0; k < plen; ++k) arena_.push_back(arena_[start + k]);
  } else {
    arena_.insert(arena_.end(), prefix.begin(), prefix.end());
  }
  if (last != 0) arena_.push_back(last);
  Slot& s = slots_[n];
  s.offset = static_cast<std::uint32_t>(from);
  s.len = static_cast<std::uint32_t>(arena_.size() - from);
  s.hash = hash;
  std::size_t i = home(hash);
  while (index_[i] != 0) i = (i + 1) & (kIndexSize - 1);
  index_[i] = n + 1;
  ++used_;
  return kFirst + n;
}

char32_t GraphemeTable::join(char32_t old, char32_t c) {
  // 'e' with U+0301 packs to 0xC0194080; U+0308 after it puts 9 into the low seven bits, giving
  // 0xC0194089. Those bits at 0 mean there is room for a second mark; a third one goes to the
  // table.
  if (packable_mark(c)) {
    if (!is_cluster(old) && packable_base(old)) return pack(old, c, 0);
    if (is_inline(old) && (old & 0x7F) == 0) return old | (c - 0x300 + 1);
  }
  if (recent_.empty()) recent_.resize(kRecent);
  Recent& r = recent_[(old * 0x9E3779B1u ^ c * 0x85EBCA77u) >> 20 & (kRecent - 1)];
  // A value of 0 is no hit: it marks an unused entry or a join that found no room, which is tried
  // again.
  if (r.old == old && r.c == c && r.value != 0) return r.value;
  const char32_t value = join_anew(old, c);
  r = {old, c, value};
  return value;
}

char32_t GraphemeTable::join_anew(char32_t old, char32_t c) {
  std::u32string_view prefix;
  std::uint64_t h;
  if (is_inline(old)) {
    // Past what a cell value holds: the table takes it.
    std::u32string text;
    chars(old, text);
    text += c;
    return find_or_add(text);
  }
  if (is_cluster(old)) {
    if (old - kFirst >= slots_.size() || slots_[old - kFirst].len == 0) return 0;
    const Slot& slot = slots_[old - kFirst];
    prefix = std::u32string_view(arena_.data() + slot.offset, slot.len);
    if (prefix.size() >= kMaxChars) return old;
    h = slots_[old - kFirst].hash;
  } else {
    prefix = std::u32string_view(&old, 1);
    h = hash_of(prefix);
  }
  // Mixing c into the prefix's hash gives what hash_of gives for the longer text, so join and
  // find_or_add meet at the same entry.
  h = mix(h, c);
  if (const char32_t found = find(h, prefix, c)) return found;
  // A plain character's view points at the argument, which add copies before it returns.
  return add(h, prefix, c);
}

char32_t GraphemeTable::find_or_add(std::u32string_view text) {
  if (text.size() > kMaxChars) text = text.substr(0, kMaxChars);
  if (text.size() < 2) return 0;
  // Packed here as well as in join, so that a text gets the same value whichever way it was made.
  if (text.size() <= 3 && packable_base(text[0]) && !is_cluster(text[0]) &&
      packable_mark(text[1]) && (text.size() == 2 || packable_mark(text[2]))) {
    return pack(text[0], text[1], text.size() == 3 ? text[2] : 0);
  }
  const std::uint64_t h = hash_of(text);
  if (const char32_t found = find(h, text, 0)) return found;
  return add(h, text, 0);
}

// Slots keep their numbers, so the values in cells stay good and only offsets change: kept lengths
// 3 and 4 with a freed slot between them end up at 0 and 3. Emptying single index entries instead
// would cut the probe chains running through them.
void GraphemeTable::rebuild_index() {
  // The kept clusters are packed to the front of a new buffer and indexed anew.
  std::vector<char32_t> packed;
  packed.reserve(arena_.size());
  index_.assign(kIndexSize, 0);
  for (std::size_t n = 0; n < slots_.size(); ++n) {
    Slot& s = slots_[n];
    if (s.len == 0) continue;
    const std::size_t from = packed.size();
    packed.insert(packed.end(), arena_.begin() + s.offset, arena_.begin() + s.offset + s.len);
    s.offset = static_cast<std::uint32_t>(from);
    std::size_t i = home(s.hash);
    while (index_[i] != 0) i = (i + 1) & (kIndexSize - 1);
    index_[i] = static_cast<std::uint32_t>(n + 1);
  }
  arena_ = std::move(packed);
}

std::size_t GraphemeTable::keep_only(const std::function<bool(char32_t)>& used) {
  std::size_t freed = 0;
  for (std::size_t n = 0; n < slots_.size(); ++n) {
    Slot& s = slots_[n];
    const char32_t id = kFirst + static_cast<char32_t>(n);
    if (s.len == 0 || used(id)) continue;
    s = Slot{};
    free_.push_back(id);
    ++freed;
  }
  used_ -= freed;
  if (freed != 0) {
    rebuild_index();
    // A remembered join may name a value just freed, which add could then give to another text.
    std::fill(recent_.begin(), recent_.end(), Recent{});
  }
  return freed;
}

// Table values handed out before mean nothing afterwards; inline ones still do, as they carry
// their own text.
void GraphemeTable::clear() {
  arena_.clear();
  slots_.clear();
  index_.clear();
  free_.clear();
  used_ = 0;
  recent_.clear();
}

}  // namespace balgin_term
