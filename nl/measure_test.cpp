/*
 * Checks the measure functions, mostly with tables of input and expected result, where an empty
 * optional marks text that must be refused. A failing row prints its input. Sizes and durations go
 * through split_words first, since their functions take words and a position. The refused rows
 * matter as much as the accepted ones, because they pin the limits.
 */
#include "nl/measure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace balgin_nl {
namespace {

TEST(NlMeasure, Counts) {
  // 1000000 and 1000001 stand on either side of the upper limit, and the twenty-digit number
  // overflows while it is read, before that limit is tested. "a" and "an" are refused where "one"
  // is accepted.
  const std::pair<std::string_view, std::optional<long>> rows[] = {{"20", 20},
                                                                   {"1", 1},
                                                                   {"five", 5},
                                                                   {"twenty", 20},
                                                                   {"1000000", 1000000},
                                                                   {"0", {}},
                                                                   {"1000001", {}},
                                                                   {"-3", {}},
                                                                   {"3.5", {}},
                                                                   {"20x", {}},
                                                                   {"a", {}},
                                                                   {"an", {}},
                                                                   {"", {}},
                                                                   {"99999999999999999999", {}},
                                                                   {"hundred", 100},
                                                                   {"one", 1}};
  for (const auto& [key, expected] : rows) EXPECT_EQ(parse_count(key), expected) << key;
}

// Sizes and durations are read from words as the request splits them.
struct MeasureRow {
  std::string_view text;
  // Empty when the text must not read as a size; the word count is then left at 0 and not
  // compared.
  std::optional<std::string> value;
  std::size_t words = 0;
};

TEST(NlMeasure, Sizes) {
  // "10 mb files" takes 2 words, so what follows the unit is left for the caller. 1536 kb is 1.5
  // MB and stays in k, 2048 KB divides evenly into 2M, and 1 TB becomes 1024G because G is the
  // largest suffix. In thousandths of a byte, 8000 TB is about 8.8 * 10^18 and fits 64 bits; 9000
  // TB, about 9.9 * 10^18, does not.
  const MeasureRow rows[] = {
      {"10MB", "10M", 1},          {"10 MB", "10M", 2},         {"10 mb files", "10M", 2},
      {"1.5 GB", "1536M", 2},      {"1.5G", "1536M", 1},        {"2 gigabytes", "2G", 2},
      {"500 bytes", "500c", 2},    {"1 kb", "1k", 2},           {"0.5 MB", "512k", 2},
      {"1 TB", "1024G", 2},        {"1536 kb", "1536k", 2},     {"2048 KB", "2M", 2},
      {"10", std::nullopt},        {"10 files", std::nullopt},  {"0 MB", std::nullopt},
      {"1.0001 GB", std::nullopt}, {"0.1 bytes", std::nullopt}, {"ten MB", std::nullopt},
      {"MB", std::nullopt},        {"10MBs", std::nullopt},     {"\"10 MB\"", std::nullopt},
      // Up to about 9 petabytes, and nothing past that rather than a number that overflowed.
      {"8000 TB", "8192000G", 2},  {"9000 TB", std::nullopt},   {"777772 TB", std::nullopt},
  };
  for (const auto& row : rows) {
    auto words = split_words(row.text);
    auto got = size_at(words, 0);
    // ASSERT leaves the test at the first mismatch, so *row.value below is read only when both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), row.value.has_value()) << row.text;
    if (got) {
      EXPECT_EQ(got->value, *row.value) << row.text;
      EXPECT_EQ(got->words, row.words) << row.text;
    }
  }
}

TEST(NlMeasure, Durations) {
  struct Row {
    std::string_view text;
    bool unit_alone;
    std::optional<long> minutes;
  };
  // "day" shows the effect of unit_alone: 1440 with it, nothing without. "m" is refused even with
  // it, being too short, and 0.001 minutes is no whole minute. 1.5 hours is 1500 * 60 thousandths,
  // exactly 90 minutes.
  const Row rows[] = {
      {"2 days", false, 2880},      {"24h", false, 1440},      {"a week", false, 10080},
      {"three hours", false, 180},  {"90 minutes", false, 90}, {"1.5 hours", false, 90},
      {"2 months", false, 86400},   {"1 year", false, 525600}, {"day", true, 1440},
      {"hour", true, 60},           {"day", false, {}},        {"2", false, {}},
      {"0 days", false, {}},        {"2 apples", false, {}},   {"m", true, {}},
      {"0.001 minutes", false, {}},
  };
  for (const auto& row : rows) {
    auto words = split_words(row.text);
    auto got = duration_at(words, 0, row.unit_alone);
    ASSERT_EQ(got.has_value(), row.minutes.has_value()) << row.text;
    if (got) EXPECT_EQ(got->amount, *row.minutes) << row.text;
  }
}

TEST(NlMeasure, AgeTestsUseWholeDaysWhenTheyCan) {
  using P = std::pair<std::string, std::string>;
  // 2880 / 1440 is 2 and 43200 / 1440 is 30, both without remainder, so these two are in days.
  EXPECT_EQ(age_test('-', 2880), (P{"-mtime", "-2"}));
  EXPECT_EQ(age_test('+', 43200), (P{"-mtime", "+30"}));
  EXPECT_EQ(age_test('-', 60), (P{"-mmin", "-60"}));
  EXPECT_EQ(age_test('-', 2160), (P{"-mmin", "-2160"}));  // a day and a half
}

TEST(NlMeasure, Globs) {
  // A wildcard word comes back as typed unless it starts with '-' or holds a slash. "." has
  // nothing after the dot to look up and is too short to be tried without it.
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {{"*.log", "*.log"},
                                                                          {".log", "*.log"},
                                                                          {"log", "*.log"},
                                                                          {"logs", "*.log"},
                                                                          {"python", "*.py"},
                                                                          {"Python", "*.py"},
                                                                          {"PDF", "*.pdf"},
                                                                          {"c", "*.c"},
                                                                          {".c", "*.c"},
                                                                          {"test*", "test*"},
                                                                          {"a", std::nullopt},
                                                                          {"o", std::nullopt},
                                                                          {"notes", std::nullopt},
                                                                          {"-*.log", std::nullopt},
                                                                          {"src/*.c", std::nullopt},
                                                                          {"", std::nullopt},
                                                                          {".", std::nullopt}};
  for (const auto& [word, expected] : rows) EXPECT_EQ(glob_for(word), expected) << word;
}

TEST(NlMeasure, FileLikeNames) {
  for (std::string_view name : {"notes.txt", "site.tar.gz", "a.c", "Makefile.am", "photo.JPEG"})
    EXPECT_TRUE(looks_like_file(name)) << name;
  // Reasons differ by row: no dot, only a leading dot, digits alone after it, nothing after it, a
  // second dot before it, or more than five characters.
  for (std::string_view name :
       {"src", ".bashrc", "v1.2", "..", "a.", "dir/.hidden", "x..y", "name.toolongext", ""})
    EXPECT_FALSE(looks_like_file(name)) << name;
}

}  // namespace
}  // namespace balgin_nl
