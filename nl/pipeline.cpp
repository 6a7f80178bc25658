/*
 * Answers requests that need several programs joined by pipes, from a fixed table of rows. For
 * each row in turn, build reads the request afresh, takes one of the row's phrases, fills the
 * holes its line names and refuses if an unknown word is left over. take_phrase, count_in and
 * text_in mark the words they read, so the phrase has to come first and the check for leftover
 * words last. The first row that builds gives the answer, its stages quoted and joined into one
 * command. pipeline_claims runs the same build over the whole table to count the rows that would
 * answer.
 */
#include "nl/pipeline.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "nl/request.hpp"
#include "shell/quote.hpp"

namespace balgin_nl {

namespace {

// One pipeline. `phrases` are alternatives ('|'), one of which must be in the request; so must
// one of `also` when it is not empty. `line` holds the stages separated by " | ", each a program
// and its words; a word in braces is read from the request:
//   {n}     a count ("the 5 largest"), 10 when none is said
//   {file}  the file the request names
//   {place} the folder it names, "." when none
//   {text}  a name or text after "named", "called", "matching", "containing" or in quotes
// A stage holding {place} drops the hole when the place is "." and the stage lists (ls).
// `says` tells what each stage does, one part per stage separated by '|'.
// `unless` holds phrases that send the request to another row ("recursively" to find).
struct PipeRow {
  std::string_view phrases;
  std::string_view also;
  std::string_view line;
  std::string_view says;
  // Empty by default, and build then refuses nothing on its account. Where two rows share phrases,
  // one row's unless repeats the other's also, so that a request is steered to one of them.
  std::string_view unless = {};
};

// Serves both ways: as also it admits the find and du rows that go below the folder, as unless it
// keeps out the ls rows, which show one level. A wording added here moves requests from one to the
// other.
constexpr std::string_view recursive =
    "recursively|tree|including subdirectories|including subfolders|and subdirectories|"
    "and subfolders|and its subdirectories|and its subfolders|all subdirectories|under|"
    "subdirectories|subfolders|below";

// Order counts, as the first row that builds wins. A line is cut at " | " into stages and at
// single blanks into words, so a fixed word may hold neither, and a hole must stand as a word of
// its own. In says a hole may stand anywhere in a part, but only {n} and {text} are filled there.
constexpr PipeRow rows[] = {
    // Counting.
    {"count files|count the files|number of files|how many files|count all files|"
     "count the number of files|file count",
     recursive, "find {place} -type f | wc -l", "find lists the files below the folder|wc -l counts them"},
    {"count files|count the files|number of files|how many files|count the number of files|"
     "file count",
     "", "ls {place} | wc -l", "ls lists the folder|wc -l counts the names", recursive},
    {"count directories|count the directories|number of directories|how many directories|"
     "count folders|count the folders|number of folders|how many folders|"
     "number of subdirectories|how many subdirectories|count subdirectories",
     "", "find {place} -mindepth 1 -type d | wc -l",
     "find lists the folders below it|wc -l counts them"},
    {"how many processes|number of processes|count processes|count the processes|"
     "count running processes|process count",
     "", "ps -e --no-headers | wc -l", "ps lists every process|wc -l counts them"},
    {"how many users|number of users|count users|count logged in users",
     "logged in|logged on|online", "who | wc -l", "who lists the users logged in|wc -l counts them"},
    // The largest, newest, oldest, smallest.
    {"largest files|biggest files|largest file|biggest file|files by size|heaviest files",
     recursive, "du -ah {place} | sort -rh | head -n {n}",
     "du shows the size of every file and folder below it|sort -rh puts the largest first|"
     "head keeps the first {n}"},
    {"largest files|biggest files|largest file|biggest file|heaviest files", "",
     "ls -S {place} | head -n {n}", "ls -S lists the folder, largest first|head keeps the first {n}",
     recursive},
    {"largest directories|biggest directories|largest folders|biggest folders|"
     "largest subdirectories|biggest subdirectories|largest dirs|biggest dirs|"
     "directories taking most space|folders taking most space|folders using most space|"
     "directories using most space",
     "", "du -h -d 1 {place} | sort -rh | head -n {n}",
     "du shows the size of each folder in it|sort -rh puts the largest first|"
     "head keeps the first {n}"},
    {"size of each subdirectory|size of each folder|size of each directory|"
     "disk usage of each subdirectory|disk usage of each folder|disk usage of each directory|"
     "sizes of subdirectories|sizes of folders|sizes of all folders|sizes of all subdirectories|"
     "how big each folder is|how big each subdirectory is",
     "sorted by size|by size|largest first|biggest first|sorted", "du -h -d 1 {place} | sort -rh",
     "du shows the size of each folder in it|sort -rh puts the largest first"},
    {"smallest files|smallest file", "", "ls -Sr {place} | head -n {n}",
     "ls -Sr lists the folder, smallest first|head keeps the first {n}", recursive},
    {"newest files|newest file|latest files|most recent files|most recently modified files|"
     "recently modified files|last modified files|most recently changed files|"
     "most recent file|latest file|last modified file|most recently modified file",
     "", "ls -t {place} | head -n {n}", "ls -t lists the folder, newest first|head keeps the first {n}",
     recursive},
    {"oldest files|oldest file|least recently modified files", "", "ls -tr {place} | head -n {n}",
     "ls -tr lists the folder, oldest first|head keeps the first {n}", recursive},
    // Unique and repeated lines.
    {"unique lines|distinct lines|lines without duplicates|deduplicated lines|"
     "without duplicate lines|without duplicates|deduplicate|dedupe|dedup",
     "count|how many|number of", "sort {file} | uniq | wc -l",
     "sort orders the lines|uniq keeps one of each|wc -l counts them"},
    {"unique lines|distinct lines|lines without duplicates|deduplicated lines|"
     "without duplicate lines|without duplicates|deduplicate|dedupe|dedup|uniq",
     "", "sort {file} | uniq", "sort orders the lines|uniq keeps one of each",
     "count|how many|number of"},
    {"duplicate lines|repeated lines|lines that appear more than once|lines that repeat|"
     "duplicated lines|lines appearing more than once|duplicates",
     "", "sort {file} | uniq -d", "sort orders the lines|uniq -d shows each repeated line once"},
    {"how many times each line|how often each line|count each line|count of each line|"
     "count occurrences of each line|frequency of each line|line frequencies|"
     "most common lines|most frequent lines|each line occurs|each line appears",
     "", "sort {file} | uniq -c | sort -rn",
     "sort orders the lines|uniq -c counts each one|sort -rn puts the most frequent first"},
    {"how many times each word|how often each word|count each word|word frequency|"
     "word frequencies|frequency of each word|count of each word|most common words|"
     "most frequent words|each word occurs|each word appears|occurrences of each word",
     "", "grep -oE '[[:alnum:]]+' {file} | sort | uniq -c",
     "grep -o puts each word on a line of its own|sort orders them|uniq -c counts each word"},
    // A search within a listing.
    {"running", "is|are", "ps aux | grep -i {text}",
     "ps aux lists every process|grep -i keeps the lines naming {text}",
     "processes named|processes called|process named|process called|processes matching"},
    {"running processes named|processes named|processes called|"
     "process named|process called|processes matching|find process|find the process|"
     "find processes|which processes match|running instances of",
     "", "ps aux | grep -i {text}",
     "ps aux lists every process|grep -i keeps the lines naming {text}"},
    {"installed packages named|installed packages matching|installed packages containing|"
     "is package installed|installed package",
     "", "dpkg -l | grep -i {text}",
     "dpkg -l lists the installed packages|grep -i keeps the lines naming {text}"},
    {"environment variables containing|environment variables matching|environment variables named|"
     "env variables containing|env vars containing|environment variables with",
     "", "env | grep -i {text}", "env lists the environment|grep -i keeps the lines naming {text}"},
    {"files in this folder named|files here named|files here containing|files here matching", "",
     "ls | grep -i {text}", "ls lists the folder|grep -i keeps the names holding {text}"},
};

// Words any pipeline request may hold besides its phrases and holes.
constexpr std::string_view vocabulary[] = {
    "the",     "in",       "this",        "folder",    "directory", "dir",       "here",
    "files",   "file",     "of",          "number",    "are",       "there",     "show",
    "list",    "me",       "top",         "most",      "count",     "how",       "many",
    "total",   "find",     "print",       "display",   "what",      "which",     "is",
    "get",     "all",      "current",     "and",       "its",       "lines",     "line",
    "times",       "does",      "do",        "occur",     "occurs",
    "appear",  "appears",  "sort",        "sorted",    "unique",    "word",      "words",
    "inside",  "within",   "under",       "below",     "system",    "machine",   "on",
    "now",     "right",    "currently",   "present",   "have",      "i",         "we",
    "my",      "first",    "sizes",       "with",      "their",     "by",        "size",
    "disk",    "space",    "recursively", "tree",      "from",      "for",       "out",
    "working", "whole",    "entire",      "process",   "processes", "running",   "called",
    "named",   "any",      "one",         "ones",      "up",        "take",      "taking",
    "use",     "using",    "instances",   "names",     "them",      "it",        "contain",
    "contains", "containing", "matching", "match",     "installed", "package",   "packages",
    "only",    "if",       "whether",     "check"};

// The pieces are views into s, so its text must outlive them; the tables here are literals. An
// empty s gives one empty piece, not none. The separator must not be empty: find would match at 0
// each time and the loop would not end.
std::vector<std::string_view> split(std::string_view s, std::string_view by) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = s.find(by);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + by.size());
  }
  return out;
}

