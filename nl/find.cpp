/*
 * Turns a plain English request into the arguments of a find command, or returns nullopt when the
 * words do not amount to one. find_files walks the request word by word and tries the phrase table
 * in order; read_arg then turns the words behind a phrase into find's own options. The used marks
 * in Request are the shared state: what one step has read is closed to the later ones, so counting
 * phrases, the verb and a searched place are taken before the table runs. Results gather in
 * separate lists by kind and are joined at the end in the order find needs, whatever order the
 * request used.
 */
#include "nl/find.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace balgin_nl {

namespace {

// What a phrase reads after itself.
enum class Arg {
  None,     // nothing: the phrase alone is the test
  Name,     // a name or pattern: named notes.txt, matching '*.c'
  Suffix,   // the end of a name: ending in .txt
  // Narrower than Suffix: the text must come down to at most ten letters or digits, whereas Suffix
  // accepts other text and known kinds of file too.
  Ext,      // an extension: with the extension md
  Prefix,   // the start of a name: starting with test
  Part,     // a part of a name: whose name contains tmp
  Size,     // a size: bigger than 10 MB
  Age,      // a duration: more than 3 days ago
  // Also serves two sizes: the reader looks at the row's test, and "-size" there selects sizes
  // instead of durations.
  Between,  // two durations: between 6 and 9 minutes ago
  User,     // a user name: owned by eric
  Group,    // a group name: belonging to group staff
  Perm,     // octal permissions: with permissions 664
  Depth,    // a count of levels: at most 2 levels down
  Newer,    // a file to compare times with: newer than notes.txt
  Number,   // a plain number: with inode number 1234
  Grep,     // a text to look for in each file: and search them for TODO
  Exec,     // a command to run on the files: run wc -l on them
  Places,   // starting folders: under /usr, /home and /tmp
  Exclude,  // a name or folder left out: excluding node_modules
};

// Where the test goes on find's line: depth options first (find warns otherwise), then the kind
// of file, then names, then the other tests, then what to do with each file.
enum class Slot { Depth, Type, Name, Test, Action, Case, Any };

// One phrase of a request and what it becomes. `phrases` and `after` hold alternatives separated
// by '|'; articles in the request between the words of a phrase are skipped. `test` holds the
// words of the test, and for a row with an argument the option that takes it.
struct Row {
  // Alternatives are tried from left to right and the first that matches is taken, so a longer
  // phrase has to stand before a shorter one that begins it.
  std::string_view phrases;
  Arg arg;
  Slot slot;
  // For a row without an argument this is split at blanks, one find argument per word, so no
  // single argument here can hold a blank. Some readers, such as those for sizes, exclusions and
  // commands, write their own options and do not copy this text.
  std::string_view test;
  // '=' is for depth rows, where it sets both ends: "at depth 2" becomes -mindepth 2 -maxdepth 2.
  char sign = 0;                // '+', '-', '/' before a measure or mode; 0: exactly
  // find_files checks these after the argument is read, except for depth rows, where read_arg does
  // it because words such as "down" may still follow "levels".
  std::string_view after = {};  // words that must follow the argument: with X in their name
  // Combined with a negation found before the phrase by flipping, so two negatives cancel out.
  bool negates = false;         // the phrase itself says "not": without the .bak extension
};

// Tried in order at each word: longer and more particular phrases first, places last, so that
// "in the last 2 days" is an age before "in" can be read as a place.
constexpr Row rows[] = {
    // Depth said outright.
    {"only here|only in current directory|only in this directory|only in current folder|"
     "in current directory only|in current folder only|in this directory only|here only|"
     "current directory only|not recursively|non-recursively|non recursively|without recursion|"
     "without recursing|not in subdirectories|not in subfolders|not in any subdirectories|"
     "without subdirectories|excluding subdirectories|without descending into subdirectories|"
     "without going into subdirectories|at top level|top level only|only at top level|"
     "only top level|not in sub-directories|without searching subdirectories",
     Arg::None, Slot::Depth, "-maxdepth 1"},
    {"at most|up to|no more than|not more than|no deeper than|not deeper than|a maximum of|"
     "maximum of|within|maximum|max|in maximum",
     Arg::Depth, Slot::Depth, "-maxdepth", 0, "level|levels"},
    {"maxdepth|max depth|maximum depth|max depth of|maximum depth of|depth of at most|"
     "with maximum depth|with max depth|depth",
     Arg::Depth, Slot::Depth, "-maxdepth"},
    {"at least", Arg::Depth, Slot::Depth, "-mindepth", 0, "level|levels"},
    {"mindepth|min depth|minimum depth|minimum depth of|min depth of", Arg::Depth, Slot::Depth,
     "-mindepth"},
    {"exactly", Arg::Depth, Slot::Depth, "-mindepth", '=', "level|levels"},
    {"at depth|at depth of|at level|exactly at depth|only at depth|at exactly depth", Arg::Depth,
     Slot::Depth, "-mindepth", '='},
    // Kinds of file.
    {"files and directories|files and folders|files or directories|files or folders|"
     "files/directories|files/folders|files and dirs|directories and files|folders and files|"
     "files and subdirectories|files and sub-directories|file or directory|files/dirs|entries|"
     "everything|anything|items",
     Arg::None, Slot::Any, ""},
    {"empty files|empty regular files", Arg::None, Slot::Type, "-type f -empty"},
    {"empty directories|empty folders|empty dirs|empty subdirectories|empty directory",
     Arg::None, Slot::Type, "-type d -empty"},
    {"executable files|executables|executable regular files", Arg::None, Slot::Type,
     "-type f -executable"},
    {"hidden directories|hidden folders|hidden dirs", Arg::None, Slot::Type, "-type d -name .*"},
    {"non-hidden|not hidden|visible|nonhidden", Arg::None, Slot::Test, "-not -name .*"},
    {"hidden files|dotfiles|dot files|hidden", Arg::None, Slot::Name, "-name .*"},
    {"regular files|regular file|plain files|ordinary files|normal files", Arg::None, Slot::Type,
     "-type f"},
    {"directories|folders|dirs|subdirectories|subfolders|sub-directories|directory|folder",
     Arg::None, Slot::Type, "-type d"},
    {"broken symbolic links|broken symlinks|broken links|dangling symlinks|dangling links|"
     "dangling symbolic links",
     Arg::None, Slot::Type, "-xtype l"},
    {"symbolic links|symbolic link|symlinks|symlink|soft links|links|link", Arg::None, Slot::Type,
     "-type l"},
    {"that point nowhere|pointing nowhere|that point to nothing|whose target does not exist|"
     "whose targets do not exist|with missing targets|with missing target|that are broken",
     Arg::None, Slot::Test, "-xtype l"},
    {"sockets|socket files", Arg::None, Slot::Type, "-type s"},
    {"named pipes|fifos|fifo files", Arg::None, Slot::Type, "-type p"},
    {"block devices|block special files", Arg::None, Slot::Type, "-type b"},
    {"character devices|character special files", Arg::None, Slot::Type, "-type c"},
    {"non-empty|nonempty|not empty", Arg::None, Slot::Test, "-not -empty"},
    {"empty", Arg::None, Slot::Test, "-empty"},
    // Case.
    {"case insensitive|case-insensitive|case insensitively|case-insensitively|ignoring case|"
     "ignore case|regardless of case|in any case|insensitive to case|without regard to case|"
     "case insensitive name|case insensitive search|insensitive|iname|any letter case",
     Arg::None, Slot::Case, ""},
    // Names.
    {"whose names end with|whose names end in|whose name ends with|whose name ends in|"
     "with names ending in|with names ending with|with name ending in|ending in|ending with|"
     "that end in|that end with|which end in|which end with|ends with|end with|end in|"
     "names end with|suffix|with suffix",
     Arg::Suffix, Slot::Name, "-name"},
    {"with no extension|without extension|without an extension|with no file extension|"
     "without a file extension|that have no extension|which have no extension|"
     "with no suffix|without suffix",
     Arg::None, Slot::Test, "-not -name *.*"},
    {"with extension|with the extension|with extension of|with file extension|whose extension is|"
     "extension",
     Arg::Ext, Slot::Name, "-name"},
    {"with|have|having|that have|which have", Arg::Ext, Slot::Name, "-name", 0,
     "extension|extensions|suffix"},
    {"without|not having|that do not have|which do not have|that don't have|lacking", Arg::Ext,
     Slot::Name, "-name", 0, "extension|extensions|suffix", true},
    {"whose names start with|whose names begin with|whose name starts with|"
     "whose name begins with|with names starting with|with names beginning with|starting with|"
     "beginning with|that start with|that begin with|which start with|which begin with|"
     "prefixed with|start with|begin with|starts with|begins with|with prefix",
     Arg::Prefix, Slot::Name, "-name"},
    {"whose names contain|whose name contains|with names containing|with name containing|"
     "names containing|name containing|whose names include|name contains|names contain|"
     "whose names have|whose name has",
     Arg::Part, Slot::Name, "-name"},
    {"with|that have|which have|having|containing",
     Arg::Part, Slot::Name, "-name", 0,
     "in their name|in their names|in name|in names|in its name|in filename|in their filenames|"
     "in file name|in the name"},
    {"named|called|with name|whose name is|whose names are|name|with filename|with file name|"
     "whose filename is|with names|filename|file name",
     Arg::Name, Slot::Name, "-name"},
    {"matching regex|matching regular expression|that match regex|which match regex|"
     "whose names match regex|whose name matches regex|matching the regex|regex|"
     "that match regular expression|whose paths match regex|whose path matches regex",
     Arg::Name, Slot::Name, "-regex"},
    {"whose path contains|whose paths contain|with path containing|with paths containing|"
     "path containing|paths containing|whose full path contains",
     Arg::Part, Slot::Name, "-path"},
    {"with|that have|which have|having|containing", Arg::Part, Slot::Name, "-path", 0,
     "in their path|in their paths|in path|in the path|in its path|in their full path"},
    {"matching|that match|which match|match|matching pattern|that match pattern|like",
     Arg::Name, Slot::Name, "-name"},
    // Sizes.
    {"whose size is 0|of size 0|with size 0|size 0|size zero|zero size|zero-size|of 0 bytes|"
     "of zero bytes|with zero size|of zero size|zero bytes|0 bytes|zero-length|zero length",
     Arg::None, Slot::Test, "-empty"},
    {"bigger than|larger than|greater than|more than|over|above|exceeding|heavier than|"
     "of more than|at least|of at least|size greater than|size bigger than|size more than|"
     "size over|size above|bigger|larger|sized over|whose size is greater than|"
     "with size of more than|size of more than|with size of over|with size larger than|"
     "of size more than|of size greater than|with size of at least|"
     "whose size exceeds|with size greater than|with size bigger than|with size over",
     Arg::Size, Slot::Test, "-size", '+'},
    {"smaller than|less than|under|below|at most|of less than|size less than|size smaller than|"
     "size under|smaller|lighter than|whose size is less than|with size less than|"
     "with size of less than|size of less than|with size of under|of size less than|"
     "with size of at most|"
     "with size smaller than|with size under",
     Arg::Size, Slot::Test, "-size", '-'},
    {"whose size is exactly|of size exactly|size exactly|is exactly|exactly|of size|with size|"
     "whose size is|size|sized|of exactly|with size of|with a size of exactly",
     Arg::Size, Slot::Test, "-size", 0},
    {"between", Arg::Between, Slot::Test, "-size"},
    // Times.
    {"today|in last day|within last day|in past day|within past day|in last 24 hours|"
     "within last 24 hours|in past 24 hours|within past 24 hours",
     Arg::None, Slot::Test, "-mtime -1"},
    {"more than|over|older than|longer than|at least|earlier than|before|prior to", Arg::Age,
     Slot::Test, "", '+'},
    {"less than|under|newer than|within last|within past|in last|in past|during last|"
     "over last|over past|within|since|in previous|within previous|recently than|at most|for|"
     "no more than|not more than|for last|last|past",
     Arg::Age, Slot::Test, "", '-'},
    {"exactly", Arg::Age, Slot::Test, "", 0, "ago"},
    {"", Arg::Age, Slot::Test, "", 0, "ago|back"},
    {"between", Arg::Between, Slot::Test, ""},
    {"newer than|more recently than|more recent than|modified after|changed after|"
     "updated after|after|since",
     Arg::Newer, Slot::Test, "-newer"},
    // Owners and permissions.
    {"owned by group|belonging to group|that belong to group|which belong to group|"
     "in group|group|of group|whose group is|with group",
     Arg::Group, Slot::Test, "-group"},
    {"owned by user|owned by|belonging to user|belonging to|that belong to user|"
     "that belong to|which belong to|belong to|belongs to|whose owner is|with owner|"
     "owned by the user|by user|of user",
     Arg::User, Slot::Test, "-user"},
    {"with permissions|with permission|with mode|whose permissions are|with perms|with perm|"
     "permissions|permission|mode|perm|with permission bits|permissions set to|"
     "permission set to|with permissions of|with exact permissions|with exactly permissions|"
     "whose permission is|whose permissions is|whose mode is|with permission of|"
     "having permissions|having permission|that have permissions|which have permissions",
     Arg::Perm, Slot::Test, "-perm"},
    {"with at least permissions|with at least permission|with all permission bits|"
     "with all of permission bits|at least permissions|with permissions at least|"
     "with at least mode",
     Arg::Perm, Slot::Test, "-perm", '-'},
    {"with any of permission bits|with any permission bits|any of permission bits", Arg::Perm,
     Slot::Test, "-perm", '/'},
    {"with|having|that have|which have|of", Arg::Perm, Slot::Test, "-perm", 0,
     "permissions|permission|perms|mode|access|permission bits"},
    {"world-writable|world writable|writable by everyone|writable by others|writable by anyone|"
     "world writeable|writeable by everyone",
     Arg::None, Slot::Test, "-perm -o+w"},
    {"world-readable|world readable|readable by everyone|readable by others|readable by anyone",
     Arg::None, Slot::Test, "-perm -o+r"},
    {"setuid|suid|with setuid bit|with suid bit|set-user-id", Arg::None, Slot::Test,
     "-perm -4000"},
    {"setgid|sgid|with setgid bit|set-group-id", Arg::None, Slot::Test, "-perm -2000"},
    {"sticky bit|with sticky bit|sticky", Arg::None, Slot::Test, "-perm -1000"},
    {"executable|executable by me|that i can execute|runnable", Arg::None, Slot::Test,
     "-executable"},
    {"readable|readable by me|that i can read", Arg::None, Slot::Test, "-readable"},
    {"writable|writeable|writable by me|that i can write|that i can write to", Arg::None,
     Slot::Test, "-writable"},
    {"with same inode number|with inode number|with inode|inode number|whose inode number is|whose inode is|inode",
     Arg::Number, Slot::Test, "-inum"},
    {"with no owner|without owner|with no user|without user|owned by no user|nouser",
     Arg::None, Slot::Test, "-nouser"},
    {"with no group|without group|owned by no group|nogroup", Arg::None, Slot::Test,
     "-nogroup"},
    // What to do with each file.
    {"separated by null characters|separated by nul characters|separated by null|"
     "separated by nul|separated by null character|separated by nul character|"
     "null-separated|nul-separated|null separated|nul separated|null-terminated|"
     "nul-terminated|null terminated|nul terminated|terminated by null|terminated by nul|"
     "with null separators|with nul separators|with null delimiters|print0|-print0|"
     "delimited by null|delimited by nul|null-delimited|nul-delimited|"
     "separated by zero bytes|separated by null bytes|separated by nul bytes|"
     "terminated by null characters|terminated by nul characters|"
     "followed by null character|followed by nul character",
     Arg::None, Slot::Action, "-print0"},
    {"long listing|long list|long format|in long format|ls -l format|ls format|in ls format|"
     "ls style|ls -l style|like ls -l|as ls -l|with details|detailed listing|with their details|"
     "with file details|in detail|with ls -l|-ls|ls -dils format",
     Arg::None, Slot::Action, "-ls"},
    {"and count lines in them|and count lines in each|and count their lines|"
     "and show their line counts|and print their line counts|with their line counts|"
     "and count lines of each|and count number of lines in each|and count lines in each of them|"
     "and count lines in each one",
     Arg::None, Slot::Action, "-exec wc -l {} +"},
    {"and show their contents|and print their contents|and display their contents|and cat them|"
     "and show contents of each|and print contents of each|and display contents of each|"
     "and print them out|and show what is in them",
     Arg::None, Slot::Action, "-exec cat {} +"},
    {"and show their sizes|and print their sizes|and display their sizes|with their sizes|"
     "and show size of each|and print size of each|with sizes|and list their sizes",
     Arg::None, Slot::Action, "-exec du -h {} +"},
    {"and search them for|and grep them for|and grep for|and look for|then grep for|"
     "and search for|and search each for|and grep each for",
     Arg::Grep, Slot::Action, "-exec"},
    {"run|execute|and run|then run|and execute|then execute|apply|invoke", Arg::Exec,
     Slot::Action, "-exec"},
    // Leaving out.
    {"excluding|except|except for|but not|other than|ignoring|skipping|skip|exclude|omitting|"
     "not including|apart from|leaving out|without",
     Arg::Exclude, Slot::Test, ""},
    // Places.
    {"in|under|within|inside|from|below|beneath|on|throughout|across|starting from|"
     "starting at|starting in|at|through|of|in directories|in folders|"
     "under directories|in directory|in folder|under directory|under folder",
     Arg::Places, Slot::Test, ""},
};

// A bare word from this list is not read as a folder by one_place, so adding a word here means "in
// that-word" stops naming a place unless it is quoted or written with a slash.
constexpr std::string_view vocabulary[] = {
    "find",      "locate",    "search",     "list",     "show",     "get",      "look",
    "print",     "display",   "return",     "output",   "give",     "for",      "files",
    "file",      "all",       "every",      "any",      "each",     "that",     "which",
    "are",       "were",      "is",         "was",      "be",       "been",     "have",
    "has",       "the",       "here",       "where",    "recursively",          "recursive",
    "whose",     "me",        "there",      "somewhere", "and",     "what",     "need",
    "with",      "names",     "tree",       "them",     "their",    "its",      "it",
    "paths",     "path",      "full",       "just",     "only",     "also",     "both",
    "but",       "those",     "these",      "they",     "located",  "stored",   "exist",
    "exists",    "existing",  "currently",  "entire",   "whole",    "results",
    "whose",     "subtree",   "hierarchy",  "below",    "subdirectories",       "subfolders",
    "down",      "deep",      "levels",     "level",    "ones",     "i",        "can",
    "currently", "present",   "lying",      "residing", "contained", "kept",    "an",
    "a",         "name",      "out",        "up",       "set",      "bit",      "anywhere"};

// Keeps empty pieces: an empty text gives one empty piece, and a stray bar at either end of a
// phrase list gives another. An empty piece matches at every position, so such a bar would make
// its row fire on any word. The pieces are views into the argument, which must outlive them.
std::vector<std::string_view> split_bar(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    auto bar = s.find('|');
    // When no bar is left, the count is npos and substr takes the whole rest, so the last piece is
    // stored before the loop ends.
    out.push_back(s.substr(0, bar));
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return out;
}

// Unlike split_bar this drops empty pieces, so doubled or outer blanks do no harm and an empty
// text gives an empty list.
std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto blank = s.find(' ');
    if (blank != 0) out.push_back(s.substr(0, blank));
    if (blank == std::string_view::npos) break;
    s.remove_prefix(blank + 1);
  }
  return out;
}

