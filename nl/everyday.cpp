/*
 * Turns a plain-English request into one command line by trying a table of rules in a fixed order.
 * Each rule pairs a builder with a vocabulary: the builder looks for its own words in a Request,
 * marks the words it has understood as used, and notes which argument they became.
 * resolve_everyday hands each builder a new Request and accepts the result only if the words left
 * unread are all in that rule's vocabulary. The first accepted rule wins, so both the order of the
 * table and the contents of the vocabularies decide what a request means. Nothing is run here; the
 * outcome is a program, its arguments and an explanation.
 */
#include "nl/everyday.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "nl/measure.hpp"
#include "nl/words.hpp"
#include "nl/find.hpp"
#include "nl/request.hpp"
#include "shell/quote.hpp"

namespace balgin_nl {

namespace {


// A builder may mark words and write notes and still give up halfway, because resolve_everyday
// drops the Request together with the failed attempt. No builder has to undo anything before it
// returns nullopt.
struct Everyday {
  // Words listed here are ignored without notice, so a word that would change the command must be
  // marked by the builder and not be added here.
  Vocabulary vocabulary;  // words the rule may leave unread
  std::optional<Built> (*build)(Request&);
};

// ---------------------------------------------------------------------------------------------
// git history, differences and branches

std::optional<Built> git_log(Request& r) {
  // "log" and "history" are too general to ask for commits by themselves, so they count only
  // beside "git", while "commits" is enough alone.
  const bool git = r.has({"git"});
  // "commit" alone is the verb ("commit all changes"), not the history.
  const bool asked = r.has({"commits"}) || r.has_phrase("commit history") ||
                     r.has_phrase("commit log") || (git && r.has({"log", "history"}));
  // The position of the noun also bounds the count below: only a number standing before it is read
  // as the number of commits.
  const auto commits = r.find({"commits", "commit", "history", "log"});
  if (!asked || commits == npos) return std::nullopt;
  // "commit", "log" and "history" are not in git_vocabulary, so a pair such as "commit history" is
  // marked whole. Marking only the word at commits would leave the other one unread and the rule
  // would be turned down.
  r.take_any({"git log", "git history", "commit history", "commit log"});
  r.use(commits);
  std::vector<std::string> args = {"log"};
  // "the last 5 commits", "5 most recent commits"
  for (std::size_t i = 0; i < r.size(); ++i) {
    // In "the last 5 commits" the number is word 2 and the noun is word 3, so 2 < 3 holds, "-n 5"
    // is added and the note quotes "5 commits". The first number that fits ends the loop.
    if (auto n = parse_count(r.key(i)); n && i < commits) {
      args.insert(args.end(), {"-n", std::to_string(*n)});
      r.use(i);
      r.note(r.said(i, commits + 1), "-n " + std::to_string(*n));
      break;
    }
  }
  if (auto said = r.take_any(
          {"one line each", "one line per commit", "oneline", "short", "brief", "compact"})) {
    args.emplace_back("--oneline");
    r.note(*said, "--oneline");
  }
  return Built{"git", std::move(args), "show the commit history"};
}

// The word "changes" alone is too weak to mean a git diff; it counts together with "staged" or
// "cached", or inside one of the longer phrases.
std::optional<Built> git_diff(Request& r) {
  // Looked up before the test below because that test depends on it, and kept so that the option
  // can be added and explained later.
  const auto staged = r.take_any({"staged", "cached"});
  // The chain stops at the first phrase found, and later ones are not marked. In "git diff of
  // staged changes" only "git diff" is taken here, and "changes" is covered by git_vocabulary.
  const bool asked = r.take("git diff") || r.take("diff") ||
                     r.take_any({"unstaged changes", "uncommitted changes"}) ||
                     (staged && r.take("changes")) || r.take("what did i change") ||
                     r.take_any({"changes i made", "changes i have made", "my changes",
                                 "what i changed", "changes i've made"});
  if (!asked) return std::nullopt;
  std::vector<std::string> args = {"diff"};
  if (staged) {
    args.emplace_back("--staged");
    r.note(*staged, "--staged");
  }
  // A place is optional here: without one the command has no path and git reports on the whole
  // working tree.
  if (auto place = place_after(r, {"in", "to", "of", "for"})) args.push_back(place->path);
  return Built{"git", std::move(args), "show changes not yet committed"};
}

std::optional<Built> git_branch(Request& r) {
  if (!r.has({"branch", "branches"})) return std::nullopt;
  std::vector<std::string> args = {"branch"};
  // At most one option is chosen. A question about the current branch is tried first, then remote
  // branches, then all of them; with none of these, plain "git branch" lists the local ones.
  if (auto said = r.take_any({"current branch", "current git branch", "which branch am i on",
                              "what branch am i on", "which branch", "what branch"})) {
    args.emplace_back("--show-current");
    r.note(*said, "--show-current");
  } else if (auto said = r.take_any({"remote", "remotes"})) {
    args.emplace_back("-r");
    r.note(*said, "-r");
  } else if (auto said = r.take_any({"all branches", "all"})) {
    args.emplace_back("-a");
    r.note(*said, "-a");
  }
  // "branch" is not in git_vocabulary, so it has to be marked here if no phrase above has covered
  // it.
  r.take_any({"branch", "branches", "git"});
  return Built{"git", std::move(args), "list git branches"};
}

// Shared by the three git rules. Words that select an option, such as "staged", "remote" or "all",
// are left out on purpose of meaning: a rule that did not act on one of them is turned down
// instead of dropping it silently.
constexpr std::string_view git_vocabulary[] = {
    "git",     "show",    "list",     "view",  "the",    "repo",    "repository", "in",
    "this",    "last",    "recent",   "most",  "latest", "past",    "local",      "branches",
    "changes", "changed", "am",       "on",    "i",      "made",    "have",       "there",
    "are",     "exact",   "lines",    "line",  "by",     "working", "tree",       "each",
    "per",     "one",     "messages", "exist", "do",     "we"};

// ---------------------------------------------------------------------------------------------
// Searching text in files

std::optional<Built> grep_text(Request& r) {
  const bool asked =
      r.has({"grep", "search", "containing", "contain", "contains", "mentioning", "mention",
             "mentions", "occurrences", "matching", "appear", "appears"}) ||
      r.has_phrase("look for") || r.has_phrase("find the word") || r.has_phrase("find the text") ||
      r.has_phrase("find the string");
  if (!asked) return std::nullopt;
  // Options written as options are read first, so that "-i" is not taken for the pattern.
  const auto ignore_case = r.take_any(
      {"ignoring case", "ignore case", "case insensitive", "case-insensitive", "case insensitively",
       "regardless of case", "in any case", "any case", "case-insensitively", "-i"});
  // Like the case option before it, this is read ahead of the pattern, so that "-w" or "whole
  // word" is already marked when the search for the pattern steps over used words.
  const auto whole_word =
      r.take_any({"as a whole word", "as a word", "whole words", "whole word", "-w"});

  // Only looked at here, not marked. The words are taken further down, once it is certain that
  // there is a pattern.
  const bool count = r.has({"count"}) || r.has_phrase("how many") || r.has_phrase("number of");
  std::optional<std::string> pattern;
  for (auto marker : {"grep for",
                      "grep",
                      "search for the word",
                      "search for the text",
                      "search for the string",
                      "search for",
                      "look for",
                      "search",
                      "containing",
                      "contain",
                      "contains",
                      "mentioning",
                      "mention",
                      "mentions",
                      "occurrences of",
                      "matching",
                      "the word",
                      "the text",
                      "the string",
                      "the pattern",
                      "word",
                      "text",
                      "string",
                      "pattern",
                      "how many times does",
                      "for"}) {
    auto at = r.phrase(marker);
    if (at == npos) continue;
    std::size_t i = at + split_words(marker).size();
    while (r.is_used(i)) ++i;
    // A pattern may begin with a dash: it is passed after -e, never read as an option.
    std::optional<std::string> found;
    // A word with a leading dash is accepted as it stands, without going through name_at, but only
    // if it is longer than the dash itself, holds no control characters and has not been taken as
    // an option.
    if (i < r.size() && r.word(i).text.starts_with('-') && r.word(i).text.size() > 1 &&
        !has_control(r.word(i).text) && !r.is_used(i))
      found = std::string(r.word(i).text);
    else
      found = name_at(r, i);
    // Keeps "files" from becoming the pattern. In "search files for x" the marker "search" points
    // at "files" and is passed over, and the later marker "for" then finds x.
    if (found && !r.word(i).key.ends_with("files")) {
      pattern = found;
      // Marks everything from the start of the marker up to the pattern, so i + 1 - at words;
      // options stepped over in between are included.
      r.use(at, i + 1 - at);
      r.note(r.said(i, i + 1), shell_word(*found));
      break;
    }
  }
  if (!pattern) return std::nullopt;

  std::string where = ".";
  // "search all files for x" searches everything here; it does not ask for file names.
  r.take_any({"all files", "all the files", "every file", "each file"});
  // Stays empty unless a kind of file is named. It is a separate argument, so the place to search
  // and the files to consider are chosen independently.
  std::string include;
  // Tells whether the place is a single file, in which case the recursive flag is left out.
  bool file_target = false;
  for (auto at =
           r.find({"in", "inside", "within", "under", "across", "through", "throughout", "search"});
       at != npos;
       at = r.find({"in", "inside", "within", "under", "across", "through", "search"}, at + 1)) {
    // i looks past articles and "all", "every" or "any" only to recognise a kind of file. The
    // attempt to read a place further down starts again from at + 1, so nothing skipped here is
    // lost to it.
    std::size_t i = skip_articles(r, at + 1);
    if (in({"all", "every", "any"}, r.key(i))) ++i;
    // "in python files", "in all *.js files"
    if (in({"files", "file"}, r.key(i + 1))) {
      // A named kind such as "python files" becomes an --include option and ends the loop, leaving
      // the place at ".". A quoted word is not read as a kind.
      if (auto glob = glob_for(r.word(i).text); glob && !r.word(i).quoted) {
        include = "--include=" + *glob;
        r.use(at, i + 2 - at);
        r.note(r.said(at, i + 2), shell_word(include));
        break;
      }
    }
    // "in all files" is everything; a place may still follow ("under /var/log").
    if (in({"files", "file"}, r.key(i))) {
      r.use(at, i + 1 - at);
      continue;
    }
    // If the words after this preposition are no place, the loop goes on to the next preposition.
    // The first real place ends it.
    if (auto place = place_at(r, at + 1)) {
      r.use(at);
      where = place->path;
      file_target = looks_like_file(where);
      r.note(r.said(at, place->end), shell_word(where));
      break;
    }
  }
  // This has to come after the pattern and the place. The bare word "files" is in the list, so a
  // "files" that belonged to "in all files" must already be marked, or it would be read as a wish
  // for file names only.
  const auto names_only = r.take_any(
      {"which files", "files that contain", "files containing", "list files", "list the files",
       "names of files", "file names", "filenames", "only the file names", "what files",
       "find files", "files which contain", "files with", "files", "-l"});
  r.take_any({"count", "how many", "number of"});
  // A count and a list of names are two different outputs, and only one of "-c" and "-l" can be
  // chosen below, so a request for both is declined.
  if (count && names_only) return std::nullopt;

  // The flags are gathered in one word. One of c, l and n is always added, so the lone dash does
  // not survive. A search of a directory that ignores case gives "-rni"; counting in a single file
  // gives "-c".
  std::string flags = "-";
  if (!file_target) flags += 'r';
  flags += count ? 'c' : names_only ? 'l' : 'n';
  if (ignore_case) flags += 'i';
  if (whole_word) flags += 'w';
  if (names_only) r.note(*names_only, "-l");
  if (count) r.note("count", "-c");
  if (ignore_case) r.note(*ignore_case, "-i");
  if (whole_word) r.note(*whole_word, "-w");
  std::vector<std::string> args = {flags};
  if (!include.empty()) args.push_back(include);
  // "-e" is its own argument directly before the pattern, which makes grep take the next argument
  // as a pattern whatever it begins with.
  if (pattern->starts_with('-')) args.emplace_back("-e");
  args.push_back(*pattern);
  args.push_back(where);
  return Built{"grep", std::move(args), "search text in files"};
}

constexpr std::string_view grep_vocabulary[] = {
    "contain", "contains", "containing", "mention", "mentions", "mentioning",
    "grep",        "search",     "look",   "find",      "for",       "lines", "line",
    "the",         "all",        "every",  "that",      "which",     "where", "show",
    "print",       "list",       "files",  "file",      "with",      "in",    "recursively",
    "occurrences", "occurrence", "of",     "instances", "text",      "word",  "string",
    "me",          "any",        "places", "times",     "appears",   "is",    "used",
    "appear",      "does",       "how",    "many",      "mentioned", "tree",  "under"};

// ---------------------------------------------------------------------------------------------
// Counting, first and last lines

std::optional<Built> count_words(Request& r) {
  if (!r.take_any({"count", "how many", "number of", "wc", "total", "line count", "word count",
                   "character count"}))
    return std::nullopt;
  std::vector<std::string> args;
  // Ties the words for one unit to the wc option that counts it.
  struct Unit {
    Keys words;
    std::string_view flag;
  };
  // More than one unit may be asked for, so the loop does not stop at a match. "count the words
  // and lines in a.txt" gives "-l -w", in the order of this table and not of the request; wc
  // prints its columns in an order of its own anyway.
  for (const Unit& unit :
       {Unit{{"lines", "line"}, "-l"}, Unit{{"words", "word"}, "-w"},
        Unit{{"characters", "character", "chars", "letters"}, "-m"}, Unit{{"bytes"}, "-c"}}) {
    if (auto at = r.find(unit.words); at != npos) {
      r.use(at);
      args.emplace_back(unit.flag);
      r.note(r.said(at, at + 1), std::string(unit.flag));
    }
  }
  // With no unit named, the request must contain "wc" itself, and wc then prints its usual counts.
  // "how many" with an unknown unit is declined.
  if (args.empty() && !r.has({"wc"})) return std::nullopt;
  auto file = file_name(r, {"in", "of", "for", "wc", "does", "inside"});
  // A file is required, since wc without one would wait for standard input.
  if (!file) return std::nullopt;
  args.push_back(*file);
  return Built{"wc", std::move(args), "count lines, words or characters"};
}

// One builder serves both programs because they share the count and the file; which of them is run
// depends on the words "first" or "last" and on whether the file is to be followed.
std::optional<Built> head_tail(Request& r) {
  const auto follow = r.take_any({"tail -f", "follow", "following", "watch", "monitor", "live",
                                  "as it grows", "keep watching", "stream", "new lines"});
  const auto first = r.find({"first", "top", "beginning", "start", "head"});
  const auto last = r.find({"last", "bottom", "end", "tail"});
  // Without following, exactly one end of the file must be named. The comparison is true both when
  // neither is found and when both are, and declines either case.
  if (!follow && (first == npos) == (last == npos)) return std::nullopt;
  // Following makes it tail even if a word such as "start" or "top" occurs, because only tail can
  // follow. In that case at may also be npos, which is why it is tested before use.
  const bool head = !follow && first != npos;
  const auto at = head ? first : last;
  std::vector<std::string> args;
  if (at != npos) {
    r.use(at);
    // "first 20 lines", "20 first lines", "last 5"
    for (auto i : {at + 1, at - 1}) {
      // Guards both neighbours at once. The index is unsigned, so when at is 0, at - 1 wraps round
      // to a huge value and is skipped here just like a position past the end.
      if (i >= r.size()) continue;
      if (auto n = parse_count(r.key(i))) {
        r.use(i);
        // One past the later of the two words. In "first 20 lines" at is 0 and i is 1, so end is
        // 2; "lines" stands there and is marked, end becomes 3 and the note quotes all three
        // words. In "20 first lines" at is 1 and i is 0, with the same result.
        std::size_t end = std::max(at, i) + 1;
        if (in({"lines", "line"}, r.key(end))) r.use(end++);
        args.insert(args.end(), {"-n", std::to_string(*n)});
        r.note(r.said(std::min(at, i), end), "-n " + std::to_string(*n));
        break;
      }
    }
  }
  // "the first line", "the last line": one line.
  if (args.empty() && at != npos && r.key(at + 1) == "line") {
    // Reached only when no number was found, so "the last 5 lines" is not changed to one line. The
    // singular "line" must follow directly.
    r.use(at + 1);
    args.insert(args.end(), {"-n", "1"});
    r.note(r.said(at, at + 2), "-n 1");
  }
  if (follow) {
    args.emplace_back("-f");
    r.note(*follow, "-f");
  }

  // Without a number or a single "line", no "-n" is passed and the programs show their default of
  // ten lines. A file is required, since both would otherwise read standard input.
  auto file = file_name(r, {"of", "in", "from", "follow", "watch", "monitor", "tail", "head"});
  if (!file) return std::nullopt;
  args.push_back(*file);
  if (head) return Built{"head", std::move(args), "show the first lines of a file"};
  return Built{"tail", std::move(args),
               follow ? "follow a file as it grows" : "show the last lines of a file"};
}

constexpr std::string_view lines_vocabulary[] = {
    "count", "lines", "line",   "words",   "characters", "of",    "in",     "the",
    "file",  "are",   "there",  "does",    "have",       "has",   "and",    "first",
    "top",   "last",  "bottom", "end",     "beginning",  "start", "head",   "tail",
    "log",   "it",    "keep",   "new",     "as",         "they",  "appear", "come",
    "from",  "-f",    "output", "contain", "total",      "code"};

// ---------------------------------------------------------------------------------------------
// Disk usage of one path

std::optional<Built> disk_usage(Request& r) {
  // These phrases are tested but not marked, which works because all their words are in
  // du_vocabulary. A phrase added here needs its words added there too.
  const bool asked = r.has_phrase("size of") || r.has_phrase("how big") ||
                     r.has_phrase("how large") || r.has_phrase("disk usage") ||
                     r.has_phrase("space used by") || r.has_phrase("space taken by") ||
                     r.has_phrase("how much space") || r.has_phrase("how much disk") ||
                     r.has({"du"}) || r.has_phrase("folder size") || r.has_phrase("directory size");
  if (!asked) return std::nullopt;
  std::optional<Place> place;
  // "this folder's size" has its place before the measure.
  if (auto size = r.find({"size"}); size != npos && size >= 2 &&
                                    in(container_nouns, r.key(size - 1)) &&
                                    in(this_words, r.key(size - 2))) {
    // The test size >= 2 keeps the two subtractions from wrapping. With "size" as word 2, words 0
    // to 2 are marked, the note quotes words 0 and 1, and the end of the place is 3, the first
    // word after it.
    place = Place{".", size + 1};
    r.use(size - 2, 3);
    r.note(r.said(size - 2, size), ".");
  }
  // The prepositions are tried before the verbs: in "what is the size of src" the path follows
  // "of", while "is" would lead to "the size". The verbs serve "how big is src".
  if (!place) place = place_after(r, {"of", "by", "for", "du"});
  if (!place) place = place_after(r, {"is", "does", "are"});
  if (!place) return std::nullopt;
  // "-s" gives one total for the path instead of a line for each directory under it, and "-h"
  // prints it in readable units.
  return Built{"du", {"-sh", place->path}, "show how much space a path takes"};
}

constexpr std::string_view du_vocabulary[] = {
    "size",   "of",        "how",  "big",   "large",  "is",       "are",   "disk",
    "usage",  "space",     "used", "taken", "take",   "takes",    "use",   "uses",
    "using",  "much",      "does", "by",    "for",    "total",    "du",    "the",
    "folder", "directory", "on",   "file",  "occupy", "occupies", "whole", "entire"};

// ---------------------------------------------------------------------------------------------
// Archives

struct ArchiveKind {
  std::string_view suffix;
  std::string_view tar_letter;  // empty: a zip
};

// The letter is placed between the action and "f": ".tar.gz" gives "-xzf", and plain ".tar", with
// an empty letter, gives "-xf". For ".zip" the entry is not a letter but a mark, which the callers
// compare to choose zip or unzip instead of tar. No suffix here is the ending of another, so their
// order does not matter.
constexpr ArchiveKind archive_kinds[] = {{".tar.gz", "z"}, {".tgz", "z"}, {".tar.bz2", "j"},
                                         {".tbz2", "j"},   {".tbz", "j"}, {".tar.xz", "J"},
                                         {".txz", "J"},    {".tar", ""},  {".zip", "zip"}};

// Judges by the name alone, without regard to case, so "A.TAR.GZ" is found as ".tar.gz". The name
// must be longer than the suffix: a file called just ".zip" is not an archive.
std::optional<ArchiveKind> archive_kind(std::string_view name) {
  std::string lower;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& kind : archive_kinds)
    if (lower.size() > kind.suffix.size() && lower.ends_with(kind.suffix)) return kind;
  return std::nullopt;
}

// Extracting is tried first, then listing, then creating, and the order matters. "extract the
// contents of a.zip" also contains a listing word, and "archive" is a noun in a listing request
// but a verb in a creating one, so creating has to wait until the other two are ruled out.
std::optional<Built> archives(Request& r) {
  // The archive the request names, if any.
  std::size_t archive_at = npos;
  // The first word that is both a name and ends in an archive suffix is taken as the archive. Both
  // later branches that read it and the target of a new archive rely on this position.
  for (std::size_t i = 0; i < r.size(); ++i)
    if (name_at(r, i) && archive_kind(r.word(i).text)) {
      archive_at = i;
      break;
    }

  if (r.take_any({"extract", "unpack", "unzip", "untar", "decompress", "uncompress", "expand",
                  "unarchive"})) {
    if (archive_at == npos) return std::nullopt;
    std::string file(r.word(archive_at).text);
    r.use(archive_at);
    // The result can be dereferenced without a test, because archive_at was set only for a word on
    // which archive_kind succeeded.
    auto kind = *archive_kind(file);
    r.note(file,
           kind.tar_letter == "zip" ? "unzip" : "tar -x" + std::string(kind.tar_letter) + "f");
    std::optional<Place> into;
    for (auto at = r.find({"to", "into", "in"}); at != npos && !into;
         at = r.find({"to", "into", "in"}, at + 1)) {
      // Skips a preposition that introduces the archive itself. In "extract files in a.tgz to out"
      // the archive is word 3 and "in" is word 2, so it is passed over, and "to" then supplies the
      // destination.
      if (at == archive_at - 1) continue;
      into = place_at(r, at + 1);
      if (into) {
        r.use(at);
        r.note(r.said(at, into->end), shell_word(into->path));
      }
    }
    if (kind.tar_letter == "zip") {
      std::vector<std::string> args = {file};
      if (into) args.insert(args.end(), {"-d", into->path});
      return Built{"unzip", std::move(args), "extract an archive"};
    }
    std::vector<std::string> args = {"-x" + std::string(kind.tar_letter) + "f", file};
    // For tar the directory follows "-C", for unzip it follows "-d". Without a destination both
    // extract into the current directory.
    if (into) args.insert(args.end(), {"-C", into->path});
    return Built{"tar", std::move(args), "extract an archive"};
  }

  // The position is tested first so that words such as "list" or "view" are marked only when an
  // archive is named; otherwise the request can still go on to the creating part.
  if (archive_at != npos &&
      r.take_any({"list", "contents", "content", "what's in", "what is in", "look inside", "inside",
                  "view", "files in", "what files", "which files"})) {
    std::string file(r.word(archive_at).text);
    r.use(archive_at);
    auto kind = *archive_kind(file);
    r.note(file,
           kind.tar_letter == "zip" ? "unzip -l" : "tar -t" + std::string(kind.tar_letter) + "f");
    if (kind.tar_letter == "zip") return Built{"unzip", {"-l", file}, "list an archive"};
    return Built{"tar", {"-t" + std::string(kind.tar_letter) + "f", file}, "list an archive"};
  }

  // Remembered for the choice of format below. It counts only when the request gives no archive
  // name.
  const bool zip_asked = r.has({"zip"});
  if (!r.take_any({"compress", "archive", "tarball", "zip", "tar", "tar.gz", "targz", "tgz", "pack",
                   "package", "bundle", "zip up"}))
    return std::nullopt;
  // The archive's own name, if given, then what goes into it.
  std::optional<std::string> target;
  if (archive_at != npos) {
    target = std::string(r.word(archive_at).text);
    r.use(archive_at);
  }
  std::optional<Place> source;
  for (std::size_t i = 0; i < r.size() && !source; ++i) {
    // Skips the archive name and the word just before it, so that the target is not read as the
    // thing to pack. In "create archive out.tgz from src" words 1 and 2 are skipped and "from" at
    // word 3 leads to src.
    if (i == archive_at || i + 1 == archive_at) continue;
    if (in({"of", "from", "compress", "archive", "zip", "tar", "up", "pack", "folder", "directory",
            "bundle", "tarball"},
           r.key(i))) {
      auto place = place_at(r, i + 1);
      // A place that is itself named like an archive is passed over, and the loop goes on looking
      // for something to pack.
      if (place && !archive_kind(place->path)) source = place;
    }
  }
  // The current directory is declined: the new archive is created there, so it would lie within
  // its own input, and "." gives no name to derive it from.
  if (!source || source->path == ".") return std::nullopt;
  // The archive is made here and named after the last part of the path: /etc gives etc.tar.gz,
  // not a file inside /etc.
  std::string base = source->path;
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  // "/var/log/" has lost its last slash by now; the remaining slash before "log" is at 4, so five
  // characters are erased and "log" is left. A lone "/" is kept as it is, because nothing follows
  // its slash, and is turned away next.
  if (auto slash = base.rfind('/'); slash != std::string::npos && slash + 1 < base.size())
    base.erase(0, slash + 1);
  // Catches forms that the earlier test on "." let through, such as "./", which has become "."
  // after its slash was removed. None of these gives a usable name.
  if (base == "/" || base == "." || base == "..") return std::nullopt;
  // The suffix of a given name decides, even if the request also says "zip"; the word matters only
  // for the default name. "zip src" gives src.zip and "compress src" gives src.tar.gz.
  const bool zip = target ? archive_kind(*target)->tar_letter == "zip" : zip_asked;
  if (!target) target = base + (zip ? ".zip" : ".tar.gz");
  r.note(source->path, shell_word(*target));
  if (zip) return Built{"zip", {"-r", *target, source->path}, "make a zip archive"};
  // Holds a value in both cases: a given target was found by its suffix, and a default one is a
  // non-empty base followed by ".tar.gz".
  auto kind = *archive_kind(*target);
  return Built{"tar",
               {"-c" + std::string(kind.tar_letter) + "f", *target, source->path},
               "make a compressed archive"};
}

constexpr std::string_view archive_vocabulary[] = {
    "create", "make",    "an",        "archive", "tarball", "compressed", "of",       "from",
    "the",    "folder",  "directory", "file",    "files",   "into",       "as",       "to",
    "called", "named",   "in",        "it",      "up",      "here",       "is",       "gz",
    "gzip",   "gzipped", "zipped",    "zip",     "tar",     "tar.gz",     "contents", "content",
    "show",   "list",    "what's",    "look",    "inside",  "new",        "and",      "save"};

// ---------------------------------------------------------------------------------------------
// Comparing, identifying, copying, moving and linking files

// Two names joined as "A and B", "A with B", "A to B", "A against B".
struct Pair {
  std::string first;
  std::string second;
};

// Reads two names starting at word from, joined by one of joins; an empty joins asks for two names
// side by side. Words are marked only on success, from the first name to the end of the second, so
// a caller can try again with another start or other joining words after a failure.
std::optional<Pair> two_names(Request& r, std::size_t from, Keys joins) {
  for (std::size_t i = skip_articles(r, from); i < r.size(); ++i) {
    if (in({"file", "files", "folder", "folders", "directory", "directories", "two"}, r.key(i)))
      continue;
    auto first = name_at(r, i);
    // Articles and filler words before the first name are stepped over, but only when they are not
    // names themselves. Any other word that is no name ends the attempt, so the function does not
    // hunt through the whole request for a pair.
    if (!first && (is_filler(r.key(i)) || in(articles, r.key(i)))) continue;
    if (!first) return std::nullopt;
    // The name may be followed by a noun, as in "the src folder to backup"; the joining word is
    // then one further on.
    std::size_t join = i + 1;
    if (in({"file", "folder", "directory", "dir"}, r.key(join))) ++join;
    // Two names side by side ("diff a b") when no joining word is asked for.
    const bool adjacent = joins.size() == 0 && name_at(r, join).has_value();
    if (!adjacent && !in(joins, r.key(join))) return std::nullopt;
    // Side by side, the second name is at join itself; otherwise it follows the joining word and
    // any article. In "copy a.txt to the file b.txt" the joining word is at 2, the article is
    // skipped to reach "file" at 4, and the second name is read at 5.
    std::size_t j = adjacent ? join : skip_articles(r, join + 1);
    if (in({"file", "folder", "directory"}, r.key(j))) ++j;
    auto second = name_at(r, j);
    if (!second) {
      if (!in(this_words, r.key(j)) && !in(here_words, r.key(j))) return std::nullopt;
      // The second name may be a place such as "here" or "this folder". If the first name is word
      // 1, the place is read from word 3; if it covers words 3 and 4, its end is 5 and j becomes
      // 4, the last word of the pair to mark.
      auto here = place_at(r, i + 2);
      if (!here) return std::nullopt;
      second = here->path;
      j = here->end - 1;
    }
    r.use(i, j + 1 - i);
    return Pair{*first, *second};
  }
  return std::nullopt;
}

std::optional<Built> compare_files(Request& r) {
  auto verb = r.find({"compare", "diff", "difference", "differences", "different", "differ"});
  if (verb == npos) return std::nullopt;
  r.use(verb);
  auto start = r.find({"between", "compare", "diff", "of"});
  // Three attempts are made, from the most definite to the loosest: after a word such as
  // "between", then from the start of the request, and last side by side. The second finds names
  // that stand before the comparing word, as in "a.txt and b.txt differ".
  auto pair = two_names(r, start == npos ? 0 : start + 1,
                        {"and", "with", "to", "against", "vs", "versus", "vs."});
  if (!pair) pair = two_names(r, 0, {"and", "with", "to", "against", "vs", "versus"});
  // The empty list permits names with no joining word. This is allowed only after "diff" or
  // "compare", where "diff a b" is the usual way to write it.
  if (!pair && in({"diff", "compare"}, r.key(verb))) pair = two_names(r, verb + 1, {});
  if (!pair) return std::nullopt;
  std::vector<std::string> args;
  // Without "-r" diff does not descend into the common subdirectories of two directories.
  if (auto said = r.take_any({"folders", "directories", "recursively", "dirs"})) {
    args.emplace_back("-r");
    r.note(*said, "-r");
  }
  if (r.take("side by side")) {
    args.emplace_back("-y");
    r.note("side by side", "-y");
  }
  r.note(pair->first + " and " + pair->second,
         shell_word(pair->first) + " " + shell_word(pair->second));
  args.push_back(pair->first);
  args.push_back(pair->second);
  return Built{"diff", std::move(args), "compare two files line by line"};
}

// A MIME phrase is enough by itself, so it is looked up first; the other phrases are tried only
// when it is absent.
std::optional<Built> file_type(Request& r) {
  const auto mime = r.take_any({"mime type", "mime-type", "mimetype"});
  if (!mime && !r.take_any({"file type", "type of file", "kind of file", "type of", "kind of",
                            "what type", "what kind", "identify", "sort of file", "what sort"}))
    return std::nullopt;
  auto name = name_after(r, {"of", "is", "file", "identify", "for"});
  if (!name) return std::nullopt;
  std::vector<std::string> args;
  if (mime) {
    args.emplace_back("--mime-type");
    r.note(*mime, "--mime-type");
  }
  r.note(*name, shell_word(*name));
  args.push_back(*name);
  return Built{"file", std::move(args), "tell what kind of file it is"};
}

constexpr std::string_view compare_vocabulary[] = {
    "compare", "between", "the",  "files", "file", "two",      "what",    "is",    "are",
    "of",      "and",     "show", "type",  "kind", "what's",   "this",    "check", "determine",
    "tell",    "sort",    "how",  "do",    "does", "contents", "content", "line",  "by"};

// Copying, moving and renaming share one form, a verb followed by an old and a new name. Moving
// and renaming both run mv and differ only in the summary.
std::optional<Built> copy_move(Request& r) {
  struct Verb {
    Keys words;
    std::string_view program;
    std::string_view summary;
  };
  for (const Verb& verb : {Verb{{"copy", "cp", "duplicate"}, "cp", "copy"},
                           Verb{{"move", "mv"}, "mv", "move"}, Verb{{"rename"}, "mv", "rename"}}) {
    auto at = r.find(verb.words);
    if (at == npos) continue;
    r.use(at);
    // The names are looked for after the verb, and after "of" if that comes next. In "make a copy
    // of a.txt called b.txt" the verb is word 2 and "of" is word 3, so reading starts at word 4.
    std::size_t from = at + 1;
    // "make a copy of notes.txt"
    if (r.key(at + 1) == "of") {
      r.use(at + 1);
      from = at + 2;
    }
    const bool folder = r.has({"folder", "directory", "recursively", "dir"});
    auto pair = two_names(r, from, {"to", "into", "as", "in", "under", "inside"});
    if (!pair) {
      // "make a copy of a.txt called b.txt"
      pair = two_names(r, from, {"called", "named"});
    }
    // Once a verb is found, a missing pair ends the rule; the remaining verbs are not tried.
    if (!pair) return std::nullopt;
    std::vector<std::string> args;
    // Only the words of the request tell that a folder is meant. cp needs "-r" to copy a
    // directory, while mv moves one without any option.
    if (verb.program == "cp" && folder) {
      // "recursively" and "dir" are not in copy_vocabulary, so they are marked here now that "-r"
      // has given them their effect.
      r.take_any({"folder", "directory", "recursively", "dir"});
      args.emplace_back("-r");
      r.note("folder", "-r");
    }
    r.note(pair->first + " to " + pair->second,
           shell_word(pair->first) + " " + shell_word(pair->second));
    args.push_back(pair->first);
    args.push_back(pair->second);
    return Built{verb.program, std::move(args), verb.summary};
  }
  return std::nullopt;
}

std::optional<Built> make_link(Request& r) {
  if (!r.has({"link", "symlink", "symlinks", "ln", "shortcut"})) return std::nullopt;
  const bool hard = r.take("hard");
  r.take_any(
      {"symbolic link", "soft link", "symlink", "link", "ln", "shortcut", "symbolic", "soft"});
  auto target = name_after(r, {"to", "for", "pointing"});
  auto name = name_after(r, {"named", "called", "as", "at"});
  // Both names are required. With one alone it would be unclear whether it is the file that the
  // link points to or the link itself.
  if (!target || !name) return std::nullopt;
  r.note("to " + *target, shell_word(*target));
  r.note("named " + *name, shell_word(*name));
  // ln takes the target first and the name of the new link second, which is also the order of the
  // symbolic form.
  if (hard) return Built{"ln", {*target, *name}, "make a hard link"};
  return Built{"ln", {"-s", *target, *name}, "make a symbolic link"};
}

std::optional<Built> touch_file(Request& r) {
  const bool touch = r.take("touch");
  // "touch" is enough alone; otherwise the request must speak both of making and of a file.
  if (!touch && !(r.has({"create", "make", "new"}) && r.has({"file"}))) return std::nullopt;
  // These nouns ask for something other than an empty file, as in "make a copy of the file a.txt",
  // so the request is left to other rules.
  if (r.has({"folder", "directory", "dir", "link", "archive", "copy"})) return std::nullopt;
  r.take_any({"create", "make", "new", "empty", "blank"});
  auto name = name_after(r, {"file", "called", "named", "touch"});
  if (!name) return std::nullopt;
  r.take("file");
  r.note(*name, shell_word(*name));
  return Built{"touch", {*name}, "create an empty file"};
}

constexpr std::string_view copy_vocabulary[] = {
    "a",        "the",      "file",   "folder",   "directory", "copy",   "of",   "create",
    "make",     "new",      "empty",  "blank",    "named",     "called", "it",   "and",
    "with",     "contents", "its",    "whole",    "entire",    "over",   "back", "up",
    "pointing", "that",     "points", "symbolic", "soft",      "link",   "files"};

// ---------------------------------------------------------------------------------------------
// Processes, ports and facts about the system

std::optional<Built> top_processes(Request& r) {
  // A resource alone is not enough, because "how much memory" is a question for system_fact. A
  // word of ranking such as "most" or "top" must be there as well.
  const auto resource = r.find({"cpu", "memory", "mem", "ram", "processor"});
  if (resource == npos) return std::nullopt;
  if (!r.take_any(
          {"most", "top", "highest", "sorted", "sort", "heaviest", "hogging", "hungry", "by"}))
    return std::nullopt;
  r.use(resource);
  // The minus in the sort key makes ps put the largest values first: "which programs use the most
  // memory" gives "--sort=-%mem".
  const bool cpu = in({"cpu", "processor"}, r.key(resource));
  const std::string sort = cpu ? "--sort=-%cpu" : "--sort=-%mem";
  r.note(r.said(resource, resource + 1), sort);
  return Built{"ps", {"aux", sort}, "list processes, the busiest first"};
}

constexpr std::string_view process_vocabulary[] = {
    "processes", "process", "programs", "program", "apps",   "using", "use",  "uses",   "the",
    "consuming", "consume", "eating",   "taking",  "which",  "what",  "is",   "are",    "list",
    "show",      "by",      "usage",    "first",   "sorted", "most",  "much", "memory", "cpu",
    "running",   "tasks",   "task",     "order",   "in",     "of",    "top",  "highest"};

std::optional<Built> listening_ports(Request& r) {
  if (!r.has({"port", "ports", "listening", "listens", "listen"})) return std::nullopt;
  r.take_any({"port", "ports", "listening", "listens", "listen"});
  const bool udp = r.take("udp");
  // Either way ss shows listening sockets only, with numeric ports and the owning processes. TCP
  // is assumed, and "udp" replaces it instead of being added to it.
  std::vector<std::string> args = {udp ? "-lunp" : "-ltnp"};
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::string_view k = r.key(i);
    // Accepts a port written as ":8080", with the colon dropped before the number is read.
    if (k.starts_with(':')) k.remove_prefix(1);
    auto n = parse_count(k);
    // The digit test leaves out anything parse_count may accept that does not begin with a digit.
    // The check for an empty key has to come before front().
    if (!n || k.empty() || !std::isdigit(static_cast<unsigned char>(k.front()))) continue;
    // Port numbers end at 65535. A larger one declines the whole request, so that no listing of
    // other ports is given in its place.
    if (*n > 65535) return std::nullopt;
    r.use(i);
    // The filter contains spaces but is a single argument to ss; only the note shows it quoted for
    // the shell. For a listening socket the source port is the port it listens on.
    std::string filter = "sport = :" + std::to_string(*n);
    args.push_back(filter);
    r.note("port " + std::to_string(*n), shell_word(filter));
    break;
  }
  if (udp) r.note("udp", "-u");
  return Built{"ss", std::move(args), "show listening sockets and their programs"};
}

