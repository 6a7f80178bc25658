#include "term/grapheme.hpp"

namespace balgin_term {

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t GraphemeTable::find_or_add(std::u32string_view text) {
  if (text.size() > kMaxChars) text = text.substr(0, kMaxChars);
  const std::u32string key(text);
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  if (full()) return 0;
  char32_t id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = kFirst + static_cast<char32_t>(entries_.size());
    entries_.emplace_back();
  }
  Entry& e = entries_[id - kFirst];
  e.chars = key;
  e.utf8.clear();
  for (const char32_t c : key) append_utf8(e.utf8, c);
  ids_.emplace(key, id);
  return id;
}

std::u32string_view GraphemeTable::chars(char32_t c) const {
  if (c < kFirst || c - kFirst >= entries_.size()) return {};
  return entries_[c - kFirst].chars;
}

std::string_view GraphemeTable::utf8(char32_t c) const {
  if (c < kFirst || c - kFirst >= entries_.size()) return {};
  return entries_[c - kFirst].utf8;
}

std::size_t GraphemeTable::keep_only(const std::function<bool(char32_t)>& used) {
  std::size_t freed = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const char32_t id = kFirst + static_cast<char32_t>(i);
    if (e.chars.empty() || used(id)) continue;
    ids_.erase(e.chars);
    e = Entry{};
    free_.push_back(id);
    ++freed;
  }
  return freed;
}

void GraphemeTable::clear() {
  entries_.clear();
  ids_.clear();
  free_.clear();
}

}  // namespace balgin_term
