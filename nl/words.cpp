#include "nl/words.hpp"

#include <algorithm>
#include <array>

#include "nl/lowercase.hpp"
#include "sys/text.hpp"

namespace balgin_nl {

namespace {

std::size_t char_size(std::string_view s, std::size_t i, bool& blank) {
  const balgin_sys::Utf8Char c = balgin_sys::decode_utf8(s, i);
  blank = c.valid && is_space(c.code);
  return c.size;
}

// Returns the offset of the first character from i on that is not of the wanted kind, or s.size()
// if there is none.
std::size_t skip(std::string_view s, std::size_t i, bool over_blank) {
  while (i < s.size()) {
    bool blank = false;
    auto n = char_size(s, i, blank);
    if (blank != over_blank) break;
    i += n;
  }
  return i;
}

constexpr std::string_view sentence_end = ",;:!?.";

// "notes.txt." ends a sentence; "." and ".." are places.
std::string_view strip_sentence_end(std::string_view text) {
  // Only text made up entirely of dots is kept; a mixed ending such as "..?" is stripped to
  // nothing.
  if (std::ranges::all_of(text, [](char c) { return c == '.'; })) return text;
  while (!text.empty() && sentence_end.find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

constexpr std::array<std::string_view, 41> fillers = {
    "please", "can",  "could", "would", "you",     "i",     "i'd",  "want",   "need",
    "like",   "to",   "the",   "a",     "an",      "me",    "my",   "just",   "now",
    "kindly", "show", "tell",  "give",  "display", "print", "what", "what's", "which",
    "is",     "are",  "of",    "this",  "for",     "how",   "do",   "does",   "see",
    "get",    "let",  "let's", "all",   "check"};

}  // namespace

std::vector<Word> split_words(std::string_view request) {
  std::vector<Word> words;
  std::size_t i = skip(request, 0, true);
  while (i < request.size()) {
    Word word;
    word.begin = i;
    const char open = request[i];
    std::size_t close = std::string_view::npos;
    if (open == '"' || open == '\'') close = request.find(open, i + 1);
    if (close != std::string_view::npos) {
      // A quoted name ends at its closing quote; punctuation right after it ends the sentence.
      std::size_t after = close + 1;
      while (after < request.size() && sentence_end.find(request[after]) != std::string_view::npos)
        ++after;
      bool blank = true;
      if (after < request.size()) char_size(request, after, blank);
      if (blank) {
        word.text = request.substr(i + 1, close - i - 1);
        word.quoted = true;
        word.end = after;
      }
    }
    if (!word.quoted) {
      word.end = skip(request, i, false);
      word.text = strip_sentence_end(request.substr(i, word.end - i));
      // "(case insensitive)": brackets around an aside are not part of its words.
      if (word.text.starts_with('(')) word.text.remove_prefix(1);
      if (word.text.ends_with(')') && word.text.find('(') == std::string_view::npos)
        word.text = strip_sentence_end(word.text.substr(0, word.text.size() - 1));
      word.key = to_lower(word.text);
    }
    words.push_back(std::move(word));
    i = skip(request, words.back().end, true);
  }
  return words;
}

bool is_filler(std::string_view key) {
  return std::ranges::find(fillers, key) != fillers.end();
}

bool accounts_for(std::string_view request, std::span<const Span> used, Vocabulary vocabulary) {
  for (const auto& word : split_words(request)) {
    // word.end includes trailing punctuation: in "in src." a span must reach 7, not 6, to cover
    // the last word.
    if (std::ranges::any_of(
            used, [&](const Span& s) { return s.begin <= word.begin && word.end <= s.end; }))
      continue;
    // Must precede the empty-key test: a quoted word has no key and would pass there as bare
    // punctuation.
    if (word.quoted) return false;
    if (word.key.empty() || is_filler(word.key)) continue;
    if (std::ranges::find(vocabulary, word.key) == vocabulary.end()) return false;
  }
  return true;
}

}  // namespace balgin_nl