constexpr std::string_view port_vocabulary[] = {
    "open", "network",
    "what",     "which",    "who",      "is",      "are",     "using", "uses",        "used",
    "on",       "open",     "process",  "program", "service", "app",   "application", "occupying",
    "occupied", "bound",    "to",       "the",     "tcp",     "all",   "list",        "show",
    "check",    "has",      "taken",    "by",      "holding", "holds", "running",     "listening",
    "blocking", "there",    "any",      "my",      "machine", "this",  "computer",    "in",
    "use",      "anything", "something"};

// One question that a fixed command answers. Nothing from the request goes into the arguments, so
// a new fact needs only a new entry in the table below.
struct Fact {
  Keys phrases;
  std::string_view program;
  Keys args;
  std::string_view summary;
};

// The first phrase found decides, so order matters both between the entries and within them. Broad
// words such as "memory", "kernel" and "today" stand after the longer phrases that contain them;
// this way the longer phrase is marked whole and quoted in the note.
const Fact facts[] = {
    {{"how much memory", "how much ram", "free memory", "memory usage", "ram usage", "memory use",
      "available memory", "memory available", "memory free", "memory left", "total memory",
      "installed memory", "memory", "ram"},
     "free",
     {"-h"},
     "show memory use"},
    {{"uptime", "how long has the system been up", "how long has the system been running",
      "how long has this machine been up", "how long has the computer been on",
      "how long has the computer been running", "how long has it been running", "system load",
      "load average", "been up", "been running", "since last boot", "since boot", "last boot",
      "boot time", "since when"},
     "uptime",
     {},
     "show how long the system has been up"},
    {{"kernel version", "kernel release", "which kernel", "what kernel", "kernel", "linux version"},
     "uname",
     {"-r"},
     "show the kernel release"},
    {{"hostname", "host name", "computer name", "computer's name", "machine name", "machine's name",
      "name of this computer", "name of this machine", "name of the computer",
      "name of the machine", "name of this host"},
     "hostname",
     {},
     "show the host name"},
    {{"who is logged in", "who else is logged in", "logged in users", "users logged in",
      "who is online", "logged-in users", "who is on this machine"},
     "who",
     {},
     "list users logged in"},
    {{"how many cpus", "how many cores", "how many processors", "number of cpus", "number of cores",
      "number of processors", "cpu count", "core count", "cpu cores"},
     "nproc",
     {},
     "count the processors"},
    {{"cpu info", "cpu details", "processor details", "processor model", "cpu model", "which cpu",
      "what cpu", "what processor", "which processor"},
     "lscpu",
     {},
     "describe the processor"},
    {{"operating system", "os version", "which os", "what os", "distro", "distribution",
      "linux distribution", "os release", "which linux", "what linux", "version of linux",
      "linux release"},
     "cat",
     {"/etc/os-release"},
     "show the operating system release"},
    {{"architecture", "cpu architecture", "machine architecture", "32 or 64 bit",
      "64 bit or 32 bit", "system architecture"},
     "uname",
     {"-m"},
     "show the machine architecture"},
    {{"unix timestamp", "epoch time", "seconds since epoch", "seconds since the epoch",
      "current timestamp", "unix time", "timestamp"},
     "date",
     {"+%s"},
     "show the time in seconds since 1970"},
    {{"utc time", "time in utc", "date in utc", "utc date", "current utc time", "utc"},
     "date",
     {"-u"},
     "show the date and time in UTC"},
    {{"what day is it", "what day is today", "which day is it", "day of the week", "today is",
      "what's today", "what is today", "what day", "today"},
     "date",
     {},
     "show the date and time"},
    {{"list environment variables", "environment variables", "env vars", "environment vars",
      "all variables", "environment", "env"},
     "printenv",
     {},
     "list environment variables"},
};