// The first of `phrases` in the request, marked read; the words as typed, or nothing.
std::optional<std::string> take_phrase(Request& r, std::string_view phrases) {
  // Alternatives are tried in table order, not in the order they stand in the request, so the
  // first listed wins when several occur.
  for (auto p : split(phrases, "|")) {
    auto at = r.phrase(p, 0, true);
    if (at == npos) continue;
    const auto n = split_words(p).size();
    r.use(at, n);
    return r.said(at, at + n);
  }
  return std::nullopt;
}

// A count said as digits or a number word, not "a" or "an".
std::optional<long> count_in(Request& r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    // Words the phrase took are passed over, and so is "one", although parse_count reads it as 1;
    // the vocabulary lists it as a plain word.
    if (r.is_used(i) || in({"a", "an", "one"}, r.key(i))) continue;
    if (auto n = parse_count(r.key(i))) {
      // Gives up without marking the number as used, so it is still unread when build checks the
      // leftover words.
      if (*n > 10000) return std::nullopt;
      r.use(i);
      return n;
    }
  }
  return std::nullopt;
}

std::optional<std::string> text_in(Request& r) {
  // Quoted text comes first and is final: if the first unread quoted word is no usable name, the
  // markers below are not tried.
  for (std::size_t i = 0; i < r.size(); ++i)
    if (!r.is_used(i) && r.word(i).quoted) {
      auto name = name_at(r, i);
      if (!name) return std::nullopt;
      r.use(i);
      return name;
    }
  // "is nginx running": the word before the phrase.
  for (auto marker : {"named", "called", "matching", "containing", "with", "of", "process",
                      "package", "is", "for"}) {
    // One marker is followed through its places before the next is tried, so a name after "named"
    // wins over one after an earlier "of".
    for (auto at = r.find({marker}); at != npos; at = r.find({marker}, at + 1)) {
      // The name is tested before is_used, so that the second is asked only of a word name_at
      // could read. Marker and name are then marked together, or the leftover check would still
      // meet the name.
      if (auto name = name_at(r, at + 1); name && !r.is_used(at + 1)) {
        r.use(at, 2);
        return name;
      }
    }
  }
  return std::nullopt;
}

