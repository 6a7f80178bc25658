/*
 * Turns words of a request into counts, sizes, durations and file patterns, giving nothing when
 * the text has no exact reading. Sizes and durations share one path: leading_decimal reads the
 * number in thousandths, amount_at pairs it with a unit from the table it is given, and size_at or
 * duration_at multiplies the two, refuses a leftover fraction and writes the argument text. The
 * arithmetic is in integers, and limits on the number and the product keep it within 64 bits.
 * Patterns come from two fixed tables, except that a word with a wildcard is kept as typed.
 */
#include "nl/measure.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

namespace balgin_nl {

namespace {

struct Named {
  std::string_view word;
  long value;
};

// "a" and "an" sit here for amount_at, which needs a unit after them; parse_count turns them away
// by their length, so another word for 1 would need three letters or more.
constexpr Named number_words[] = {{"one", 1},       {"two", 2},     {"three", 3},   {"four", 4},
                                  {"five", 5},      {"six", 6},     {"seven", 7},   {"eight", 8},
                                  {"nine", 9},      {"ten", 10},    {"eleven", 11}, {"twelve", 12},
                                  {"fifteen", 15},  {"twenty", 20}, {"thirty", 30}, {"fifty", 50},
                                  {"hundred", 100}, {"a", 1},       {"an", 1}};

// The largest count parse_count accepts. It also scales the limits in leading_decimal and
// duration_at, so raising it means checking their products again.
constexpr long max_count = 1'000'000;

struct Unit {
  std::string_view word;
  std::int64_t scale;
};

// Lookup is by exact match, so entries are in lower case. "m" is a megabyte here and a minute in
// the time table; the table the caller passes decides.
constexpr Unit size_units[] = {{"b", 1},
                               {"byte", 1},
                               {"bytes", 1},
                               {"k", 1024},
                               {"kb", 1024},
                               {"kib", 1024},
                               {"kilobyte", 1024},
                               {"kilobytes", 1024},
                               {"m", 1 << 20},
                               {"mb", 1 << 20},
                               {"mib", 1 << 20},
                               {"meg", 1 << 20},
                               {"megs", 1 << 20},
                               {"megabyte", 1 << 20},
                               {"megabytes", 1 << 20},
                               {"g", 1 << 30},
                               {"gb", 1 << 30},
                               {"gib", 1 << 30},
                               {"gig", 1 << 30},
                               {"gigs", 1 << 30},
                               {"gigabyte", 1 << 30},
                               {"gigabytes", 1 << 30},
                               {"t", 1LL << 40},
                               {"tb", 1LL << 40},
                               {"tib", 1LL << 40},
                               {"terabyte", 1LL << 40},
                               {"terabytes", 1LL << 40}};

// Scales are in minutes. A month counts as 30 days (43200) and a year as 365 (525600).
constexpr Unit time_units[] = {
    {"m", 1},         {"min", 1},       {"mins", 1},      {"minute", 1},     {"minutes", 1},
    {"h", 60},        {"hr", 60},       {"hrs", 60},      {"hour", 60},      {"hours", 60},
    {"d", 1440},      {"day", 1440},    {"days", 1440},   {"w", 10080},      {"wk", 10080},
    {"week", 10080},  {"weeks", 10080}, {"month", 43200}, {"months", 43200}, {"year", 525600},
    {"years", 525600}};

std::optional<std::int64_t> unit_scale(std::span<const Unit> units, std::string_view word) {
  auto it = std::ranges::find(units, word, &Unit::word);
  if (it == units.end()) return std::nullopt;
  return it->scale;
}

// A decimal number at the start of `text` as thousandths, and where it ends: "1.5G" gives 1500
// and 3. At most three decimals, so that the value stays exact.
struct Decimal {
  std::int64_t thousandths;
  std::size_t end;
};

std::optional<Decimal> leading_decimal(std::string_view text) {
  std::size_t i = 0;
  std::int64_t whole = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    whole = whole * 10 + (text[i] - '0');
    // Tested after each digit, so a long run of digits stops here before whole * 10 can overflow.
    // The bound is 1,024,000,000, which leaves ample room for the multiplication by 1000 at the
    // end.
    if (whole > max_count * 1024) return std::nullopt;
    ++i;
  }
  if (i == 0) return std::nullopt;
  std::int64_t frac = 0;
  if (i + 1 < text.size() && text[i] == '.' &&
      std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
    ++i;
    // Counts the decimals so that missing ones can be filled with zeros: "1.05" reads frac 5 after
    // two digits, one more zero makes it 50, and the result is 1050.
    int digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (++digits > 3) return std::nullopt;
      frac = frac * 10 + (text[i] - '0');
      ++i;
    }
    while (digits++ < 3) frac *= 10;
  }
  return Decimal{whole * 1000 + frac, i};
}

