#pragma once

// Finding text in the terminal: the scrollback and the screen, each line as the program wrote
// it (rows a line wrapped onto are joined, a wide character is one character), by a literal
// text or a regular expression, ignoring case unless asked.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "term/term.hpp"

namespace balgin_desktop {

struct SearchQuery {
  std::string pattern;  // UTF-8
  bool regex = false;
  bool case_sensitive = false;
};

// Rows are numbered as the scrollback counts lines: the oldest line kept is
// scrollback.total() - scrollback.size(), the screen's first row is scrollback.total(), so a
// number stays with its text while output scrolls. The end is the match's last cell (inclusive;
// the right half of a wide character).
struct SearchMatch {
  std::uint64_t start_row;
  unsigned start_col;
  std::uint64_t end_row;
  unsigned end_col;
  bool operator==(const SearchMatch&) const = default;
};

struct SearchResult {
  std::vector<SearchMatch> matches;  // in reading order
  bool truncated = false;            // more matched than were asked for
};

// A compiled query, to be run over many terminals (or one many times).
class Searcher {
 public:
  // The error says what is wrong with an expression, and where.
  static std::expected<Searcher, std::string> compile(const SearchQuery& query);
  Searcher(Searcher&&) noexcept;
  Searcher& operator=(Searcher&&) noexcept;
  ~Searcher();

  // At most max_matches; fails only when an expression is too costly to run on some line.
  std::expected<SearchResult, std::string> run(const balgin_term::Term& term,
                                               std::size_t max_matches) const;

 private:
  struct Impl;
  explicit Searcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::size_t kMaxSearchMatches = 10000;
inline constexpr std::size_t kMaxSearchPattern = 1024;

}  // namespace balgin_desktop
