#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nl/words.hpp"

// Numbers, sizes, durations and file patterns read from a request, each checked before it becomes
// an argument: a measure that cannot be written exactly is not guessed.
namespace balgin_nl {

// A count written in digits or as a small number word ("20", "five"); nothing for zero, for
// anything else, and for counts too large to mean anything here.
std::optional<long> parse_count(std::string_view key);

struct Measure {
  std::string value;      // the argument text, e.g. "10M" for a size, "2880" for minutes
  long amount = 0;        // sizes in bytes, durations in minutes
  std::size_t words = 0;  // how many words the measure took
};

// A size at words[at]: a number and a unit, written together ("10MB", "1.5G") or apart ("10 MB").
// The value is in the largest unit find's -size takes that holds it exactly ("1.5 GB" is 1536M,
// "500 bytes" is 500c). A bare number is not a size: find would read it as 512-byte blocks.
std::optional<Measure> size_at(std::span<const Word> words, std::size_t at);

// A duration at words[at] in minutes: "2 days", "24h", "a week", "three hours". With
// `unit_alone` a unit without a number counts as one ("in the last day").
std::optional<Measure> duration_at(std::span<const Word> words, std::size_t at,
                                   bool unit_alone = false);

// find's test for a modification age: -mtime in whole days when the duration is whole days,
// -mmin otherwise. `sign` is '-' for "within", '+' for "older than".
std::pair<std::string, std::string> age_test(char sign, long minutes);

// The file pattern a word names: "*.log" as written, ".log" and "log" as *.log, a language by its
// extension ("python" as *.py). Nothing for words that name no kind of file.
std::optional<std::string> glob_for(std::string_view word);

// Whether the name ends in an extension (notes.txt, site.tar.gz), as files usually do and
// directories usually do not.
bool looks_like_file(std::string_view name);

}  // namespace balgin_nl