// A number and a unit from `units`, together in one word or apart in two.
struct Amount {
  std::int64_t thousandths;
  std::int64_t scale;
  std::size_t words;
};

std::optional<Amount> amount_at(std::span<const Word> words, std::size_t at,
                                std::span<const Unit> units, bool number_words_too) {
  if (at >= words.size() || words[at].quoted) return std::nullopt;
  const std::string_view key = words[at].key;
  if (auto number = leading_decimal(key)) {
    auto rest = key.substr(number->end);
    // A rest glued to the number must itself be the unit; the next word is not tried, so "10x MB"
    // gives nothing.
    if (!rest.empty()) {
      auto scale = unit_scale(units, rest);
      if (!scale) return std::nullopt;
      return Amount{number->thousandths, *scale, 1};
    }
    if (at + 1 < words.size() && !words[at + 1].quoted) {
      if (auto scale = unit_scale(units, words[at + 1].key))
        return Amount{number->thousandths, *scale, 2};
    }
    return std::nullopt;
  }
  // Number words are for durations only: duration_at passes true and size_at false, so "three
  // hours" is read and "ten MB" is not.
  if (!number_words_too || at + 1 >= words.size()) return std::nullopt;
  auto named = std::ranges::find(number_words, key, &Named::word);
  if (named == std::end(number_words)) return std::nullopt;
  if (auto scale = unit_scale(units, words[at + 1].key))
    return Amount{named->value * 1000, *scale, 2};
  return std::nullopt;
}

}  // namespace

std::optional<long> parse_count(std::string_view key) {
  long value = 0;
  if (!key.empty() && std::isdigit(static_cast<unsigned char>(key.front()))) {
    // from_chars reports digits that overflow as an error, and the end test refuses anything left
    // over, as in "20x" or "3.5". A sign never gets here, since the first character must be a
    // digit.
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  } else {
    auto named = std::ranges::find(number_words, key, &Named::word);
    // "a" and "an" count only before a unit ("a week"), never alone.
    if (named == std::end(number_words) || (named->value == 1 && key.size() < 3)) return std::nullopt;
    value = named->value;
  }
  if (value <= 0 || value > max_count) return std::nullopt;
  return value;
}

std::optional<Measure> size_at(std::span<const Word> words, std::size_t at) {
  auto amount = amount_at(words, at, size_units, false);
  if (!amount || amount->thousandths <= 0) return std::nullopt;
  // Bytes times a thousand, exact as long as the size is below about 9 petabytes; past that no
  // size is meant, and the product would not fit.
  if (amount->thousandths > std::numeric_limits<std::int64_t>::max() / amount->scale)
    return std::nullopt;
  const std::int64_t milli_bytes = amount->thousandths * amount->scale;
  if (milli_bytes % 1000 != 0) return std::nullopt;
  const std::int64_t bytes = milli_bytes / 1000;
  // Tried from the largest unit down. 1.5 GB is 1,610,612,736 bytes, not a multiple of 2^30 but
  // 1536 times 2^20, so it becomes 1536M. The last scale, 1, divides everything.
  for (auto [suffix, scale] :
       {std::pair{'G', std::int64_t{1} << 30}, std::pair{'M', std::int64_t{1} << 20},
        std::pair{'k', std::int64_t{1024}}, std::pair{'c', std::int64_t{1}}}) {
    if (bytes % scale == 0)
      return Measure{std::to_string(bytes / scale) + suffix, static_cast<long>(bytes),
                     amount->words};
  }
  return std::nullopt;
}

std::optional<Measure> duration_at(std::span<const Word> words, std::size_t at, bool unit_alone) {
  if (at >= words.size()) return std::nullopt;
  auto amount = amount_at(words, at, time_units, true);
  // Units of one or two letters, such as "m" or "hr", are too short to count alone; a longer one
  // stands for 1000 thousandths, that is, one.
  if (!amount && unit_alone && !words[at].quoted && words[at].key.size() > 2) {
    if (auto scale = unit_scale(time_units, words[at].key)) amount = Amount{1000, *scale, 1};
  }
  if (!amount || amount->thousandths <= 0) return std::nullopt;
  // No overflow test is needed here: the number is at most about 10^12 thousandths and the largest
  // scale is 525600. The limit below is 60,000,000 minutes, so 114 years (59,918,400) pass and 115
  // do not.
  const std::int64_t milli_minutes = amount->thousandths * amount->scale;
  if (milli_minutes % 1000 != 0 || milli_minutes / 1000 > max_count * 60) return std::nullopt;
  const long minutes = static_cast<long>(milli_minutes / 1000);
  return Measure{std::to_string(minutes), minutes, amount->words};
}

