#include "nl/resolve.hpp"

#include <algorithm>
#include <span>

#include "nl/everyday.hpp"
#include "nl/extract.hpp"
#include "nl/measure.hpp"
#include "nl/intents.hpp"
#include "nl/pipeline.hpp"
#include "nl/lowercase.hpp"
#include "nl/words.hpp"
#include "shell/quote.hpp"

namespace balgin_nl {

namespace {

using Phrases = std::span<const std::string_view>;

// A rule that answers one fixed command when the request contains one of its phrases or is
// exactly one of its words, and every other word of the request is one of its vocabulary or
// filler.
struct FixedRule {
  Phrases phrases;
  Phrases words;
  Vocabulary vocabulary;
  std::string_view program;
  std::string_view arg;  // empty: no argument
  std::string_view explanation;
  std::string_view command = {};  // the command text as written, when it is not rendered
};

constexpr std::string_view pwd_phrases[] = {
    "what directory am i in", "which directory am i in", "what folder am i in",
    "which folder am i in", "where am i",        "current directory",      "current dir", "current folder", "current path",
    "working directory", "print working directory"};
constexpr std::string_view pwd_words[] = {"pwd"};
constexpr std::string_view whoami_phrases[] = {"who am i",  "current user", "which user",
                                               "what user", "my username",  "my user name"};
constexpr std::string_view whoami_words[] = {"whoami"};
constexpr std::string_view date_phrases[] = {
    "what time is it",  "what's the time", "what is the time", "what's the date",
    "what is the date", "current date",    "current time",     "today's date",
    "show the date",    "print the date",  "display the date", "show date",
    "print date",       "date and time"};
constexpr std::string_view date_words[] = {"date"};
constexpr std::string_view clear_phrases[] = {"clear the screen", "clear the terminal",
                                              "clear screen", "clear terminal"};
constexpr std::string_view clear_words[] = {"clear", "cls"};
constexpr std::string_view df_phrases[] = {"disk space",     "disk usage", "how much disk",
                                           "how much space", "free space", "space left"};
constexpr std::string_view ps_phrases[] = {"what's running",    "what is running",    "running processes",
                                           "show processes",    "list processes",     "which processes",
                                           "list all processes", "show all processes", "all processes"};
constexpr std::string_view git_phrases[] = {"git status",       "my git status", "what changed",
                                            "what has changed", "show changes",  "what's changed",
                                            "any changes"};

// "list files" and "in" stay with pwd so that "list files in the current directory" keeps the
// answer it has always had.
constexpr std::string_view pwd_vocabulary[] = {"where", "am",     "i",     "current", "directory",
                                               "dir",   "folder", "path",  "working", "print",
                                               "in",    "list",   "files", "which",   "right"};
constexpr std::string_view whoami_vocabulary[] = {"who",    "am", "i",  "current",  "user", "which",
                                                  "logged", "in", "as", "username", "name"};
constexpr std::string_view date_vocabulary[] = {
    "time", "it", "what's", "the", "date", "current", "today's", "today", "now", "day", "and"};
constexpr std::string_view clear_vocabulary[] = {"clear",    "the",     "screen",
                                                 "terminal", "console", "window"};
constexpr std::string_view df_vocabulary[] = {
    "disk",      "space",     "usage", "much",  "free", "left",   "there",
    "available", "remaining", "on",    "drive", "hard", "drives", "disks",
    "in",        "total",     "used",  "have",  "i",    "system", "file", "amount",
    "human",     "readable",  "form"};
constexpr std::string_view ps_vocabulary[] = {
    "what's", "running", "processes", "process", "list", "currently", "are", "there", "active"};
constexpr std::string_view git_vocabulary[] = {
    "git",     "status",      "what",    "changed", "has",       "changes", "what's",
    "any",     "are",         "there",   "have",    "in",        "repo",    "repository",
    "working", "tree",        "current", "folder",  "directory", "since",   "last",
    "commit",  "uncommitted", "pending", "made",    "i",         "been"};

constexpr FixedRule fixed_rules[] = {
    {pwd_phrases, pwd_words, pwd_vocabulary, "pwd", "", "print the current directory"},
    {whoami_phrases, whoami_words, whoami_vocabulary, "whoami", "", "show the current user"},
    {date_phrases, date_words, date_vocabulary, "date", "", "show the date and time"},
    {clear_phrases, clear_words, clear_vocabulary, "clear", "", "clear the screen"},
    {df_phrases, {}, df_vocabulary, "df", "-h", "show disk usage"},
    {ps_phrases, {}, ps_vocabulary, "ps", "aux", "list running processes"},
    {git_phrases,
     {},
     git_vocabulary,
     "git",
     "status",
     "show git working-tree status",
     "git status"},
};

constexpr std::string_view mkdir_vocabulary[] = {"make",      "create", "new",    "folder",
                                                 "directory", "dir",    "called", "named",
                                                 "empty",     "with",   "name"};
constexpr std::string_view cd_vocabulary[] = {
    "go",     "to",        "into", "change", "navigate", "switch", "move", "open", "cd",
    "folder", "directory", "dir",  "back",   "take",     "enter",  "the",  "jump", "let's"};
constexpr std::string_view cat_vocabulary[] = {"file", "print", "read", "contents", "content",
                                               "open", "cat",   "of",   "inside",   "output"};
constexpr std::string_view ls_vocabulary[] = {
    "list",     "files",   "file",   "contents", "content",    "directory", "folder",
    "dir",      "what's",  "in",     "hidden",   "everything", "including", "of",
    "ls",       "listing", "inside", "within",   "here",       "current",   "there",
    "dotfiles", "and",     "things", "stuff",    "is",         "that",      "ones"};

// Words that join a second thought to an object ("src sorted by size", "a and b"): an object read
// up to the end of the request that holds one was not meant as one name, unless it was quoted.
constexpr std::string_view connectors[] = {
    "and",     "or",        "then",        "by",       "with",   "from",   "for",
    "than",    "sorted",    "containing",  "contains", "using",  "into",   "to",
    "except",  "excluding", "recursively", "named",    "called", "bigger", "larger",
    "smaller", "older",     "newer",       "modified", "but",    "if",     "not",
    "only",    "where",     "which",       "that",     "lines",  "words"};

bool plain_object(const Found& found) {
  if (found.quoted) return true;
  const auto words = split_words(found.object);
  for (const auto& word : words) {
    if (std::ranges::find(connectors, word.key) != std::end(connectors)) return false;
    // "structure a/b/c": a path among other words is the name, and the other words are not.
    if (words.size() > 1 &&
        (word.text.find('/') != std::string_view::npos || looks_like_file(word.text)))
      return false;
  }
  return true;
}

// Several words unquoted that hold a word of listing ("the current directory tree skipping SVN
// files") are a sentence, not one folder's name.
bool sentence_object(const Found& found) {
  if (found.quoted) return false;
  const auto words = split_words(found.object);
  return words.size() > 1 && std::ranges::any_of(words, [](const Word& w) {
           return w.key == "files" || w.key == "file" || w.key == "tree" || w.key == "directory" ||
                  w.key == "folder" || w.key == "directories" || w.key == "folders";
         });
}

// "what's in my PATH" asks about a variable: a name all in capitals is far more often one than a
// directory.
bool in_capitals(std::string_view name) {
  return name.size() > 1 &&
         std::ranges::all_of(name, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// The rule answers with the object when the object is one name and the rest of the request is
// the rule's own words.
std::optional<Found> object_for(std::string_view request, MarkerList markers,
                                Vocabulary vocabulary) {
  auto found = find_object(request, markers);
  if (!found || found->cuts_word || !plain_object(*found)) return std::nullopt;
  const Span used[] = {{found->begin, found->end}};
  if (!accounts_for(request, used, vocabulary)) return std::nullopt;
  return found;
}

constexpr std::string_view make_words[] = {"make", "create", "new"};
constexpr std::string_view dir_words[] = {"folder", "directory", " dir "};
constexpr std::string_view show_all_words[] = {"hidden", " all ", "everything", "including hidden"};

bool contains_any(std::string_view text, Phrases phrases) {
  return std::ranges::any_of(
      phrases, [&](auto phrase) { return text.find(phrase) != std::string_view::npos; });
}

// Only ASCII letters fold here: the fixed words are plain ASCII, and a request that merely looks
// like one (PWD in full-width letters) is not that command.
bool equals_word(std::string_view request, std::string_view word) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return request.size() == word.size() &&
         std::ranges::equal(request, word, [&](char a, char b) { return fold(a) == fold(b); });
}

std::optional<Resolution> change_dir(std::string_view request) {
  auto target = object_for(request, change_dir_markers, cd_vocabulary);
  if (!target) return std::nullopt;
  // Three plain words or more unquoted ("the manual page of rsync") are a sentence, not a folder.
  if (const auto words = split_words(target->object);
      !target->quoted && words.size() >= 3 && std::ranges::all_of(words, [](const Word& w) {
        return std::ranges::all_of(w.text, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
      }))
    return std::nullopt;
  if (is_home(target->object)) return res("cd", {}, "go to the home directory");
  // "go up one directory" names no place called "up one": it means the parent.
  for (std::string_view up : {"up", "up one", "up a", "up one level", "up a level", "one level up",
                              "a level up", "parent", "the parent", "up to the parent"}) {
    if (lower_equals(target->object, up)) return res_arg("cd", "..", "go to the parent directory");
  }
  return res_arg("cd", std::move(target->object), "change directory");
}

// Whether the request says "open the file" followed by a blank, as in "open the file notes.txt",
// whatever blank the user typed; "open the files folder" is a place, not a file.
bool opens_a_file(std::string_view match) {
  constexpr std::string_view phrase = "open the file";
  for (auto at = match.find(phrase); at != std::string_view::npos;
       at = match.find(phrase, at + 1)) {
    if (starts_with_space(match.substr(at + phrase.size()))) return true;
  }
  return false;
}

std::optional<Resolution> show_file(std::string_view request) {
  auto name = object_for(request, file_markers, cat_vocabulary);
  if (!name) return std::nullopt;
  return res_arg("cat", std::move(name->object), "show a file's contents");
}

std::optional<Resolution> list(std::string_view request, std::string_view match) {
  if (!is_list_intent(match)) return std::nullopt;
  std::vector<std::string> args;
  if (contains_any(match, show_all_words)) args.emplace_back("-la");
  std::vector<Span> used;
  if (auto place = find_object(request, list_location_markers)) {
    // Listing a name that ends like a file (notes.txt, site.tar.gz) is a question about that
    // file, which the rules after this one answer.
    if (place->cuts_word || !plain_object(*place) || looks_like_file(place->object) ||
        in_capitals(place->object) || sentence_object(*place))
      return std::nullopt;
    // "my home directory" names no folder called home, and the shell does not expand ~.
    if (lower_equals(place->object, "home")) return std::nullopt;
    used.push_back({place->begin, place->end});
    if (!names_current_place(place->object)) args.push_back(std::move(place->object));
  }
  if (!accounts_for(request, used, ls_vocabulary)) return std::nullopt;
  return res("ls", std::move(args), "list directory contents");
}

}  // namespace

std::string render(std::string_view program, const std::vector<std::string>& args) {
  return balgin_shell::quote_command(program, args);
}

Resolution res(std::string_view program, std::vector<std::string> args,
               std::string_view explanation) {
  auto command = render(program, args);
  return {std::string(program), std::move(args), std::move(command), std::string(explanation)};
}

Resolution res_arg(std::string_view program, std::string arg, std::string_view explanation) {
  std::vector<std::string> args;
  args.push_back(std::move(arg));
  return res(program, std::move(args), explanation);
}

Resolution res_prog(std::string_view program, std::vector<std::string> args,
                    std::string_view command, std::string_view explanation) {
  return {std::string(program), std::move(args), std::string(command), std::string(explanation)};
}

bool too_long(std::string_view request) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : request) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank && !in_word && ++words > max_request_words) return true;
    in_word = !blank;
  }
  return false;
}