bool is_article(std::string_view key) {
  return key == "the" || key == "a" || key == "an";
}

// The end of `phrase` read from word i, skipping articles the phrase does not name; npos when it
// is not there or any of its words was read already.
std::size_t match(const Request& r, std::size_t i, std::string_view phrase) {
  // With "in last day" against "in the last day", "the" is skipped because the phrase asks for
  // "last" at that point. A phrase that spells out its own article, as in "without an extension",
  // consumes it instead. Articles before the first word of the phrase are skipped as well.
  for (auto part : split_space(phrase)) {
    while (i < r.size() && !r.is_used(i) && is_article(r.key(i)) && !is_article(part)) ++i;
    // The used test applies to each word, so a phrase cannot reach across words that an earlier
    // phrase has taken.
    if (i >= r.size() || r.is_used(i) || r.key(i) != part) return npos;
    ++i;
  }
  // One past the last matched word, which may equal r.size(). Callers mark everything from i up to
  // here, so skipped articles count as read too.
  return i;
}

// Returns the end of the first alternative that matches, without comparing lengths. If the
// argument behind it then cannot be read, the other alternatives of that row are not tried again.
std::size_t match_any(const Request& r, std::size_t i, std::string_view phrases) {
  for (auto p : split_bar(phrases))
    if (auto end = match(r, i, p); end != npos) return end;
  return npos;
}

