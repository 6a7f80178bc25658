#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Reading the object of a request (a directory to make, a place to go to, a file to show, a
// location to list) from the words that follow a marker phrase.
namespace balgin_nl {

using MarkerList = std::span<const std::string_view>;

// Each list is searched in order; a blank inside a marker is part of it, so " dir " only matches
// the whole word.
inline constexpr std::array<std::string_view, 5> dir_name_markers = {"called", "named", "folder",
                                                                     "directory", " dir "};

inline constexpr std::array<std::string_view, 11> change_dir_markers = {
    "go to",   "cd into",  "change to", "change into", "navigate to", "switch to",
    "move to", "open the", "go into",   "go ",         "cd "};

inline constexpr std::array<std::string_view, 7> file_markers = {
    "cat ",          "print the file",   "read the file",
    "show the file", "show me the file", "contents of the file",
    "open the file"};

inline constexpr std::array<std::string_view, 6> list_location_markers = {
    "contents of", "inside of", "inside", "within", " in ", " of "};

// Filler words dropped from either end of an object.
inline constexpr std::array<std::string_view, 22> stop_words = {
    "a",      "an",   "the",       "to",      "in",       "into",  "of",    "my",
    "me",     "this", "that",      "here",    "file",     "show",  "named", "called",
    "folder", "dir",  "directory", "current", "contents", "please"};

// Sentence punctuation removed from the end of an object before it is read.
inline constexpr std::string_view trailing_punctuation = "!.?";

inline constexpr std::array<std::string_view, 3> home_words = {"~", "$home", "home"};

// An object with where it was found: `begin` is where its marker starts and `end` where the text
// read for it ends (the closing quote, or the end of the request), both byte offsets into the
// request.
struct Found {
  std::string object;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quoted = false;
  // The marker ended inside a word ("show the file" in "show the files"), so the object starts
  // with the rest of that word.
  bool cuts_word = false;
};

std::optional<Found> find_object(std::string_view request, MarkerList markers);

// The object that follows the first marker that yields one. `request` is the trimmed request as
// typed; the object keeps its case, and markers match regardless of case.
std::optional<std::string> object_after(std::string_view request, MarkerList markers);

// `match_form` is the lower-cased request with one blank added at each end.
bool is_list_intent(std::string_view match_form);

// The location a listing request names, or nothing when it names none or only the current or
// home directory.
std::optional<std::string> list_path(std::string_view request);

// Whether a listed location only names the current or home directory ("here", "~").
bool names_current_place(std::string_view object);

bool is_home(std::string_view text);

}  // namespace balgin_nl
