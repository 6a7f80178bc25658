#include "nl/extract.hpp"

#include <algorithm>
#include <cctype>

#include "nl/lowercase.hpp"
#include "sys/text.hpp"

namespace balgin_nl {

namespace {

bool is_stop_word(std::string_view word) {
  return std::ranges::any_of(stop_words, [&](auto stop) { return lower_equals(word, stop); });
}

// Splits on runs of white space without allocating: each call yields the next word, or an empty
// view at the end.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}

  std::string_view next() {
    std::size_t begin = skip(pos_, true);
    std::size_t end = skip(begin, false);
    pos_ = end;
    return text_.substr(begin, end - begin);
  }

  // Where a word returned by next() starts within the text.
  std::size_t offset_of(std::string_view word) const {
    return static_cast<std::size_t>(word.data() - text_.data());
  }

 private:
  // Advances over characters while their blankness equals `blank`.
  std::size_t skip(std::size_t i, bool blank) const {
    while (i < text_.size()) {
      const balgin_sys::Utf8Char c = balgin_sys::decode_utf8(text_, i);
      if ((c.valid && is_space(c.code)) != blank) break;
      i += c.size;
    }
    return i;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The text strictly between the first two `quote` characters; nothing when they form no pair.
std::optional<std::string_view> quoted(std::string_view tail, char quote) {
  auto open = tail.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  auto close = tail.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return tail.substr(open + 1, close - open - 1);
}

struct Read {
  std::string object;
  std::size_t end;  // how much of the tail was read
  bool quoted = false;
};

std::optional<Read> read_object(std::string_view whole_tail) {
  auto tail = trim_space(whole_tail);
  while (!tail.empty() && trailing_punctuation.find(tail.back()) != std::string_view::npos)
    tail.remove_suffix(1);
  tail = trim_space(tail);

  // Quoting is how a user says "exactly this", so a quoted object is kept verbatim; a double pair
  // wins over a single one because an apostrophe is as likely to be part of a word.
  for (char quote : {'"', '\''}) {
    if (auto inner = quoted(tail, quote)) {
      if (inner->empty()) return std::nullopt;
      auto close = static_cast<std::size_t>(inner->data() - whole_tail.data()) + inner->size() + 1;
      return Read{std::string(*inner), close, true};
    }
  }

  // First and last words that are not filler; the object is everything from one to the other.
  Words words(tail);
  std::string_view first;
  std::string_view last;
  for (auto w = words.next(); !w.empty(); w = words.next()) {
    if (is_stop_word(w)) continue;
    if (first.empty()) first = w;
    last = w;
  }
  if (first.empty()) return std::nullopt;

  auto begin = words.offset_of(first);
  auto end = words.offset_of(last) + last.size();
  Words kept(tail.substr(begin, end - begin));
  std::string object;
  object.reserve(end - begin);
  for (auto w = kept.next(); !w.empty(); w = kept.next()) {
    if (!object.empty()) object += ' ';
    object += w;
  }
  return Read{std::move(object), whole_tail.size()};
}

}  // namespace

std::optional<Found> find_object(std::string_view request, MarkerList markers) {
  const std::string lowered = to_lower(request);
  for (auto marker : markers) {
    auto at = lowered.find(marker);
    if (at == std::string::npos) continue;
    // The lower-cased copy may be longer or shorter than the request, so its offsets are carried
    // back character by character; the object is cut from the request to keep the user's case.
    auto start = source_offset(request, at + marker.size());
    if (auto read = read_object(request.substr(start))) {
      auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
      const bool cuts = start > 0 && start < request.size() && word_char(request[start - 1]) &&
                        word_char(request[start]);
      return Found{std::move(read->object), source_offset(request, at), start + read->end,
                   read->quoted, cuts};
    }
  }
  return std::nullopt;
}

std::optional<std::string> object_after(std::string_view request, MarkerList markers) {
  auto found = find_object(request, markers);
  if (!found) return std::nullopt;
  return std::move(found->object);
}

bool is_list_intent(std::string_view match_form) {
  auto contains = [&](std::string_view phrase) {
    return match_form.find(phrase) != std::string_view::npos;
  };
  if (contains("list") || contains("what's in") || contains("what is in") ||
      contains("dir listing"))
    return true;
  if (contains("show") &&
      (contains("files") || contains("contents") || contains("directory") || contains("folder")))
    return true;
  return trim_space(match_form) == "ls";
}

bool names_current_place(std::string_view object) {
  // Naming the current directory adds nothing, and the shell does not expand ~, so passing it on
  // would list a directory literally called ~.
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{"", "current", "here", "this", ".", "~"},
      [&](auto same) { return lower_equals(object, same); });
}

std::optional<std::string> list_path(std::string_view request) {
  auto object = object_after(request, list_location_markers);
  if (!object || names_current_place(*object)) return std::nullopt;
  return object;
}

bool is_home(std::string_view text) {
  return std::ranges::any_of(home_words, [&](auto home) { return lower_equals(text, home); });
}

}  // namespace balgin_nl