struct Built {
  // One entry per stage, the program first and its arguments after it. split never returns an
  // empty list, so there is at least one stage, and resolve_pipeline relies on that when it calls
  // front().
  std::vector<std::vector<std::string>> stages;
  std::vector<std::string> notes;
  std::string says;
};

std::optional<Built> build(const PipeRow& row, std::string_view request) {
  // A new Request for each row, so words marked by a row that failed do not count as read for the
  // next.
  Request r(request);
  auto said = take_phrase(r, row.phrases);
  if (!said) return std::nullopt;
  if (!row.also.empty() && !take_phrase(r, row.also)) return std::nullopt;
  // An empty unless still splits into one empty piece, which has to be skipped here.
  for (auto p : split(row.unless, "|"))
    if (!p.empty() && r.has_phrase(p)) return std::nullopt;
  const bool wants_n = row.line.find("{n}") != std::string_view::npos;
  const bool wants_file = row.line.find("{file}") != std::string_view::npos;
  const bool wants_place = row.line.find("{place}") != std::string_view::npos;
  const bool wants_text = row.line.find("{text}") != std::string_view::npos;
  Built out;
  // "the largest file" is one; "the largest files" ten.
  std::string n = said->ends_with("file") ? "1" : "10";
  // count_in runs after take_phrase, so the phrase's own words are not taken for the count. "the 5
  // largest files" gives 5; without a number a du row keeps 10, while an ls row with "files" needs
  // "top" to keep it.
  if (wants_n) {
    if (auto count = count_in(r))
      n = std::to_string(*count);
    else if (row.line.starts_with("ls") && !said->ends_with("file") && !r.take("top"))
      // "show me the newest files" is a listing in that order, which ls -t gives; only a count
      // ("the 5 newest") or "top" asks to cut it short.
      return std::nullopt;
  }
  std::string file, place = ".", text;
  if (wants_file) {
    auto name = file_name(r, {"in", "of", "from", "inside", "within"});
    // The row cannot stand without a file, since sort and grep would then read standard input.
    if (!name) return std::nullopt;
    file = *name;
    out.notes.push_back(file + " \u2192 " + shell_word(file));
  }
  if (wants_text) {
    auto found = text_in(r);
    if (!found) return std::nullopt;
    text = *found;
    out.notes.push_back(text + " \u2192 " + shell_word(text));
  }
  if (wants_place) {
    // Unlike the file and the text, a missing place is no failure: "." stays and no note is added.
    if (auto found = place_after(r, {"in", "under", "inside", "within", "of", "below", "from"})) {
      place = found->path;
      out.notes.push_back(r.notes().back());
    }
  }
  // Everything else must be the table's own words: a word it does not know may change the
  // meaning, and then no answer is better than a wrong one.
  if (!r.accounted(vocabulary)) return std::nullopt;
  // Each stage's words: the holes filled, ls's "." left out.
  for (auto stage : split(row.line, " | ")) {
    // Values read from the request go in whole, one argument each even with blanks in them, since
    // only the table's line is split.
    std::vector<std::string> words;
    // ls lists the current folder without being told, so "." can go; find and du keep it, as in
    // "find . -type f".
    const bool lists = stage.starts_with("ls");
    // The quotes around a table word such as '[[:alnum:]]+' are taken off in this loop, because
    // the stages hold bare arguments and quoting is left to quote_command.
    for (auto w : split(stage, " ")) {
      if (w == "{n}")
        words.push_back(n);
      else if (w == "{file}")
        words.push_back(file);
      else if (w == "{text}")
        words.push_back(text);
      else if (w == "{place}") {
        if (!(lists && place == ".")) words.push_back(place);
      } else if (w.size() > 2 && w.front() == '\'' && w.back() == '\'')
        words.emplace_back(w.substr(1, w.size() - 2));
      else
        words.emplace_back(w);
    }
    out.stages.push_back(std::move(words));
  }
  std::string says;
  for (auto part : split(row.says, "|")) {
    std::string s(part);
    // {n} is filled before {text}, so a "{n}" typed by the user inside the text is not replaced.
    // One hole of each kind is filled per part.
    for (auto [hole, value] : {std::pair<std::string_view, std::string_view>{"{n}", n},
                               {"{text}", text}}) {
      if (auto at = s.find(hole); at != std::string::npos) s.replace(at, hole.size(), value);
    }
    says += says.empty() ? s : ", " + s;
  }
  out.says = std::move(says);
  // The note for the count goes in front of those already collected, so the notes start with it,
  // as in "newest files → -n 5".
  if (wants_n) out.notes.insert(out.notes.begin(), *said + " \u2192 -n " + n);
  return out;
}

}  // namespace