// Bounds text that goes into a find pattern: 1 to 200 bytes, no leading dash and no control
// characters. The cast matters where char is signed: the bytes of "é" would be negative there and
// would fail the comparison as if they were control characters. The ban on a leading dash also
// lets later steps tell options from values.
bool safe_pattern(std::string_view p) {
  return !p.empty() && p.front() != '-' && p.size() <= 200 &&
         std::ranges::none_of(p, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// `end` is a word index one past the text, not a count, because "a dot" takes two words and "dot"
// one.
struct Literal {
  std::string text;
  std::size_t end;
};

// One word read as text: quoted as written, "a dot" as ".", or a plain word that is no part of
// the request's own grammar.
std::optional<Literal> literal_at(const Request& r, std::size_t i) {
  // r.word and r.is_used are asked after a bounds test, but r.key is called in many places with an
  // index that can lie past the last word, so it has to accept that.
  if (i >= r.size() || r.is_used(i)) return std::nullopt;
  // Must come before the plain word case, since "a" alone would otherwise be judged as a name and
  // "dot" left behind.
  if (r.key(i) == "a" && in({"dot", "period", "full stop"}, r.key(i + 1)))
    return Literal{".", i + 2};
  if (in({"dot", "period"}, r.key(i))) return Literal{".", i + 1};
  const Word& w = r.word(i);
  // Quoted text comes before the wildcard test, so it may hold slashes, blanks or grammar words
  // and still be taken whole.
  if (w.quoted) {
    if (!safe_pattern(w.text)) return std::nullopt;
    return Literal{std::string(w.text), i + 1};
  }
  // An unquoted pattern with a slash is refused, because find's -name compares just the last part
  // of a path and such a pattern could not match.
  if (w.text.find('*') != std::string_view::npos || w.text.find('?') != std::string_view::npos) {
    if (!safe_pattern(w.text) || w.text.find('/') != std::string_view::npos) return std::nullopt;
    return Literal{std::string(w.text), i + 1};
  }
  // Other bare words go through name_at first, and what it yields must still pass the same pattern
  // test.
  auto name = name_at(r, i);
  if (!name || !safe_pattern(*name)) return std::nullopt;
  return Literal{std::move(*name), i + 1};
}

// One to ten letters or digits: "md" and "mp3" pass, "tar.gz" fails on its dot. The cast is needed
// because isalnum is undefined for negative values.
bool plain_word(std::string_view s) {
  return !s.empty() && s.size() <= 10 && std::ranges::all_of(s, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
}

// At most 32 characters, opening with a lower-case letter or underscore: "eric" and "_www" pass,
// "Eric" and "2nd" do not. The reader for commands uses the same test on the command's name, so
// loosening it here also widens what may follow -exec.
bool user_name(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  if (!(std::islower(static_cast<unsigned char>(s.front())) || s.front() == '_')) return false;
  return std::ranges::all_of(s, [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
           c == '_' || c == '-' || c == '.';
  });
}

// Three or four octal digits: "664" and "4755" pass, "888" and "u+x" do not.
bool octal_mode(std::string_view s) {
  return (s.size() == 3 || s.size() == 4) &&
         std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '7'; });
}

// ('+', "10M") gives "+10M" and ('/', "222") gives "/222", while an exact measure keeps its bare
// value.
std::string with_sign(char sign, std::string_view value) {
  if (sign == 0 || sign == '=') return std::string(value);
  return std::string(1, sign) + std::string(value);
}

// find's age test for the time the request names: accessed, status changed, or modified.
std::pair<std::string, std::string> time_test(char kind, char sign, long minutes) {
  // age_test is always given a direction, so for an exact age '+' is passed and then removed
  // again: "+3" becomes "3".
  auto [test, value] = age_test(sign == 0 ? '+' : sign, minutes);
  if (sign == 0) value.erase(0, 1);
  // Relies on the option having its kind letter right after the dash, so that 'a' turns -mtime
  // into -atime and -mmin into -amin.
  test[1] = kind;
  return {test, value};
}

struct Place {
  std::string path;
  std::size_t end;
};

// Swallowed behind a place, so that in "the src folder" the word "folder" is not left for the
// table, where it would ask for -type d.
const Keys place_nouns = {"directory", "folder", "dir", "tree", "directories", "folders"};

// Words that follow "in" without being a place: "in detail", "in order".
const Keys not_places = {"their", "its", "order", "detail", "details", "total", "size", "which",
                         "them", "it",  "any",   "all",    "each",    "every", "one",  "what",
                         "files", "file", "long", "format", "addition", "case", "name", "names"};

// Reads one starting folder at word i: fixed phrases first, then a name. Returns nullopt for words
// that belong to the request's grammar, which lets find_files try other rows on them. Trailing
// nouns count as part of the place.
std::optional<Place> one_place(const Request& r, std::size_t i) {
  while (i < r.size() && !r.is_used(i) && in(articles, r.key(i))) ++i;
  if (i >= r.size() || r.is_used(i)) return std::nullopt;
  // Tried before ordinary names, since "root" or "system" would otherwise be judged as folder
  // names. Within each list the longer phrase stands first: "current directory tree" before
  // "current directory".
  for (auto [phrases, path] : {std::pair<std::string_view, std::string_view>{
                                   "current working directory|current directory tree|"
                                   "current directory|current folder|current dir|this directory|"
                                   "this folder|this dir|working directory|present directory|"
                                   "present working directory|current path|here|.",
                                   "."},
                               {"root directory|root folder|root|whole system|entire system|"
                                "whole filesystem|entire filesystem|whole file system|"
                                "entire file system|filesystem|file system|system|/",
                                "/"},
                               {"parent directory|parent folder|parent|..", ".."}}) {
    if (auto end = match_any(r, i, phrases); end != npos) {
      while (in(place_nouns, r.key(end))) ++end;
      return Place{std::string(path), end};
    }
  }
  std::size_t at = i;
  // Allows the noun in front, as in "folder src". The bounds and used tests are repeated
  // afterwards because the position has moved.
  if (in({"directory", "folder", "dir"}, r.key(at))) ++at;
  if (at >= r.size() || r.is_used(at)) return std::nullopt;
  const Word& w = r.word(at);
  std::string_view text = w.text;
  // find takes a starting point that begins with a dash for part of its expression. Wildcards are
  // refused because a starting point is a path and find does not expand patterns in it.
  if (text.empty() || text.front() == '-' || has_control(text) || unusable_place(text) ||
      text.find('*') != std::string_view::npos || text.find('?') != std::string_view::npos)
    return std::nullopt;
  const bool pathy = text.find('/') != std::string_view::npos;
  // Quotes or a slash mark a word as meant for a path, so those skip the grammar tests: "in
  // 'files'" and "in ./files" are places, "in files" is not.
  if (!w.quoted && !pathy) {
    if (is_filler(w.key) || in(not_names, w.key) || in(not_places, w.key) ||
        parse_count(w.key) || looks_like_file(text))
      return std::nullopt;
    // "in python files" names a kind of file, not a folder called python.
    if (in({"files", "file", "scripts"}, r.key(at + 1)) && glob_for(text)) return std::nullopt;
    // Other words of the request's grammar are no folders either, so "in hierarchy" names no
    // place.
    if (std::ranges::find(vocabulary, w.key) != std::end(vocabulary)) return std::nullopt;
  }
  std::size_t end = at + 1;
  while (in(place_nouns, r.key(end))) ++end;
  return Place{std::string(text), end};
}

// One or more places: "/usr, /home and /tmp".
// What may follow a place without changing it: find always goes down the whole tree.
constexpr std::string_view below_place =
    "and its subdirectories|and all its subdirectories|and all subdirectories|and subdirectories|"
    "including subdirectories|including all subdirectories|and its subfolders|and subfolders|"
    "and all subfolders|including subfolders|and below|and everything below it|and everything "
    "under it|and sub-directories|and its sub-directories|and all of its subdirectories";

// Returns the paths and the index after the last word read. The used marks are left to the caller,
// so a result it does not want costs nothing.
std::optional<std::pair<std::vector<std::string>, std::size_t>> places_at(const Request& r,
                                                                         std::size_t i) {
  auto first = one_place(r, i);
  if (!first) return std::nullopt;
  std::vector<std::string> paths = {first->path};
  std::size_t end = first->end;
  // Needed here as well as after the loop: in "/usr and its subdirectories and /home" it must be
  // passed before /home can be seen. Left unread, "subdirectories" would be taken by the
  // directories row and add -type d.
  if (auto below = match_any(r, end, below_place); below != npos) end = below;
  // Further places only when written as paths, so that "in src and bigger than 1M" does not
  // read "bigger" as a folder.
  while (true) {
    // The joining word is optional, so "/usr, /home and /tmp" gives three paths whether a comma or
    // "and" stands between them.
    std::size_t next = in({"and", "or"}, r.key(end)) ? end + 1 : end;
    if (next >= r.size() || r.is_used(next) || r.word(next).quoted ||
        r.word(next).text.find('/') == std::string_view::npos)
      break;
    // `end` moves on only when a further place was read, so an "and" that joins something else
    // stays available.
    auto more = one_place(r, next);
    if (!more) break;
    paths.push_back(more->path);
    end = more->end;
  }
  if (auto below = match_any(r, end, below_place); below != npos) end = below;
  return std::pair{std::move(paths), end};
}

// `args` holds one find argument per element, except for Places, where the elements are starting
// folders. `end` is the index after the last word read.
struct Read {
  std::vector<std::string> args;
  std::size_t end;
};

// Serves two purposes: the search for a negation steps back over these words, and those still
// unread are marked used once a time test has been made.
const Keys time_kind_words = {"modified", "changed", "edited",   "updated", "touched", "written",
                              "accessed", "read",    "used",     "opened",  "created", "altered",
                              "modification", "access", "change", "mtime",  "atime",  "ctime"};

// Looks at the whole request, so one kind applies to every time test in it. Access is tested first
// and wins over a status change. Plain "changed" means modified; "status changed" is needed for
// 'c'.
char time_kind(const Request& r) {
  if (r.has({"accessed", "access", "atime", "opened", "used"})) return 'a';
  if (r.has_phrase("status changed") || r.has({"ctime", "metadata", "inode"})) return 'c';
  return 'm';
}

// Reads the argument of `row` starting at word i, or returns nullopt so that the caller goes on to
// the next row. It marks nothing as used; the caller does that once any words required after the
// argument have been found too, so a failed row leaves no trace.
std::optional<Read> read_arg(const Request& r, const Row& row, std::size_t i, char kind) {
  switch (row.arg) {
    case Arg::None:
      // The caller takes the arguments from the row's own test in this case.
      return Read{{}, i};
    case Arg::Name: {
      std::size_t at = i;
      if (in({"file", "files", "directory", "folder"}, r.key(at)) && !r.word(at).quoted) ++at;
      auto lit = literal_at(r, at);
      if (!lit) return std::nullopt;
      Read read{{std::string(row.test), lit->text}, lit->end};
      // "named a.txt or b.txt": more names, of which find takes either.
      while (in({"or", "and"}, r.key(read.end))) {
        // A further name must look like a file, hold a star or be quoted. In "named a.txt and
        // bigger than 1M" the loop stops before "and", leaving the size phrase whole.
        auto more = literal_at(r, read.end + 1);
        if (!more || !(looks_like_file(more->text) || more->text.find('*') != std::string::npos ||
                       r.word(read.end + 1).quoted))
          break;
        // The option is repeated for each name: -name a.txt -name b.txt. find would demand both at
        // once, so find_files later joins such pairs with -o.
        read.args.insert(read.args.end(), {std::string(row.test), more->text});
        read.end = more->end;
      }
      return read;
    }
    case Arg::Suffix: {
      auto lit = literal_at(r, i);
      if (!lit) return std::nullopt;
      std::string p;
      // A pattern with a star stays as written and ".txt" becomes "*.txt". A word known to
      // glob_for becomes that kind's pattern, unless "characters" follows to say that the letters
      // themselves are meant. Other text, such as "_old", becomes "*_old".
      if (lit->text.find('*') != std::string::npos)
        p = lit->text;
      else if (lit->text.starts_with('.'))
        p = "*" + lit->text;
      else if (auto g = glob_for(lit->text); g && r.key(i + 1) != "characters")
        p = *g;
      else
        p = "*" + lit->text;
      std::size_t end = lit->end;
      if (in({"extension", "suffix"}, r.key(end))) ++end;
      return Read{{std::string(row.test), p}, end};
    }
    case Arg::Ext: {
      auto lit = literal_at(r, i);
      if (!lit) return std::nullopt;
      // These words speak about extensions in general and would otherwise produce patterns such as
      // "*.any".
      if (in({"no", "any", "some", "different", "same", "other"}, r.key(i))) return std::nullopt;
      std::string_view bare = lit->text;
      // "*.md", ".md" and "md" are all reduced to "md" and end as "*.md". Text with a further dot
      // fails the test below. `bare` views lit->text, so lit has to stay alive until the pattern
      // is built.
      if (bare.starts_with("*.")) bare.remove_prefix(2);
      if (bare.starts_with('.')) bare.remove_prefix(1);
      if (!plain_word(bare)) return std::nullopt;
      return Read{{std::string(row.test), "*." + std::string(bare)}, lit->end};
    }
    case Arg::Prefix: {
      auto lit = literal_at(r, i);
      if (!lit) return std::nullopt;
      // "starting with test" becomes "test*".
      return Read{{std::string(row.test), lit->text + "*"}, lit->end};
    }
    // "whose name contains tmp" becomes "*tmp*". A leading noun such as "word" is passed over if
    // something follows it. "spaces" is tested before ordinary text because it stands for the
    // character, giving "* *", and "a space" takes two words.
    case Arg::Part: {
      // "have the word 'foo' in their name"
      if (in({"word", "string", "text", "letters", "letter", "characters"}, r.key(i)) &&
          i + 1 < r.size())
        ++i;
      // "with spaces in their names"
      if (in({"spaces", "space", "blanks", "whitespace"}, r.key(i)) ||
          (r.key(i) == "a" && r.key(i + 1) == "space"))
        return Read{{std::string(row.test), "* *"}, r.key(i) == "a" ? i + 2 : i + 1};
      auto lit = literal_at(r, i);
      if (!lit) return std::nullopt;
      return Read{{std::string(row.test), "*" + lit->text + "*"}, lit->end};
    }
    case Arg::Size: {
      auto size = size_at(r.words(), i);
      if (!size) return std::nullopt;
      // size_at works on the raw words and does not see the used marks, so each word it covered is
      // checked here.
      for (std::size_t k = i; k < i + size->words; ++k)
        if (r.is_used(k)) return std::nullopt;
      std::size_t end = i + size->words;
      if (r.key(end) == "in" && r.key(end + 1) == "size") end += 2;
      // find rounds a size up to its unit, so an exact size is said in bytes.
      if (row.sign == 0) return Read{{"-size", std::to_string(size->amount) + "c"}, end};
      return Read{{"-size", with_sign(row.sign, size->value)}, end};
    }
    case Arg::Age: {
      auto age = duration_at(r.words(), i, row.sign == '-');
      if (!age) return std::nullopt;
      for (std::size_t k = i; k < i + age->words; ++k)
        if (r.is_used(k)) return std::nullopt;
      std::size_t end = i + age->words;
      // "ago" is swallowed only for rows that do not demand it. For "exactly 3 days ago" it must
      // stay, because find_files looks for it through `after`, and the row would fail without it.
      if (row.after.empty() && in({"ago", "old", "back"}, r.key(end))) ++end;
      auto [test, value] = time_test(kind, row.sign, age->amount);
      return Read{{test, value}, end};
    }
    case Arg::Between: {
      // "between 6 and 9 minutes ago", "between 1 and 3 days"
      auto low = parse_count(r.key(i));
      if (!low || r.key(i + 1) != "and") return std::nullopt;
      auto high_count = parse_count(r.key(i + 2));
      // Two rows share this reader and the size row stands first. Where no size can be read, the
      // time row gets its turn.
      if (row.test == "-size") {
        auto high = size_at(r.words(), i + 2);
        if (!high || !high_count) return std::nullopt;
        if (*low >= *high_count) return std::nullopt;
        // The lower bound carries no unit, so it borrows the one of the upper bound. With a count
        // of 10 and a value of "10M" the unit is "M", and "between 5 and 10 MB" becomes -size +5M
        // -size -10M. The next check refuses a value that does not begin with the count as spoken,
        // since the borrowed unit would then be wrong.
        std::string unit(high->value.substr(std::to_string(*high_count).size()));
        if (high->value != std::to_string(*high_count) + unit) return std::nullopt;
        return Read{{"-size", "+" + std::to_string(*low) + unit, "-size", "-" + high->value},
                    i + 2 + high->words};
      }
      auto high = duration_at(r.words(), i + 2);
      // Also refuses an empty or reversed range such as "between 9 and 6 minutes".
      if (!high || !high_count || high->amount % *high_count != 0 || *low >= *high_count)
        return std::nullopt;
      // Minutes per spoken unit. "between 1 and 2 weeks" has an upper amount of 20160, so scale is
      // 10080 and the result is +7 and -14 in days. "between 2 and 5 hours" has 300, so scale is
      // 60 and the result is +120 and -300 in minutes.
      const long scale = high->amount / *high_count;
      std::size_t end = i + 2 + high->words;
      if (in({"ago", "old"}, r.key(end))) ++end;
      // Both ends in the same unit, so that find reads one range.
      std::string unit_test = scale % 1440 == 0 ? "-Xtime" : "-Xmin";
      // The X is overwritten with the kind letter, so 'm' makes -mtime or -mmin.
      unit_test[1] = kind;
      const long div = scale % 1440 == 0 ? 1440 : 1;
      return Read{{unit_test, "+" + std::to_string(*low * scale / div), unit_test,
                   "-" + std::to_string(high->amount / div)},
                  end};
    }
    case Arg::User:
    case Arg::Group: {
      std::size_t at = i;
      if (in({"user", "group"}, r.key(at))) ++at;
      if (at >= r.size() || r.is_used(at)) return std::nullopt;
      const Word& w = r.word(at);
      // Pronouns and words of the grammar are refused, so "owned by me" is not read as a user
      // called "me".
      if (!user_name(w.text) || is_filler(w.key) || in(not_names, w.key) ||
          in({"me", "myself", "anyone", "someone", "others"}, w.key))
        return std::nullopt;
      return Read{{std::string(row.test), std::string(w.text)}, at + 1};
    }
    case Arg::Perm: {
      if (i >= r.size() || r.is_used(i) || !octal_mode(r.word(i).text)) return std::nullopt;
      // For find, a bare mode is an exact match, "-664" asks for all of these bits and "/222" for
      // at least one of them.
      return Read{{"-perm", with_sign(row.sign, r.word(i).text)}, i + 1};
    }
    case Arg::Depth: {
      auto n = parse_count(r.key(i));
      // The count is bounded at 1000, and the used test comes after the count so that it is
      // reached only for a word that held a number.
      if (!n || r.is_used(i) || *n > 1000) return std::nullopt;
      std::size_t end = i + 1;
      if (in({"directory", "folder", "sub-directory", "subdirectory"}, r.key(end))) ++end;
      const bool levels = in({"level", "levels"}, r.key(end));
      if (levels) ++end;
      // This keeps the depth rows, which stand first, from claiming other measures: "at most 10
      // MB" has no "levels" after its number, so it falls through to the size row. "at most 2
      // levels down" is read to its end and gives -maxdepth 2.
      if (!row.after.empty() && !levels) return std::nullopt;
      if (in({"deep", "down", "below", "deeper"}, r.key(end))) ++end;
      if (row.sign == '=')
        return Read{{"-mindepth", std::to_string(*n), "-maxdepth", std::to_string(*n)}, end};
      return Read{{std::string(row.test), std::to_string(*n)}, end};
    }
    case Arg::Newer: {
      std::size_t at = i;
      if (r.key(at) == "file") ++at;
      if (at >= r.size() || r.is_used(at)) return std::nullopt;
      auto name = name_at(r, at);
      // The word must look like a file, contain a slash or be quoted, so "newer than yesterday" is
      // not taken for a file called yesterday. Ages such as "newer than 3 days" are caught by a
      // row further up.
      if (!name || !(looks_like_file(*name) || name->find('/') != std::string::npos ||
                     r.word(at).quoted))
        return std::nullopt;
      return Read{{"-newer", *name}, at + 1};
    }
    case Arg::Exec: {
      // "run wc -l on each", "execute file on them"
      std::size_t at = i;
      // Passes over "the", "command" or "the command" before the command's name.
      if (in({"the", "command"}, r.key(at))) ++at;
      if (r.key(at) == "command") ++at;
      std::vector<std::string> cmd = {"-exec"};
      std::size_t k = at;
      // Takes up to six words, the command's name included. A word such as "on" ends the command,
      // but not in first position, where it is then judged as the name.
      for (; k < r.size() && k < at + 6; ++k) {
        if (r.is_used(k)) return std::nullopt;
        if (in({"on", "for", "against", "over", "with"}, r.key(k)) && k > at) break;
        const Word& w = r.word(k);
        if (has_control(w.text) || w.text.empty()) return std::nullopt;
        // The strict test is for the command's name. Its arguments have to be non-empty and
        // without control characters, so options such as "-l" are accepted.
        if (k == at && (w.quoted || !user_name(w.text) || is_filler(w.key) ||
                        in({"it", "them", "this", "that", "each", "all", "every", "a"}, w.key)))
          return std::nullopt;
        cmd.emplace_back(w.text);
      }
      if (cmd.size() < 2 || !in({"on", "for", "against", "over", "with"}, r.key(k)))
        return std::nullopt;
      std::size_t end = k + 1;
      // Swallows the whole object, as in "on each of the files", so that "files" does not remain
      // to be read as a kind of file.
      while (in({"each", "every", "all", "them", "those", "these", "it", "of", "one", "file",
                 "files", "result", "results", "found", "match", "matches", "the", "such", "one"},
                r.key(end)))
        ++end;
      // At least one such word is required: "run wc on monday" does not speak of the found files
      // and is refused.
      if (end == k + 1) return std::nullopt;
      // With "{} +" find passes many files to one run of the command: "run wc -l on them" becomes
      // -exec wc -l {} +.
      cmd.insert(cmd.end(), {"{}", "+"});
      return Read{std::move(cmd), end};
    }
    case Arg::Number: {
      if (i >= r.size() || r.is_used(i)) return std::nullopt;
      std::string_view t = r.word(i).text;
      // Kept as text and never converted, so a long number cannot overflow here.
      if (t.empty() || t.size() > 19 || !std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      return Read{{std::string(row.test), std::string(t)}, i + 1};
    }
    case Arg::Grep: {
      // The text may begin with a dash: grep is told where the options end.
      if (i >= r.size() || r.is_used(i)) return std::nullopt;
      const Word& w = r.word(i);
      if (w.text.empty() || has_control(w.text) || (!w.quoted && (is_filler(w.key) ||
                                                                   in(not_names, w.key))))
        return std::nullopt;
      std::size_t end = i + 1;
      // Swallows "in them" after the text. Otherwise "in" would be left for the places row to try.
      if (in({"in", "inside"}, r.key(end)) && in({"them", "each", "it", "those"}, r.key(end + 1)))
        end += 2;
      if (w.text.starts_with('-'))
        return Read{{"-exec", "grep", "-l", "-e", std::string(w.text), "{}", "+"}, end};
      return Read{{"-exec", "grep", "-l", std::string(w.text), "{}", "+"}, end};
    }
    case Arg::Places: {
      auto places = places_at(r, i);
      if (!places) return std::nullopt;
      // These are paths, not tests; find_files adds them to its list of places.
      return Read{std::move(places->first), places->second};
    }
    case Arg::Exclude: {
      std::size_t at = i;
      while (in({"the", "any", "all"}, r.key(at))) ++at;
      if (at >= r.size() || r.is_used(at)) return std::nullopt;
      // "excluding the node_modules folder", "except .git"
      if (in({"directory", "folder", "dir"}, r.key(at))) {
        auto lit = literal_at(r, at + 1);
        if (!lit || lit->text.find('/') != std::string::npos) return std::nullopt;
        return Read{{"-not", "-path", "*/" + lit->text + "/*"}, lit->end};
      }
      const Word& w = r.word(at);
      if (!w.quoted && in({"files", "file"}, r.key(at + 1))) {
        // "excluding python files" uses the pattern for that kind. A word that glob_for does not
        // know is refused rather than excluded as a name.
        if (auto g = glob_for(w.text)) return Read{{"-not", "-name", *g}, at + 2};
        return std::nullopt;
      }
      auto lit = literal_at(r, at);
      if (!lit || lit->text.find('/') != std::string::npos) return std::nullopt;
      if (in({"directory", "folder", "dir", "directories", "folders"}, r.key(lit->end)))
        return Read{{"-not", "-path", "*/" + lit->text + "/*"}, lit->end + 1};
      // These names are taken for folders even when the request does not say "folder".
      if (in({".git", ".svn", "node_modules", ".hg", "__pycache__", "vendor", "build"},
             lit->text))
        return Read{{"-not", "-path", "*/" + lit->text + "/*"}, lit->end};
      // What remains must be a pattern, look like a file or be quoted. "excluding foo" does not
      // say whether a file or a folder is meant, so it falls through to nullopt.
      if (lit->text.find('*') != std::string::npos || looks_like_file(lit->text) || w.quoted)
        return Read{{"-not", "-name", lit->text}, lit->end};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Some of these words also open the exclusion row. If that row cannot read what follows, the word
// stays unused and can still negate the next phrase, as in "excluding hidden files".
const Keys negations = {"not",     "excluding", "except", "exclude", "ignoring", "skipping",
                        "omitting", "without",  "non",    "don't",   "doesn't",  "dont",
                        "doesnt",   "aren't",   "isn't",  "haven't", "hasn't"};

// "-type f -empty" becomes three separate arguments, which is how find must receive them.
std::vector<std::string> words_of(std::string_view test) {
  std::vector<std::string> out;
  for (auto w : split_space(test)) out.emplace_back(w);
  return out;
}

}  // namespace

// The span refers to a constant with static storage, so callers may keep it.
std::span<const std::string_view> find_vocabulary() {
  return vocabulary;
}

// Builds the command in stages: counting phrase and verb, a place after "search", the phrase
// table, a bare name after the verb, then checks and joining. Each stage marks what it read in `r`
// and notes which words gave which arguments, so the stages depend on their order.
std::optional<Built> find_files(Request& r) {
  const Keys verbs = {"find",  "locate", "search", "list",  "show", "get",  "look",
                      "print", "display", "return", "which", "where", "what", "give"};
  // "how many python files are there", "count the log files in /var/log"
  // Counting lines or words in the files is wc's work on each of them, not a count of files.
  const bool counting =
      !r.has({"lines", "line", "words", "characters", "bytes"}) &&
      r.take_any({"count the number of", "count all", "count the", "number of", "how many",
                  "and count them", "and count", "count them", "count"})
          .has_value();
  // The request opens with what it wants done.
  std::size_t verb = 0;
  while (verb < r.size() && r.is_used(verb)) ++verb;
  // Passes over openers such as "please". A word can be both filler and verb, so the verb test has
  // to end the skip.
  while (verb < r.size() && (is_filler(r.key(verb)) || in({"recursively", "now"}, r.key(verb))) &&
         !in(verbs, r.key(verb)))
    ++verb;
  // A counting request needs no verb, since "how many" has already said what is wanted.
  if (!in(verbs, r.key(verb)) && !counting) return std::nullopt;
  // Listing a whole tree is find's work too: "list all files under /tmp", "print the files in
  // the current directory tree".
  const bool finding = counting || in({"find", "locate", "search", "look"}, r.key(verb)) ||
                       r.has({"recursively", "recursive", "tree", "under", "beneath", "below",
                              "subdirectories", "subfolders"});
  if (in(verbs, r.key(verb))) r.use(verb);
  // Reads "search for" as one verb. From here on r.key(verb) is still consulted although the word
  // is used, so marking a word must not change its key.
  if (in(verbs, r.key(verb)) && in({"for", "out"}, r.key(verb + 1)) && r.key(verb) != "print")
    r.use(verb + 1);

  const char kind = time_kind(r);
  std::vector<std::string> places;
  // "search the current directory tree for ...": the place is what is searched.
  if (in({"search", "scan"}, r.key(verb))) {
    std::size_t at = verb + 1;
    if (in({"in", "through", "under", "within", "inside"}, r.key(at))) ++at;
    // The place counts only if "for" comes right after it. In "search /var for *.gz" the places
    // end at index 2, so two words from index 1 are marked: "/var" and "for". Without "for"
    // nothing is taken and the table reads the words.
    if (auto found = places_at(r, at); found && in({"for"}, r.key(found->second))) {
      places = found->first;
      r.use(verb + 1, found->second + 1 - (verb + 1));
      r.note(r.said(verb + 1, found->second), [&] {
        std::string s;
        for (const auto& p : places) s += (s.empty() ? "" : " ") + shell_word(p);
        return s;
      }());
    }
  }
  // Kept apart because phrases come in any order while find's line has a fixed one, and because
  // names may still be grouped and renamed below.
  std::vector<std::string> depth, type, names, tests, actions;
  // any_type records that files and folders were both asked for, which later prevents the default
  // of -type f. The other two flags put off work until all phrases are read, since "ignoring case"
  // may come before or after the name.
  bool any_type = false, icase = false, timed = false;

  // At each unused word the first row whose phrase, argument and trailing words all fit is taken.
  // A row that fails partway is passed over without effect, which is how several rows can begin
  // with "with".
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r.is_used(i)) continue;
    bool taken = false;
    for (const Row& row : rows) {
      std::size_t after_phrase = row.phrases.empty() ? i : match_any(r, i, row.phrases);
      if (after_phrase == npos) continue;
      while (after_phrase < r.size() && !r.is_used(after_phrase) &&
             (in({"the", "an"}, r.key(after_phrase)) ||
              // "a week" is a measure, "a .orig extension" is not.
              (r.key(after_phrase) == "a" && row.arg != Arg::Age && row.arg != Arg::Size &&
               row.arg != Arg::Between && row.arg != Arg::Depth &&
               !in({"dot", "period"}, r.key(after_phrase + 1)))))
        ++after_phrase;
      // A row with neither phrase nor argument would fit at every word.
      if (row.phrases.empty() && row.arg == Arg::None) continue;
      auto read = read_arg(r, row, after_phrase, kind);
      if (!read) continue;
      std::size_t end = read->end;
      if (!row.after.empty() && row.arg != Arg::Depth) {
        // For "with tmp in their name", the argument ends after "tmp" and this moves `end` past
        // "name". If the words are missing, the next row that begins with "with" gets its chance.
        end = match_any(r, end, row.after);
        if (end == npos) continue;
      }
      // A negation just before the phrase turns the test round: "not named", "excluding".
      bool negated = false;
      std::size_t from = i;
      if ((row.slot == Slot::Name || row.slot == Slot::Test || row.slot == Slot::Type) &&
          row.arg != Arg::Places && row.arg != Arg::Exclude) {
        // "not modified in the last day", "that are not empty"
        std::size_t j = i;
        // For "not modified in the last day" the phrase starts at "in"; the loop steps back over
        // "modified" and finds "not". The words in between stay unused here, and time words among
        // them are swept up after the table.
        while (j > 0 && !r.is_used(j - 1) &&
               (in(time_kind_words, r.key(j - 1)) ||
                in({"are", "is", "been", "were", "those", "ones", "have", "has", "do", "does"},
                   r.key(j - 1))))
          --j;
        if (j > 0 && !r.is_used(j - 1) && in(negations, r.key(j - 1))) {
          negated = true;
          // Lets the note quote the request from the negation on, while `i` still marks the start
          // of the phrase.
          from = j - 1;
          r.use(j - 1);
        }
      }
      if (row.negates) negated = !negated;
      std::vector<std::string> args = row.arg == Arg::None ? words_of(row.test) : read->args;
      if (row.arg == Arg::Age || row.arg == Arg::Between || row.arg == Arg::Newer ||
          (row.arg == Arg::None && row.test.starts_with("-mtime")))
        timed = true;
      // The table writes these rows with 'm', so the letter is replaced by the kind the request
      // names: "accessed today" becomes -atime -1.
      if (row.arg == Arg::None && row.test.starts_with("-mtime")) args[0][1] = kind;
      // Marks the whole stretch, including the articles skipped inside the phrase and before its
      // argument.
      r.use(i, end - i);
      std::string said = r.said(from, end);
      if (negated) args.insert(args.begin(), "-not");
      switch (row.slot) {
        case Slot::Depth:
          depth.insert(depth.end(), args.begin(), args.end());
          break;
        case Slot::Type:
          if (negated) {
            // A negated kind is an ordinary test. It must not fill `type`, or "not directories"
            // would clash with another kind in the same request.
            tests.insert(tests.end(), args.begin(), args.end());
            break;
          }
          // "files and links" is two kinds at once, which is not one find.
          if (i >= 2 && in({"and", "or"}, r.key(i - 1)) &&
              in({"files", "file", "directories", "folders", "links"}, r.key(i - 2)))
            return std::nullopt;
          {
            // Two kinds at once ("files and links") is not one find; say nothing rather than one.
            std::vector<std::string> kind_of(args.begin(), args.begin() + 2);
            // Naming the same kind twice is harmless, because the option and its letter are equal.
            if (!type.empty() && type != kind_of) return std::nullopt;
            type = std::move(kind_of);
            // "hidden directories" carries -name .* behind its kind. It goes with the names so
            // that case and grouping treat it like one; other extras, such as -empty, are plain
            // tests.
            auto& rest = args.size() > 2 && args[2] == "-name" ? names : tests;
            rest.insert(rest.end(), args.begin() + 2, args.end());
          }
          break;
        case Slot::Name:
          names.insert(names.end(), args.begin(), args.end());
          break;
        case Slot::Test:
          if (row.arg == Arg::Places) {
            places.insert(places.end(), args.begin(), args.end());
            break;
          }
          tests.insert(tests.end(), args.begin(), args.end());
          break;
        case Slot::Action:
          actions.insert(actions.end(), args.begin(), args.end());
          break;
        case Slot::Case:
          icase = true;
          break;
        case Slot::Any:
          any_type = true;
          break;
      }
      if (row.slot == Slot::Case) {
        r.note(said, "-iname");
      } else if (row.slot != Slot::Any) {
        std::string shown;
        for (const auto& a : args) shown += (shown.empty() ? "" : " ") + shell_word(a);
        r.note(said, shown);
      }
      // The loop adds one, so reading resumes at the first word after the phrase.
      i = end - 1;
      taken = true;
      break;
    }
    if (taken) continue;
    // A pattern written out ("*.jar"), or a kind of file before its noun ("python files").
    const Word& w = r.word(i);
    const bool before_noun =
        in({"files", "file", "scripts", "sources", "source", "documents", "images", "archives"},
           r.key(i + 1));
    if (w.text.find('*') != std::string_view::npos || w.text.find('?') != std::string_view::npos) {
      auto lit = literal_at(r, i);
      // A pattern that cannot be used fails the whole request, since leaving it out would quietly
      // widen the search.
      if (!lit) return std::nullopt;
      std::size_t end = lit->end;
      if (before_noun && r.key(end) == r.key(i + 1)) ++end;
      names.insert(names.end(), {"-name", lit->text});
      r.use(i, end - i);
      r.note(r.said(i, end), "-name " + shell_word(lit->text));
      continue;
    }
    // Takes "python files" by the noun that follows and "all pdfs" by the word in front. Without
    // either sign a bare word is left alone.
    if (!w.quoted && (before_noun || (i > 0 && in({"all", "every", "any", "each"}, r.key(i - 1))))) {
      std::string_view k = r.key(i);
      std::optional<std::string> g = glob_for(k);
      // Tries the singular when no noun follows: for "pdfs" the lookup is repeated with "pdf".
      if (!g && !before_noun && k.size() > 2 && k.ends_with('s')) g = glob_for(k.substr(0, k.size() - 1));
      if (g && g->find('*') != std::string::npos && !in({"files", "file"}, k)) {
        // The noun is read along with the kind, so "files" is not left over to add -type f later.
        std::size_t end = before_noun ? i + 2 : i + 1;
        // Refused, because adding the pattern would find exactly the files the request wants left
        // out.
        if (i > 0 && r.key(i - 1) == "not") return std::nullopt;
        names.insert(names.end(), {"-name", *g});
        r.use(i, end - i);
        r.note(r.said(i, end), "-name " + shell_word(*g));
        continue;
      }
    }
  }

  // "find notes.txt", "where is notes.txt", "find 'a b'"
  if (names.empty() && in({"find", "locate", "search", "where", "look"}, r.key(verb))) {
    // Only find and locate take a quoted word for a name: "search for 'TODO'" is about text.
    const bool quoted_name = in({"find", "locate"}, r.key(verb));
    // Steps over used words and small words such as "is" or "the", but halts at an unused quoted
    // word, which is a candidate whatever it says. In "where is notes.txt" it passes "is" and
    // stops at the name.
    std::size_t i = verb + 1;
    while (i < r.size() && (r.is_used(i) || in({"is", "are", "file", "for", "the", "a"}, r.key(i))) &&
           !(!r.is_used(i) && r.word(i).quoted))
      ++i;
    if (i < r.size() && !r.is_used(i)) {
      auto name = name_at(r, i);
      // "find file1": a name with a digit, dot or underscore in it is no word of the request.
      const bool odd = name && std::ranges::any_of(*name, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '.';
      });
      if (name && (looks_like_file(*name) || odd || (quoted_name && r.word(i).quoted)) &&
          safe_pattern(*name) &&
          name->find('/') == std::string::npos) {
        names.insert(names.end(), {"-name", *name});
        r.use(i);
        r.note(*name, "-name " + shell_word(*name));
      }
    }
  }

  // A listing with details alone ("show files with details") is ls's; find needs a test of its
  // own unless the request asks to find.
  const bool predicate = !names.empty() || !type.empty() || !tests.empty() ||
                         (finding && (!actions.empty() || !depth.empty()));
  // Without a test the request is still accepted if it plainly asks to find and mentions files,
  // entries in general or a place, as in "find everything under /tmp".
  if (!predicate && !(finding && (r.has({"files", "file"}) || any_type || !places.empty())))
    return std::nullopt;
  // "where" asks for the location of one thing, so it needs a name.
  if (r.key(verb) == "where" && names.empty()) return std::nullopt;
  // "show block devices" asks about the machine, not for files: other verbs than find need the
  // request to speak of files or a name.
  if (!finding && names.empty() &&
      !r.has({"files", "file", "directories", "folders", "dirs", "subdirectories", "symlinks",
              "links"}))
    return std::nullopt;
  if (icase) {
    // Ignoring case has no meaning without a name to compare.
    if (names.empty()) return std::nullopt;
    for (auto& a : names) {
      // Comparing whole elements works because literal_at refuses text with a leading dash, so a
      // name from the request cannot be mistaken for the option.
      if (a == "-name") a = "-iname";
      if (a == "-path") a = "-ipath";
      if (a == "-regex") a = "-iregex";
    }
    // Negated and excluded names can sit among the tests, so they are switched as well.
    for (auto& a : tests)
      if (a == "-name") a = "-iname";
  }
  if (timed) {
    r.take_any({"last modified", "last accessed", "last changed", "last updated",
                "modification time", "access time", "change time"});
    // The time option already expresses words such as "modified", so the ones still unread are
    // marked as dealt with.
    for (std::size_t i = 0; i < r.size(); ++i)
      if (!r.is_used(i) && in(time_kind_words, r.key(i))) r.use(i);
    if (r.has_phrase("status changed")) r.take("status");
  }
  // "symbolic links that point nowhere": the broken ones.
  if (auto broken = std::ranges::find(tests, "-xtype"); broken != tests.end() && type.size() == 2 &&
                                                         type[0] == "-type" && type[1] == "l") {
    // -xtype l already selects links whose target is missing, so the separate -type l adds
    // nothing.
    type.clear();
  }
  if (type.empty() && !any_type && (!tests.empty() || names.empty()) &&
      r.take_any({"files", "file"})) {
    // "files bigger than 10 MB" becomes -type f with a size test. With a name as the sole test the
    // type is left out, so "files named x" is searched by name alone.
    type = {"-type", "f"};
    r.note("files", "-type f");
  }
  // "all .cpp and .h files": two names are either, not both at once.
  if (std::ranges::count_if(names, [](const std::string& a) { return a == "-name" || a == "-iname"; }) > 1 &&
      std::ranges::count_if(names, [](const std::string& a) { return a.starts_with('-'); }) ==
          std::ranges::count_if(names, [](const std::string& a) { return a == "-name" || a == "-iname"; })) {
    if (std::ranges::find(names, "-not") != names.end()) return std::nullopt;
    // {-name *.cpp -name *.h} becomes ( -name *.cpp -o -name *.h ). The brackets are needed
    // because -o binds more loosely than find's implied "and": without them, tests that follow
    // would apply to the last name alone.
    std::vector<std::string> either = {"("};
    // Steps by two because the list is known here to be pairs of option and pattern.
    for (std::size_t k = 0; k + 1 < names.size(); k += 2) {
      if (k > 0) either.emplace_back("-o");
      either.insert(either.end(), {names[k], names[k + 1]});
    }
    either.emplace_back(")");
    names = std::move(either);
  }
  // A request that names no place searches the current directory.
  if (places.empty()) places = {"."};
  std::vector<std::string> args = places;
  // Actions go last because find works from left to right: an -exec placed before a test would run
  // on files that the test rejects.
  for (auto* part : {&depth, &type, &names, &tests, &actions})
    args.insert(args.end(), part->begin(), part->end());
  // find prints one line per file, and wc -l counts those lines.
  if (counting)
    return Built{"find", std::move(args), "find lists the files", {{"wc", "-l"}}, {"wc -l counts them"}};
  return Built{"find", std::move(args), "find files"};
}

}  // namespace balgin_nl
