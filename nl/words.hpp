#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The request read word by word, for deciding whether a rule accounts for all of it and for
// picking objects and measures out of it.
namespace balgin_nl {

struct Word {
  std::string_view text;  // as typed, trailing sentence punctuation and quotes removed
  std::string key;        // lower-cased text, for comparing with vocabulary
  std::size_t begin = 0;  // byte range of the whole word within the request
  std::size_t end = 0;
  bool quoted = false;  // written in quotes: an object, never vocabulary
};

// Words split on blanks. A word that opens with a quote runs to the word that closes it, so a
// quoted name with blanks stays one word.
std::vector<Word> split_words(std::string_view request);

// Words that carry no meaning of their own in a request ("please", "the", "show me"): any rule may
// leave them unused.
bool is_filler(std::string_view key);

using Vocabulary = std::span<const std::string_view>;

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Whether every word either lies wholly inside one of `used` (a phrase, marker or object the rule
// consumed), belongs to the rule's vocabulary, or is filler. A word only partly inside a span
// ("playlist" around "list") is not accounted for.
bool accounts_for(std::string_view request, std::span<const Span> used, Vocabulary vocabulary);

}  // namespace balgin_nl