std::optional<Resolution> resolve_pipeline(std::string_view request) {
  for (const auto& row : rows) {
    auto built = build(row, request);
    if (!built) continue;
    std::string command;
    for (const auto& stage : built->stages) {
      if (!command.empty()) command += " | ";
      // Each stage is quoted by itself and the bars are put in between; quoting the joined line
      // would turn the bars into plain text.
      command += balgin_shell::quote_command(
          stage.front(), std::vector<std::string>(stage.begin() + 1, stage.end()));
    }
    std::string explanation = built->says;
    for (std::size_t i = 0; i < built->notes.size(); ++i)
      explanation += (i == 0 ? ": " : ", ") + built->notes[i];
    // The program and its arguments are those of the first stage alone. For "the 5 newest files"
    // they are ls and -t, while head -n 5 appears only in the command.
    const auto& first = built->stages.front();
    return res_prog(first.front(), std::vector<std::string>(first.begin() + 1, first.end()),
                    command, explanation);
  }
  return std::nullopt;
}

// Counts the rows that would answer, where resolve_pipeline stops at the first. 0 means no answer,
// and more than 1 means that the order of the rows decides.
std::size_t pipeline_claims(std::string_view request) {
  return static_cast<std::size_t>(
      std::ranges::count_if(rows, [&](const PipeRow& row) { return build(row, request).has_value(); }));
}

}  // namespace balgin_nl