constexpr std::string_view fact_vocabulary[] = {
    "has", "had",
    "how",    "much",      "memory",  "ram",        "is",        "free",        "available",
    "used",   "usage",     "left",    "total",      "installed", "have",        "i",
    "do",     "does",      "the",     "system",     "this",      "machine",     "computer",
    "server", "been",      "up",      "running",    "long",      "on",          "it",
    "kernel", "version",   "release", "which",      "what",      "name",        "host",
    "logged", "in",        "users",   "who",        "else",      "are",         "there",
    "many",   "cpus",      "cores",   "processors", "number",    "of",          "cpu",
    "model",  "processor", "details", "os",         "operating", "linux",       "distro",
    "am",     "using",     "we",      "bit",        "current",   "time",        "date",
    "day",    "today",     "list",    "variables",  "variable",  "environment", "set",
    "all",    "my",        "since",   "being",      "amount",    "boot",        "last",
    "load",   "average",   "right"};

// For "what is the kernel version" the phrase "kernel version" is found at word 3, two words are
// marked, and the note says that they become "uname -r". If the rest of the request is not covered
// by fact_vocabulary, the next rule is tried and not the next fact.
std::optional<Built> system_fact(Request& r) {
  for (const Fact& fact : facts) {
    for (auto phrase : fact.phrases) {
      auto at = r.phrase(phrase);
      if (at == npos) continue;
      r.use(at, split_words(phrase).size());
      std::vector<std::string> args(fact.args.begin(), fact.args.end());
      std::string becomes(fact.program);
      for (const auto& a : args) becomes += " " + shell_word(a);
      r.note(r.said(at, at + split_words(phrase).size()), becomes);
      return Built{fact.program, std::move(args), fact.summary};
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Programs and variables

bool program_name(std::string_view name) {
  // A leading dash would be read as an option by which. A slash is not among the permitted
  // characters, so a path is not accepted as a program name either. The test for an empty name
  // protects the two uses of front().
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == '+';
  });
}

// A marker that leads to no acceptable name does not end the rule; the next one is tried. This is
// why words as general as "is" and "find" can be markers.
std::optional<Built> where_program(Request& r) {
  const bool asked =
      r.has({"where", "which", "installed", "location", "path", "binary", "executable"});
  if (!asked) return std::nullopt;
  std::optional<std::string> name;
  std::size_t name_at_word = npos;
  for (auto marker : {"where is", "where's", "where does", "which", "is", "path of", "path to",
                      "location of", "where", "find"}) {
    auto at = r.phrase(marker);
    if (at == npos) continue;
    // In "where is the python binary" the marker covers words 0 and 1, the article is skipped and
    // python is found at word 3. A noun placed before the name, as in "the command python", is
    // stepped over next.
    std::size_t i = skip_articles(r, at + split_words(marker).size());
    if (in({"program", "command", "binary", "executable", "tool"}, r.key(i))) ++i;
    auto found = name_at(r, i);
    // A quoted word or one that looks like a file is refused, since "where is notes.txt" asks for
    // a file and not for a program.
    if (!found || r.word(i).quoted || !program_name(*found) || looks_like_file(*found)) continue;
    name = found;
    name_at_word = i;
    r.use(at, i + 1 - at);
    break;
  }
  if (!name) return std::nullopt;
  r.note(r.said(name_at_word, name_at_word + 1), shell_word(*name));
  return Built{"which", {*name}, "show where a program is installed"};
}

constexpr std::string_view program_vocabulary[] = {
    "where",    "is",        "which",   "path",   "of",         "to",      "the",
    "location", "installed", "program", "binary", "executable", "command", "find",
    "located",  "lives",     "live",    "does",   "do",         "i",       "have",
    "tool",     "app",       "on",      "this",   "system",     "machine", "full",
    "it",       "from",      "run",     "runs",   "comes"};

// Accepts a letter or underscore followed by letters, digits and underscores, the form a shell
// allows for variable names. The check for an empty name must come first because front() needs a
// character.
bool variable_name(std::string_view name) {
  if (name.empty() ||
      !(std::isalpha(static_cast<unsigned char>(name.front())) || name.front() == '_'))
    return false;
  return std::ranges::all_of(
      name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Written in lower case because they are compared with the key of a word; env_variable restores
// the capitals where needed.
const Keys well_known_variables = {
    "path",       "home",      "shell",   "user",           "lang",   "editor",
    "term",       "display",   "pwd",     "visual",         "pager",  "tz",
    "tmpdir",     "hostname",  "logname", "mail",           "oldpwd", "ld_library_path",
    "pythonpath", "java_home", "gopath",  "xdg_config_home"};

std::optional<Built> env_variable(Request& r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Word& w = r.word(i);
    if (w.quoted) continue;
    std::string_view text = w.text;
    // A leading dollar marks a variable beyond doubt, so it bypasses the tests on ordinary words
    // and on context below. It is removed from the name, because printenv expects the name alone.
    const bool dollar = text.starts_with('$');
    if (dollar) text.remove_prefix(1);
    if (!variable_name(text)) continue;
    // Nearly any word has the form of a variable name, so fillers and the words that merely
    // describe a variable are ruled out unless a dollar precedes them.
    if (!dollar && (is_filler(w.key) || in(not_names, w.key) ||
                    in({"value", "environment", "variable", "var", "env", "variables"}, w.key)))
      continue;
    // A well-known name in capitals ("my PATH") is a variable without being called one.
    const bool said_variable =
        (in(well_known_variables, w.key) &&
         std::ranges::none_of(
             text, [](char c) { return std::islower(static_cast<unsigned char>(c)); })) ||
        in({"variable", "var", "env", "environment"}, r.key(i + 1)) ||
        in({"variable", "var", "env"}, r.key(i - 1)) ||
        (i >= 2 && r.phrase("value of", i - 2) == i - 2) ||
        (i >= 3 && r.phrase("value of the", i - 3) == i - 3);
    // Without a dollar the context must speak for a variable. "what is my EDITOR" passes because a
    // well-known name has no lower-case letter, while "what is my editor" does not. "value of
    // EDITOR" passes because the phrase begins exactly two words before the name.
    if (!dollar && !said_variable) continue;
    // Written in lower case, a well-known variable still means its usual upper-case name.
    std::string name(text);
    // Applies only when the word was written just like its key: "the path variable" gives PATH,
    // while "Path" and "$path" keep the spelling of the request.
    if (!dollar && in(well_known_variables, w.key) && name == w.key)
      std::ranges::transform(name, name.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      });
    r.use(i);
    r.take_any({"environment variable", "env variable", "env var", "variable", "var", "value of",
                "value"});
    r.note(std::string(w.text), shell_word(name));
    return Built{"printenv", {name}, "show an environment variable"};
  }
  return std::nullopt;
}

constexpr std::string_view variable_vocabulary[] = {
    "value", "of",       "the",  "environment", "variable", "var",     "what", "is",
    "print", "show",     "echo", "set",         "to",       "current", "my",   "display",
    "env",   "contents", "in",   "shell",       "does",     "hold",    "say"};

// ---------------------------------------------------------------------------------------------
// Calendar, network and downloads

constexpr std::string_view months[] = {"january",   "february", "march",    "april",
                                       "may",       "june",     "july",     "august",
                                       "september", "october",  "november", "december"};

std::optional<Built> calendar(Request& r) {
  if (!r.take_any({"calendar", "cal"})) return std::nullopt;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < r.size(); ++i) {
    // The position in the table gives the month number, so "march" at index 2 becomes "3".
    auto month = std::ranges::find(months, r.key(i));
    if (month != std::end(months)) {
      args.push_back(std::to_string(month - std::begin(months) + 1));
      r.use(i);
      r.note(std::string(r.word(i).text), args.back());
    }
  }
  // A second pass, so that the year comes after the month even in "2025 march". cal expects them
  // in that order.
  for (std::size_t i = 0; i < r.size(); ++i) {
    auto year = parse_count(r.key(i));
    // Four characters are required, which keeps a day or another small number from being taken for
    // a year.
    if (year && *year >= 1 && *year <= 9999 && r.key(i).size() == 4) {
      args.push_back(std::to_string(*year));
      r.use(i);
      r.note(std::string(r.word(i).text), args.back());
      break;
    }
  }
  // A month needs its year for cal to read it as a month.
  if (args.size() == 1 && r.has({"january", "february", "march", "april", "may", "june", "july",
                                 "august", "september", "october", "november", "december"}))
    return std::nullopt;
  // Two months and a year make three arguments, which name no single calendar, so the request is
  // declined.
  if (args.size() > 2) return std::nullopt;
  return Built{"cal", std::move(args), "show a calendar"};
}

