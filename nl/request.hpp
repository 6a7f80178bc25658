#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nl/measure.hpp"
#include "nl/words.hpp"
#include "shell/quote.hpp"

// A request read word by word by the everyday rules: which words a rule has read, what it made of
// them for the explanation, and the readers of names and places that the rules share.
namespace balgin_nl {

using Keys = std::initializer_list<std::string_view>;
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

inline bool in(Keys keys, std::string_view key) {
  return std::ranges::find(keys, key) != keys.end();
}

inline std::string shell_word(std::string_view word) {
  return balgin_shell::quote_word(word);
}

// The request as words, with a record of which words a rule has read and what it made of them.
class Request {
 public:
  explicit Request(std::string_view text)
      : words_(split_words(text)), used_(words_.size(), false) {}

  std::size_t size() const { return words_.size(); }
  std::span<const Word> words() const { return words_; }
  const Word& word(std::size_t i) const { return words_[i]; }

  // The key of word i; empty past the end and for quoted words, which are never vocabulary.
  std::string_view key(std::size_t i) const {
    if (i >= words_.size() || words_[i].quoted) return {};
    return words_[i].key;
  }

  std::size_t find(Keys keys, std::size_t from = 0) const {
    for (std::size_t i = from; i < words_.size(); ++i)
      if (in(keys, key(i))) return i;
    return npos;
  }
  bool has(Keys keys) const { return find(keys) != npos; }

  // Where the words of `phrase` first appear one after another.
  // With `unread`, only words no part of the rule has read yet count.
  std::size_t phrase(std::string_view phrase, std::size_t from = 0, bool unread = false) const {
    auto parts = split_words(phrase);
    for (std::size_t i = from; i + parts.size() <= words_.size(); ++i) {
      bool all = true;
      for (std::size_t k = 0; k < parts.size() && all; ++k)
        all = key(i + k) == parts[k].key && !(unread && used_[i + k]);
      if (all) return i;
    }
    return npos;
  }
  bool has_phrase(std::string_view p) const { return phrase(p) != npos; }
  bool is_used(std::size_t i) const { return i < used_.size() && used_[i]; }

  void use(std::size_t i, std::size_t n = 1) {
    for (std::size_t k = i; k < i + n && k < used_.size(); ++k) used_[k] = true;
  }
  // Marks the words of the first occurrence of `p` as read; whether there was one.
  bool take(std::string_view p) {
    auto at = phrase(p, 0, true);
    if (at == npos) return false;
    use(at, split_words(p).size());
    return true;
  }
  // Marks every phrase of `phrases` found; the words of the first one as typed, for the
  // explanation, or nothing when none was found.
  std::optional<std::string> take_any(Keys phrases) {
    std::optional<std::string> first;
    for (auto p : phrases) {
      auto at = phrase(p, 0, true);
      if (at == npos) continue;
      const auto n = split_words(p).size();
      use(at, n);
      if (!first) first = said(at, at + n);
    }
    return first;
  }

  // The words i to end as typed, for explanations.
  std::string said(std::size_t i, std::size_t end) const {
    std::string out;
    for (std::size_t k = i; k < end && k < words_.size(); ++k) {
      if (!out.empty()) out += ' ';
      out += words_[k].text;
    }
    return out;
  }

  void note(std::string what, std::string_view becomes) {
    notes_.push_back(std::move(what) + " \u2192 " + std::string(becomes));
  }
  const std::vector<std::string>& notes() const { return notes_; }

  // Every word read, filler, or one of the rule's own words.
  bool accounted(Vocabulary vocabulary) const {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (used_[i]) continue;
      if (words_[i].quoted) return false;
      const auto& k = words_[i].key;
      if (k.empty() || is_filler(k)) continue;
      if (std::ranges::find(vocabulary, k) == vocabulary.end()) return false;
    }
    return true;
  }

 private:
  std::vector<Word> words_;
  std::vector<bool> used_;
  std::vector<std::string> notes_;
};

inline const Keys articles = {"the", "a", "an", "my", "our", "your"};
inline const Keys container_nouns = {"folder", "directory", "dir"};
inline const Keys here_words = {"here", "."};
inline const Keys this_words = {"this", "current", "present", "working", "same"};

inline std::size_t skip_articles(const Request& r, std::size_t i) {
  while (i < r.size() && in(articles, r.key(i))) ++i;
  return i;
}