// Whole days are tested first: 2880 gives 2 with -mtime, while 2160 leaves 720 over and stays in
// minutes.
std::pair<std::string, std::string> age_test(char sign, long minutes) {
  if (minutes % 1440 == 0) return {"-mtime", sign + std::to_string(minutes / 1440)};
  return {"-mmin", sign + std::to_string(minutes)};
}

namespace {

struct Kind {
  std::string_view word;
  std::string_view extension;
};

// Searched before the extension list, so "c" matches here on its own, while "a" and "o", found
// only in that list, need their dot. Words must be in lower case, as glob_for compares them with a
// lowered key.
constexpr Kind kinds[] = {
    {"python", "py"}, {"c", "c"}, {"javascript", "js"}, {"typescript", "ts"}, {"java", "java"},
    {"c++", "cpp"},   {"header", "h"},      {"headers", "h"},     {"rust", "rs"},
    {"golang", "go"}, {"ruby", "rb"},       {"perl", "pl"},       {"shell", "sh"},
    {"bash", "sh"},   {"text", "txt"},      {"markdown", "md"},   {"yaml", "yaml"},
    {"logs", "log"},  {"backup", "bak"},    {"temporary", "tmp"}, {"object", "o"},
    {"image", "png"}, {"word", "docx"},     {"excel", "xlsx"},    {"kotlin", "kt"},
    {"lua", "lua"},   {"swift", "swift"},   {"haskell", "hs"},    {"scala", "scala"}};

// Extensions people name on their own ("log files", "pdf files").
constexpr std::string_view extensions[] = {
    "py",   "js",    "ts",     "jsx",   "tsx",  "java", "c",    "h",          "cpp",  "hpp",  "cc",
    "rs",   "go",    "rb",     "php",   "pl",   "sh",   "txt",  "md",         "json", "yaml", "yml",
    "toml", "ini",   "conf",   "cfg",   "xml",  "html", "htm",  "css",        "scss", "csv",  "tsv",
    "log",  "pdf",   "jpg",    "jpeg",  "png",  "gif",  "svg",  "webp",       "mp3",  "mp4",  "mkv",
    "avi",  "wav",   "flac",   "zip",   "tar",  "gz",   "tgz",  "bz2",        "xz",   "7z",   "iso",
    "sql",  "db",    "sqlite", "bak",   "tmp",  "swp",  "o",    "so",         "a",    "deb",  "rpm",
    "exe",  "doc",   "docx",   "xls",   "xlsx", "ppt",  "pptx", "odt",        "lua",  "kt",   "vue",
    "jar",  "class", "ipynb",  "patch", "diff", "env",  "lock", "dockerfile", "mod",  "cs"};

bool is_extension(std::string_view ext) {
  return std::ranges::find(extensions, ext) != std::end(extensions);
}

// A leading '-' could be taken for an option by the program that gets the pattern, and a slash
// cannot occur in a file name.
bool safe_pattern(std::string_view text) {
  return !text.empty() && text.front() != '-' && std::ranges::none_of(text, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '/';
  });
}

}  // namespace

std::optional<std::string> glob_for(std::string_view word) {
  // Checked on the word as typed, before lower-casing, so that "Test*" keeps its capital.
  if (word.find('*') != std::string_view::npos || word.find('?') != std::string_view::npos) {
    if (!safe_pattern(word)) return std::nullopt;
    return std::string(word);
  }
  std::string key;
  for (char c : word) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key.starts_with('.') && is_extension(key.substr(1))) return "*" + key;
  if (auto kind = std::ranges::find(kinds, key, &Kind::word); kind != std::end(kinds))
    return "*." + std::string(kind->extension);
  // One-letter extensions ("c", "a", "o") only with their dot: alone they are ordinary words.
  if (key.size() > 1 && is_extension(key)) return "*." + key;
  return std::nullopt;
}

bool looks_like_file(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return false;
  auto ext = name.substr(dot + 1);
  // An extension has at most five characters, and the dot must follow a real name, which "x..y"
  // and "a/.b" fail. The loop below also wants one letter, so "v1.2" is no file while "a.mp3" is.
  if (ext.size() > 5 || name[dot - 1] == '.' || name[dot - 1] == '/') return false;
  bool letter = false;
  for (char c : ext) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    letter = letter || std::isalpha(static_cast<unsigned char>(c));
  }
  return letter;
}

}  // namespace balgin_nl