constexpr std::string_view calendar_vocabulary[] = {"the",  "for", "of",      "this",   "month",
                                                    "year", "in",  "current", "month's"};

// Tells a host from an ordinary word: it must contain a dot or a colon, with "localhost" as the
// one exception. The colon admits IPv6 addresses such as "::1". The 253 characters are the longest
// that a DNS name can be, and a leading dash is refused because ping would read it as an option.
bool host_name(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  if (host == "localhost") return true;
  bool dot = false;
  for (char c : host) {
    if (c == '.' || c == ':') {
      dot = true;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return dot;
}

std::optional<Built> ping_host(Request& r) {
  const bool asked = !!r.take_any({"ping", "reachable", "is up", "online", "alive", "responding",
                                   "can i reach", "reach", "pings"});
  if (!asked) return std::nullopt;
  std::optional<std::string> host;
  for (std::size_t i = 0; i < r.size() && !host; ++i) {
    const Word& w = r.word(i);
    if (!w.quoted && host_name(w.text) && !parse_count(w.key)) {
      host = std::string(w.text);
      r.use(i);
    }
  }
  if (!host) return std::nullopt;
  long count = 4;
  // Separates a count the request gave from the default, so that the note about "a few times"
  // appears only when nothing was said.
  bool counted = false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    // A number counts only directly before a word such as "times" or "packets": "5 times" gives
    // "-c 5". Any other number is left unread here.
    if (auto n = parse_count(r.key(i));
        n && in({"times", "time", "packets", "pings", "requests", "echoes"}, r.key(i + 1))) {
      // Declines a very large count instead of lowering it, so the user does not get a number
      // other than the one asked for.
      if (*n > 1000) return std::nullopt;
      count = *n;
      counted = true;
      r.use(i, 2);
      r.note(r.said(i, i + 2), "-c " + std::to_string(count));
    }
  }
  // "once" and "twice" are looked at last and replace a count read above.
  if (r.take("once")) {
    count = 1;
    r.note("once", "-c 1");
  } else if (r.take("twice")) {
    count = 2;
    r.note("twice", "-c 2");
  } else if (!counted) {
    // Without a count ping would run until interrupted.
    r.note("a few times", "-c 4");
  }
  return Built{"ping", {"-c", std::to_string(count), *host}, "check that a host answers"};
}

constexpr std::string_view ping_vocabulary[] = {
    "check",   "if",   "whether", "is",      "up",         "the",  "host",    "server", "site",
    "website", "can",  "i",       "test",    "connection", "to",   "network", "and",    "see",
    "from",    "here", "still",   "machine", "it",         "send", "only",    "pings"};

bool url(std::string_view text) {
  std::string lower;
  for (char c : text.substr(0, 8))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (lower.starts_with("http://") || lower.starts_with("https://") ||
          lower.starts_with("ftp://")) &&
         !has_control(text) && text.size() > 8;
}

std::optional<Built> download(Request& r) {
  if (!r.has({"download", "fetch", "wget", "curl", "grab", "get", "save"})) return std::nullopt;
  std::optional<std::string> address;
  for (std::size_t i = 0; i < r.size() && !address; ++i) {
    if (url(r.word(i).text)) {
      address = std::string(r.word(i).text);
      r.use(i);
      r.note(*address, shell_word(*address));
    }
  }
  // The address is what makes this a download. Words such as "get" and "save" are too common to
  // decide it, so without an address the request goes to later rules.
  if (!address) return std::nullopt;
  r.take_any({"download", "fetch", "wget", "curl", "grab", "get"});
  std::vector<std::string> args;
  // A name given with "as", "named" or "called" is the output file and takes precedence over a
  // place.
  if (auto file = name_after(r, {"as", "named", "called"}); file) {
    args.insert(args.end(), {"-O", *file});
    r.note("as " + *file, "-O " + shell_word(*file));
  } else {
    // Both branches of the body fill args, so the loop ends after the first place that can be
    // read.
    for (auto at = r.find({"to", "into", "in"}); at != npos && args.empty();
         at = r.find({"to", "into", "in"}, at + 1)) {
      auto place = place_at(r, at + 1);
      if (!place) continue;
      r.use(at);
      // wget distinguishes the two: "-O" names the file to write, and "-P" names the directory in
      // which the file keeps its own name.
      if (looks_like_file(place->path)) {
        args.insert(args.end(), {"-O", place->path});
        r.note(r.said(at, place->end), "-O " + shell_word(place->path));
      } else {
        args.insert(args.end(), {"-P", place->path});
        r.note(r.said(at, place->end), "-P " + shell_word(place->path));
      }
    }
  }
  args.push_back(*address);
  return Built{"wget", std::move(args), "download a file"};
}

constexpr std::string_view download_vocabulary[] = {
    "download", "fetch", "wget", "curl", "grab", "get", "the",     "file",    "page", "from",
    "url",      "save",  "it",   "and",  "this", "web", "website", "locally", "at"};

// ---------------------------------------------------------------------------------------------
// Listings in an order, and showing a named file

std::optional<Built> sorted_listing(Request& r) {
  // These words are only a first sieve. The rule goes on only if an order, a detail or one of the
  // plain questions is found as well.
  if (!r.has({"list", "ls", "show", "files", "sort", "sorted"})) return std::nullopt;
  std::string flags = "-l";
  bool any = false;
  // Hidden files add a flag but do not set any, so a request for hidden files and nothing more is
  // not answered by this rule.
  if (r.take_any({"hidden", "everything", "including hidden", "dotfiles", "all"})) flags += 'a';
  if (auto said = r.take_any(
          {"human readable", "human-readable", "readable sizes", "with sizes", "sizes"})) {
    flags += 'h';
    any = true;
    r.note(*said, "-h");
  }
  if (auto said = r.take_any({"by size", "largest first", "biggest first", "largest", "biggest",
                              "size order", "order of size", "by file size", "sorted by size"})) {
    flags += 'S';
    any = true;
    r.note(*said, "-S");
    // ls puts the largest first with "-S", so the opposite wish adds "r" to reverse it: "by size,
    // smallest first" gives "-lSr". The branch below handles "smallest first" without "by size"
    // and gives the same flags.
    if (auto said = r.take_any({"smallest first", "smallest"})) {
      flags += 'r';
      r.note(*said, "-r");
    }
  } else if (auto said = r.take_any({"smallest first", "smallest"})) {
    flags += "Sr";
    any = true;
    r.note(*said, "-Sr");
  } else if (auto said =
                 r.take_any({"by date", "by time", "by modification time", "by modification date",
                             "by last modified", "newest first", "latest first",
                             "most recent first", "recently modified", "by age", "newest",
                             "most recent", "by mtime", "recent first"})) {
    // "-t" sorts the newest first, and "oldest first" below reverses it with "r". Size and date
    // exclude each other, with size looked up first.
    flags += 't';
    any = true;
    r.note(*said, "-t");
  } else if (auto said = r.take_any({"oldest first", "oldest"})) {
    flags += "tr";
    any = true;
    r.note(*said, "-tr");
  }
  // The flags already begin with "-l", so nothing is added; the phrase only counts as a reason to
  // answer and gets its note.
  if (auto said =
          r.take_any({"long format", "long listing", "long list", "detailed", "details",
                      "with details", "with permissions", "permissions", "in detail", "long"})) {
    any = true;
    r.note(*said, "-l");
  }
  // "what files are here" asks for a plain listing.
  const bool plain =
      !any && !!r.take_any({"what files are", "which files are", "what files do i have"});
  if (!any && !plain) return std::nullopt;
  r.take_any({"sorted", "sort", "order", "ordered", "first"});
  std::vector<std::string> args;
  // A plain question gives a bare "ls", but if hidden files were asked for as well, the flags have
  // become "-la" and are passed.
  if (!plain || flags != "-l") args.push_back(flags);
  // "." is left out because ls lists the current directory by default.
  if (auto place = place_after(r, {"in", "of", "inside"}); place && place->path != ".")
    args.push_back(place->path);
  return Built{"ls", std::move(args), "list directory contents"};
}

constexpr std::string_view sorted_vocabulary[] = {
    "list", "show",   "ls",         "files", "file",    "contents", "directory", "folder", "the",
    "in",   "sorted", "sort",       "order", "ordered", "by",       "first",     "with",   "and",
    "of",   "me",     "everything", "their", "size",    "view",     "dir",       "here"};

// Words such as "show" and "open" fit many requests, so this rule stands last in the table and
// gets only what the others turned down.
std::optional<Built> show_named_file(Request& r) {
  if (!r.take_any({"show", "display", "print", "read", "open", "view", "cat", "contents", "content",
                   "what's in", "what is in", "look at", "output", "see", "say", "says"}))
    return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i) {
    auto name = name_at(r, i);
    // The name must look like a file, and archives are passed over, since cat would print their
    // raw bytes.
    if (!name || !looks_like_file(*name) || archive_kind(*name)) continue;
    r.use(i);
    r.note(*name, shell_word(*name));
    return Built{"cat", {*name}, "show a file's contents"};
  }
  return std::nullopt;
}