std::optional<Resolution> resolve(std::string_view input) {
  const auto request = trim_space(input);
  if (request.empty() || too_long(request)) return std::nullopt;
  // No command can carry a NUL: a program reads each word only up to one, and the shell refuses
  // a line that holds one rather than run words other than those shown.
  if (request.find('\0') != std::string_view::npos) return std::nullopt;

  // Blanks at both ends let a phrase such as " rm " match a whole word at either end.
  std::string match;
  match.reserve(request.size() + 2);
  match += ' ';
  append_lower(match, request);
  match += ' ';
  if (contains_any(match, refusal_words)) return std::nullopt;

  for (const auto& rule : fixed_rules) {
    bool holds = std::ranges::any_of(rule.words, [&](auto w) { return equals_word(request, w); }) ||
                 (contains_any(match, rule.phrases) && accounts_for(request, {}, rule.vocabulary));
    if (!holds) continue;
    if (!rule.command.empty())
      return res_prog(rule.program, {std::string(rule.arg)}, rule.command, rule.explanation);
    if (rule.arg.empty()) return res(rule.program, {}, rule.explanation);
    return res_arg(rule.program, std::string(rule.arg), rule.explanation);
  }

  // The tables below account for every word of a request, so they go before the rules that read
  // whatever follows a marker ("open the manual page of rsync" is no place to go to).
  if (auto piped = resolve_pipeline(request)) return piped;
  if (auto intent = resolve_intent(request)) return intent;

  if (contains_any(match, make_words) && contains_any(match, dir_words)) {
    if (auto name = object_for(request, dir_name_markers, mkdir_vocabulary))
      return res_arg("mkdir", std::move(name->object), "make a directory");
  }

  // "open the" also starts a change-directory target, so a request that names a file after it
  // would otherwise change into the file; such a request is read as a file first.
  const bool opens_file = opens_a_file(match);
  if (opens_file) {
    if (auto shown = show_file(request)) return shown;
  }
  if (auto moved = change_dir(request)) return moved;
  if (!opens_file) {
    if (auto shown = show_file(request)) return shown;
  }

  if (auto listed = list(request, match)) return listed;
  return resolve_everyday(request);
}

}  // namespace balgin_nl