inline bool has_control(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Words that are never a name the user means, even where a name is expected.
inline const Keys not_names = {
    "file",  "files",     "folder",     "directory", "dir",      "it",        "them",   "this",
    "that",  "here",      "there",      "and",       "or",       "to",        "into",   "in",
    "of",    "from",      "with",       "for",       "as",       "named",     "called", "by",
    "on",    "at",        "than",       "all",       "every",    "some",      "any",    "lines",
    "words", "current",   "everything", "each",      "anything", "something", "stuff",  "things",
    "up",    "different", "recursively"};

// A name the user typed at word i: quoted text as written, or one ordinary word. Never an option,
// so that a name cannot change what the program does.
inline std::optional<std::string> name_at(const Request& r, std::size_t i) {
  if (i >= r.size() || r.is_used(i)) return std::nullopt;
  const Word& w = r.word(i);
  if (w.text.empty() || w.text.front() == '-' || has_control(w.text)) return std::nullopt;
  if (!w.quoted && (is_filler(w.key) || in(not_names, w.key))) return std::nullopt;
  return std::string(w.text);
}

// The shell expands neither ~ nor $HOME, so a place written that way cannot be passed on.
inline bool unusable_place(std::string_view name) {
  return name.starts_with('~') || name.starts_with('$') || name == "home";
}

struct Place {
  std::string path;
  std::size_t end;  // the word after the place
};

// A place at word i, as read after "in", "of", "to": "src", "the src folder", "folder src", "here",
// "the current directory". Marks its words read.
inline std::optional<Place> place_at(Request& r, std::size_t i) {
  std::size_t at = skip_articles(r, i);
  if (in(here_words, r.key(at))) {
    r.use(i, at + 1 - i);
    return Place{".", at + 1};
  }
  if (in(this_words, r.key(at)) && in(container_nouns, r.key(at + 1))) {
    r.use(i, at + 2 - i);
    return Place{".", at + 2};
  }
  if (in(container_nouns, r.key(at)) || r.key(at) == "file") ++at;
  auto name = name_at(r, at);
  if (!name || unusable_place(r.key(at))) return std::nullopt;
  std::size_t end = at + 1;
  if (in(container_nouns, r.key(end)) || r.key(end) == "file") ++end;
  r.use(i, end - i);
  return Place{std::move(*name), end};
}

// The place after the first of `prepositions`, noted for the explanation.
inline std::optional<Place> place_after(Request& r, Keys prepositions, std::size_t from = 0) {
  for (auto at = r.find(prepositions, from); at != npos; at = r.find(prepositions, at + 1)) {
    if (r.is_used(at)) continue;
    if (auto place = place_at(r, at + 1)) {
      r.use(at);
      // "in src" reads well in an explanation; "is src" does not.
      const bool said =
          in({"in", "inside", "under", "within", "from", "to", "into", "of", "for"}, r.key(at));
      r.note(r.said(said ? at : at + 1, place->end), shell_word(place->path));
      return place;
    }
  }
  return std::nullopt;
}

// A name after the first of `markers` (skipping articles and a noun such as "file"), marked read.
inline std::optional<std::string> name_after(Request& r, Keys markers, std::size_t from = 0) {
  for (auto at = r.find(markers, from); at != npos; at = r.find(markers, at + 1)) {
    std::size_t i = skip_articles(r, at + 1);
    if (in({"file", "folder", "directory", "dir", "program", "command"}, r.key(i))) ++i;
    if (auto name = name_at(r, i)) {
      r.use(at, i + 1 - at);
      return name;
    }
  }
  return std::nullopt;
}

// The file a request is about: a name that looks like a file or a path wins over whatever word
// follows a marker, so that in "watch the log file server.log" the file is server.log, not log.
inline std::optional<std::string> file_name(Request& r, Keys markers) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (auto name = name_at(r, i);
        name && (looks_like_file(*name) || name->find('/') != std::string::npos)) {
      r.use(i);
      return name;
    }
  }
  return name_after(r, markers);
}

// What a rule built: the program, its arguments and what the command does.
struct Built {
  std::string_view program;
  std::vector<std::string> args;
  std::string_view summary;
  // Later stages of a pipeline, each a program and its arguments, with what each stage does for
  // the explanation ("wc -l counts them").
  std::vector<std::vector<std::string>> then = {};
  std::vector<std::string> then_says = {};
};
}  // namespace balgin_nl