constexpr std::string_view show_vocabulary[] = {
    "show", "display", "print", "read",   "open", "view",   "cat",  "contents", "content",
    "of",   "the",     "file",  "what's", "in",   "inside", "look", "at",       "output",
    "me",   "is",      "whole", "entire", "text", "say",    "says", "does",     "written"};

// The rules in the order they are tried: the more particular first, so that a request naming
// lines, a pattern or an archive is not taken for a plain look at a file.
const Everyday everyday_rules[] = {
    {git_vocabulary, git_log},           {git_vocabulary, git_diff},
    {git_vocabulary, git_branch},        {compare_vocabulary, compare_files},
    {archive_vocabulary, archives},      {lines_vocabulary, head_tail},
    {lines_vocabulary, count_words},     {find_vocabulary(), find_files},
    {grep_vocabulary, grep_text},        {du_vocabulary, disk_usage},
    {compare_vocabulary, file_type},     {copy_vocabulary, make_link},
    {copy_vocabulary, copy_move},        {copy_vocabulary, touch_file},
    {process_vocabulary, top_processes}, {port_vocabulary, listening_ports},
    {variable_vocabulary, env_variable}, {fact_vocabulary, system_fact},
    {calendar_vocabulary, calendar},     {ping_vocabulary, ping_host},
    {download_vocabulary, download},     {program_vocabulary, where_program},
    {sorted_vocabulary, sorted_listing}, {show_vocabulary, show_named_file},
};

}  // namespace

