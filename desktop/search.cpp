#include "desktop/search.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <utility>

#include "sys/text.hpp"

namespace balgin_desktop {

using balgin_term::Cell;
using balgin_term::Term;
using balgin_term::Wrap;

namespace {

// Steps a pathological expression may take on one line before the search gives up on it: far
// beyond any sensible pattern on a terminal line, far below a hang.
constexpr std::uint32_t kMatchLimit = 1'000'000;

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct ContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

// The rows of the scrollback, then those of the screen, under one numbering.
class Rows {
 public:
  explicit Rows(const Term& term) : term_(term), kept_(term.scrollback.size()) {}
  std::size_t count() const { return kept_ + term_.screen.rows(); }
  std::span<const Cell> cells(std::size_t k) const {
    return k < kept_ ? term_.scrollback.stored(k) : term_.screen.row(unsigned(k - kept_));
  }
  // Whether row k goes on in row k + 1. The scrollback's last line never goes on into the
  // alternate screen, which holds another program's text.
  Wrap wrap(std::size_t k) const {
    if (k < kept_) {
      if (k + 1 == kept_ && term_.alt) return Wrap::None;
      return term_.scrollback.wrap(k);
    }
    if (k + 1 == count()) return Wrap::None;
    return term_.screen.wrap(unsigned(k - kept_));
  }
  std::uint64_t number(std::size_t k) const { return term_.scrollback.total() - kept_ + k; }

 private:
  const Term& term_;
  std::size_t kept_;
};

// One line's text in UTF-8 and, once a match needs them, where its characters came from.
struct LineText {
  std::string text;
  struct Place {
    std::size_t offset;  // of its first byte in text
    std::size_t row;     // in Rows' numbering
    unsigned col;
    unsigned width;
  };
  std::vector<Place> places;
  std::size_t first = 0;  // the line's first row
};

// The line starting at row first, ending at the first row that does not wrap; returns the row
// after it. Blank cells are spaces, trailing ones dropped; a padded wrap's blank is no text. With
// places, also where each character is: most lines match nothing and never need them.
template <bool kPlaces>
std::size_t read_line(const Rows& rows, std::size_t first, LineText& out) {
  out.text.clear();
  out.places.clear();
  out.first = first;
  std::size_t k = first;
  std::size_t trimmed = 0;         // text size without its trailing blanks
  std::size_t trimmed_places = 0;  // places likewise
  while (true) {
    const std::span<const Cell> cells = rows.cells(k);
    const Wrap wrap = rows.wrap(k);
    std::size_t n = cells.size();
    if (wrap == Wrap::Padded && n > 0 && cells[n - 1].c == U' ') --n;
    for (std::size_t col = 0; col < n; ++col) {
      const char32_t c = cells[col].c;
      if (c == 0) continue;  // the right half of a wide character
      if constexpr (kPlaces) {
        const unsigned width = col + 1 < cells.size() && cells[col + 1].c == 0 ? 2 : 1;
        out.places.push_back({out.text.size(), k, static_cast<unsigned>(col), width});
      }
      if (c < 0x80) {
        out.text.push_back(static_cast<char>(c));
      } else {
        char buf[4];
        out.text.append(buf, balgin_sys::encode_utf8(c, buf));
      }
      if (c != U' ') {
        trimmed = out.text.size();
        if constexpr (kPlaces) trimmed_places = out.places.size();
      }
    }
    ++k;
    if (wrap == Wrap::None || k == rows.count()) break;
  }
  out.text.resize(trimmed);
  if constexpr (kPlaces) out.places.resize(trimmed_places);
  return k;
}

}  // namespace

struct Searcher::Impl {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, ContextFree> context;
};

Searcher::Searcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Searcher::Searcher(Searcher&&) noexcept = default;
Searcher& Searcher::operator=(Searcher&&) noexcept = default;
Searcher::~Searcher() = default;

std::expected<Searcher, std::string> Searcher::compile(const SearchQuery& query) {
  if (query.pattern.empty()) return std::unexpected(std::string("nothing to search for"));
  if (query.pattern.size() > kMaxSearchPattern)
    return std::unexpected(std::string("the pattern is longer than 1024 bytes"));
  if (!balgin_sys::valid_utf8(query.pattern))
    return std::unexpected(std::string("the pattern is not UTF-8 text"));
  std::uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK;
  if (!query.regex) options |= PCRE2_LITERAL;
  if (!query.case_sensitive) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE at = 0;
  std::unique_ptr<pcre2_code, CodeFree> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(query.pattern.data()), query.pattern.size(),
                    options, &error, &at, nullptr));
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return std::unexpected(
        "invalid regular expression: " + std::string(reinterpret_cast<const char*>(message)) +
        " at offset " + std::to_string(at));
  }
  // Without the JIT (not built for this processor) the interpreter gives the same answers.
  (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  std::unique_ptr<pcre2_match_context, ContextFree> context(pcre2_match_context_create(nullptr));
  if (!context) return std::unexpected(std::string("out of memory"));
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kMatchLimit);
  auto impl = std::make_unique<Impl>();
  impl->code = std::move(code);
  impl->context = std::move(context);
  return Searcher(std::move(impl));
}

std::expected<SearchResult, std::string> Searcher::run(const Term& term,
                                                       std::size_t max_matches) const {
  SearchResult result;
  const Rows rows(term);
  std::unique_ptr<pcre2_match_data, DataFree> data(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!data) return std::unexpected(std::string("out of memory"));
  LineText line;
  for (std::size_t k = 0; k < rows.count();) {
    k = read_line<false>(rows, k, line);
    bool placed = false;
    auto subject = reinterpret_cast<PCRE2_SPTR>(line.text.data());
    PCRE2_SIZE from = 0;
    std::size_t place = 0;  // the first place at or after from
    while (from <= line.text.size()) {
      const int rc = pcre2_match(impl_->code.get(), subject, line.text.size(), from,
                                 PCRE2_NO_UTF_CHECK, data.get(), impl_->context.get());
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
            rc == PCRE2_ERROR_HEAPLIMIT)
          return std::unexpected(std::string("the expression takes too long to search with"));
        return std::unexpected(std::string("the search failed"));
      }
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
      const PCRE2_SIZE start = ovector[0];
      const PCRE2_SIZE end = ovector[1];
      if (end == start) {
        // An empty match marks nothing; the search goes on from the next character.
        if (start >= line.text.size()) break;
        from = start + 1;
        while (from < line.text.size() && (line.text[from] & 0xC0) == 0x80) ++from;
        continue;
      }
      if (result.matches.size() == max_matches) {
        result.truncated = true;
        return result;
      }
      if (!placed) {
        // The same text again, now with its places; the subject's bytes do not change.
        read_line<true>(rows, line.first, line);
        subject = reinterpret_cast<PCRE2_SPTR>(line.text.data());
        placed = true;
      }
      while (line.places[place].offset < start) ++place;
      std::size_t last = place;
      while (last + 1 < line.places.size() && line.places[last + 1].offset < end) ++last;
      const LineText::Place& a = line.places[place];
      const LineText::Place& b = line.places[last];
      result.matches.push_back(
          {rows.number(a.row), a.col, rows.number(b.row), b.col + b.width - 1});
      from = end;
    }
  }
  return result;
}

}  // namespace balgin_desktop