// Returns nullopt when no rule accepts the request. The explanation is the summary, then what
// later stages of a pipeline do, then a colon and the notes, separated by commas.
std::optional<Resolution> resolve_everyday(std::string_view request) {
  for (const auto& rule : everyday_rules) {
    // Made anew for each rule, so marks and notes of a rule that was turned down do not reach the
    // next one.
    Request words(request);
    auto built = rule.build(words);
    // A command alone is not enough. "show the last 5 commits on tuesday" makes git_log return
    // one, but "tuesday" is neither used nor in git_vocabulary, so the result is dropped and the
    // next rule is tried.
    if (!built || !words.accounted(rule.vocabulary)) continue;
    std::string explanation(built->summary);
    for (const auto& says : built->then_says) explanation += ", " + says;
    for (std::size_t i = 0; i < words.notes().size(); ++i) {
      explanation += i == 0 ? ": " : ", ";
      explanation += words.notes()[i];
    }
    if (built->then.empty()) return res(built->program, std::move(built->args), explanation);
    // Has to be rendered before the arguments are moved away in the return below.
    std::string command = render(built->program, built->args);
    for (const auto& stage : built->then)
      command += " | " + render(stage.front(), {stage.begin() + 1, stage.end()});
    // The resolution carries the first program with its arguments, and the whole pipeline as one
    // command string. In each stage the first element is the program and the rest are its
    // arguments.
    return res_prog(built->program, std::move(built->args), command, explanation);
  }
  return std::nullopt;
}

}  // namespace balgin_nl
