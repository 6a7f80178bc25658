/*
 * Turns an everyday English request into one command by looking it up in a fixed table.
 * resolve_intent goes through the rows in order and build tries a row's phrases one by one:
 * match_at finds the phrase in the request and takes out the program or file name, then accounted
 * checks that each word left over is one the row permits. The command is put together only when
 * both succeed, so a single unexpected word means no answer from that row. The record of which
 * words were read lives in a Request made anew for each phrase.
 */
#include "nl/intents.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "nl/request.hpp"

namespace balgin_nl {

namespace {

// `phrases`: alternatives separated by '|'; one must be in the request, word by word, where
// "{prog}" stands for a program's name and "{file}" for a file's. `words`: what else the request
// may say (besides filler), separated by blanks. `command`: the program and its arguments, the
// hole filled in.
struct IntentRow {
  // A phrase has at most one hole, since Match keeps one name. If `command` has a hole, every
  // phrase of the row needs one too, or an empty argument would be filled in.
  std::string_view phrases;
  std::string_view words;
  std::string_view command;
  std::string_view says;
};

// resolve_intent takes the first row that fits, so rows should exclude each other by their words.
// "sort names.txt in reverse order" matches "sort {file}" in the plain sort row, but "reverse" is
// left over and not allowed there, so the request goes on to the row for sort -r.
constexpr IntentRow rows[] = {
    // Who and what this machine is.
    {"user id|my uid|uid|numeric user id|user number|my id number|id of my user", "numeric",
     "id -u", "show the numeric user id"},
    {"user id and group id|user and group ids|user and group id|uid and gid|my ids|"
     "my user and group ids|user and group identity",
     "numeric", "id", "show the user and group ids"},
    {"my groups|which groups|what groups|groups am i in|group membership|groups i belong to|"
     "groups i am in|groups i'm in|groups of my user",
     "member belong am", "id -Gn", "list the groups of the current user"},
    {"system info|uname -a|full system details|system details",
     "full", "uname -a", "show the kernel, host and machine"},
    {"current shell|which shell|what shell|my shell|shell am i using|shell i am using|"
     "login shell|default shell",
     "using running am", "printenv SHELL", "show the login shell"},
    {"terminal size|size of terminal|terminal dimensions|rows and columns|window size", "",
     "stty size", "show the terminal's rows and columns"},
    {"my tty|which tty|tty name|terminal device|what tty", "", "tty",
     "show the terminal device"},
    {"last logins|login history|last login|recent logins|who logged in recently|previous logins",
     "", "last", "show recent logins"},
    // Dates in other forms.
    {"date in iso format|iso format|iso 8601|iso-8601|iso date|date as yyyy-mm-dd|yyyy-mm-dd|"
     "date in iso 8601|iso 8601 format|date iso",
     "date format", "date -I", "show the date in ISO 8601 form"},
    {"rfc 2822|rfc 5322|rfc 2822 format|email format|rfc format", "format date", "date -R",
     "show the date in RFC 5322 form"},
    {"time zone|timezone|which timezone|what timezone", "zone", "date +%Z",
     "show the time zone"},
    {"week number|which week|what week|week of year|iso week", "number", "date +%V",
     "show the week of the year"},
    {"day of year|day number", "number", "date +%j", "show the day of the year"},
    // Manuals.
    {"manual for {prog}|manual of {prog}|manual page for {prog}|manual page of {prog}|"
     "man page for {prog}|manual page on {prog}|man page on {prog}|"
     "man page of {prog}|manpage for {prog}|{prog} manual|{prog} man page|{prog} manpage|"
     "man {prog}|documentation for {prog}|docs for {prog}|help for {prog}|help on {prog}|"
     "how to use {prog}|how do i use {prog}|how does {prog} work|{prog} documentation|"
     "read about {prog}|open manual for {prog}|help with {prog}",
     "page command program open read", "man {prog}", "open the manual"},
    {"what does {prog} do|what is {prog} command|what does {prog} command do|"
     "what is command {prog}|describe {prog} command|one-line description of {prog}",
     "command", "whatis {prog}", "describe a command in one line"},
    {"commands about {prog}|commands for {prog}|commands related to {prog}|"
     "search manual for {prog}|search man pages for {prog}|man pages about {prog}|"
     "which command can {prog}|apropos {prog}",
     "pages manual", "apropos {prog}", "search the manual's page titles"},
    // The network.
    {"my ip address|my ip|ip address|ip addresses|local ip|local ip address|my ip addresses|"
     "internal ip|ipv4 address|my address|private ip|lan ip|host ip",
     "address addresses", "hostname -I", "show this machine's IP addresses"},
    {"network interfaces|network interface|interfaces|network cards|network adapters|"
     "ip addr|interface addresses|mac address|mac addresses",
     "address addresses and their", "ip addr", "show the network interfaces and their addresses"},
    {"routing table|route table|routes|default gateway|gateway|network routes|default route|"
     "ip route|routing",
     "", "ip route", "show the routing table"},
    {"network connections|active connections|established connections|open connections|"
     "connections",
     "tcp udp active established open", "ss -tun", "list the network connections"},
    {"dns servers|dns server|nameservers|name servers|dns settings|dns configuration|resolver",
     "using use", "cat /etc/resolv.conf", "show the DNS resolver settings"},
    // Disks and devices.
    {"block devices|disks and partitions|list disks|partitions|disk partitions|drives and partitions|"
     "all disks|attached disks|storage devices",
     "disk disks", "lsblk", "list disks and partitions"},
    {"mounted filesystems|mounted file systems|mount points|what is mounted|mounts|"
     "mounted drives|mounted disks",
     "", "findmnt", "list mounted filesystems"},
    {"usb devices|connected usb devices|usb", "devices connected", "lsusb", "list USB devices"},
    {"pci devices|pci", "devices", "lspci", "list PCI devices"},
    {"inode usage|free inodes|inodes|inodes left", "usage", "df -i", "show inode use per filesystem"},
    {"swap usage|swap space|swap", "usage space much used", "swapon --show", "show swap areas"},
    // Services and packages.
    {"running services|active services|list services|system services|services running|"
     "services that are running|services which are running",
     "",
     "systemctl list-units --type=service --state=running", "list running services"},
    {"installed packages|list packages|all packages|packages installed", "", "dpkg -l",
     "list installed packages"},
    // Files by name.
    {"sort file {file}|sort {file}|sort lines of {file}|sort lines in {file}|{file} sorted|sort contents of {file}|"
     "sort {file} alphabetically|{file} in alphabetical order|sort {file} in alphabetical order",
     "alphabetically alphabetical order", "sort {file}", "sort the lines of a file"},
    {"sort {file} in reverse|reverse sort {file}|sort {file} reversed|sort {file} backwards|"
     "sort {file} in reverse order|sort {file} descending|sort {file} in descending order",
     "order", "sort -r {file}", "sort the lines of a file in reverse"},
    {"sort {file} numerically|numeric sort of {file}|sort numbers in {file}|"
     "sort {file} by number|sort {file} as numbers",
     "", "sort -n {file}", "sort the lines of a file by number"},
    {"reverse lines of {file}|{file} in reverse order|{file} backwards|{file} upside down|"
     "last line of {file} first|lines of {file} in reverse",
     "order", "tac {file}", "show a file's lines last first"},
    {"checksum of {file}|sha256 of {file}|sha256sum of {file}|sha256 checksum of {file}|"
     "hash of {file}|sha256 hash of {file}|{file} checksum",
     "sha256 checksum hash", "sha256sum {file}", "show a file's SHA-256 checksum"},
    {"md5 of {file}|md5sum of {file}|md5 checksum of {file}|md5 hash of {file}", "", "md5sum {file}",
     "show a file's MD5 checksum"},
    {"{file} in hex|hex dump of {file}|hexdump of {file}|bytes of {file}|hex of {file}", "",
     "xxd {file}", "show a file's bytes in hex"},
    {"number lines of {file}|{file} with line numbers|number the lines of {file}|"
     "lines of {file} numbered",
     "", "cat -n {file}", "show a file with its lines numbered"},
    {"details of {file}|metadata of {file}|stat {file}|information about {file}|"
     "info about {file}|timestamps of {file}|inode of {file}",
     "", "stat {file}", "show a file's details"},
};

// Words any intent may leave unread.
constexpr std::string_view shared_words[] = {
    "the",  "my",   "show", "what", "what's", "is",    "current", "this", "machine", "computer",
    "system", "please", "display", "print", "list", "get", "tell", "of", "on", "for", "in",
    "all", "are", "there", "here", "me", "i", "which", "whats", "does", "do", "see", "view",
    "our", "its", "it", "now", "right", "used", "being", "we", "have", "has", "currently",
    "an", "a", "to", "find", "check", "give", "out", "file", "contents", "from", "by", "with",
    "host", "server", "box", "am"};

// The pieces are views into `s`, so the text behind it must outlive them. Doubled separators give
// no empty piece, but an empty `s` gives one. For a row without extra words that entry changes
// nothing, because accounted passes empty keys before it looks at the row's list.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = s.find(by);
    if (at != 0) out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

// Judges by form alone and does not look for the program on the machine. A lowercase letter must
// come first, so "-rf" cannot fill {prog} and reach man as an option.
bool program_name(std::string_view name) {
  // The casts are needed because the cctype functions are undefined for negative values, which a
  // plain char can hold.
  if (name.empty() || name.size() > 40 || !std::islower(static_cast<unsigned char>(name.front())))
    return false;
  return std::ranges::all_of(name, [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
           c == '-' || c == '_' || c == '.' || c == '+';
  });
}

// Holds its own strings because it outlives the Request it was read from, which build discards
// after each phrase.
struct Match {
  std::string hole;
  std::string said;
};

// Whether the words of `phrase` stand one after another at word i of the request, with the hole
// in its place; marks them read.
std::optional<Match> match_at(Request& r, std::size_t i, std::string_view phrase) {
  auto parts = split(phrase, ' ');
  Match m;
  std::size_t k = i;
  // Each part uses up exactly one word, a hole included. An article at position i itself is not
  // passed over.
  for (auto part : parts) {
    // "the lines of the file": articles the phrase does not name are passed over.
    while (k < r.size() && !r.is_used(k) && in({"the", "a", "an"}, r.key(k)) && part != r.key(k) &&
           k != i)
      ++k;
    // The request may end before the phrase does: in "the manual for the" the last article is
    // passed over and nothing is left for {prog}.
    if (k >= r.size() || r.is_used(k)) return std::nullopt;
    const Word& w = r.word(k);
    if (part == "{prog}") {
      // Ordinary words must be turned away here, or "{prog} manual" would read "the manual" as a
      // request about a program called "the".
      if (w.quoted || !program_name(w.text) || is_filler(w.key) || in(not_names, w.key) ||
          in({"the", "command", "program", "a"}, w.key))
        return std::nullopt;
      m.hole = std::string(w.text);
    } else if (part == "{file}") {
      auto name = name_at(r, k);
      // A plain word is not enough for a file: "sort names.txt" is answered, "sort names" is not.
      // A slash or quotes also show that a name is meant.
      if (!name || !(looks_like_file(*name) || name->find('/') != std::string::npos || w.quoted))
        return std::nullopt;
      m.hole = *name;
    } else if (r.key(k) != part) {
      return std::nullopt;
    }
    ++k;
  }
  // k is now one past the last word matched. said takes that end position, use takes a count, and
  // both cover the articles passed over in between.
  m.said = r.said(i, k);
  r.use(i, k - i);
  return m;
}

// Every word the phrase left is filler, shared, or one of the row's own.
bool accounted(const Request& r, const std::vector<std::string_view>& own) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r.is_used(i)) continue;
    const Word& w = r.word(i);
    // A quoted word must have been read by the phrase; left over, it fails even if its text is a
    // shared word such as "file".
    if (w.quoted) return false;
    if (w.key.empty() || is_filler(w.key)) continue;
    if (std::ranges::find(shared_words, w.key) != std::end(shared_words)) continue;
    if (std::ranges::find(own, w.key) != own.end()) continue;
    return false;
  }
  return true;
}

std::optional<Resolution> build(const IntentRow& row, std::string_view request) {
  const auto own = split(row.words, ' ');
  std::optional<Match> found;
  // Each phrase is tried on the whole request until one leaves only words the row allows:
  // "network routes" holds "routes", and only the longer phrase accounts for "network".
  for (auto phrase : split(row.phrases, '|')) {
    // Marks from a phrase that matched but was then rejected must not carry over, as accounted
    // would skip those words.
    Request r(request);
    // Only the first place where the phrase matches is examined; if unexpected words are left
    // over, the search moves to the next phrase.
    for (std::size_t i = 0; i < r.size() && !found; ++i) found = match_at(r, i, phrase);
    if (found && accounted(r, own)) break;
    // Without the reset the loop above would not search for the next phrase, and a rejected match
    // could be used after the loop.
    found.reset();
  }
  if (!found) return std::nullopt;
  auto words = split(row.command, ' ');
  std::vector<std::string> args;
  // The name goes in after the split, so it stays one argument even if it contains blanks. "cat -n
  // {file}" with notes.txt gives cat the arguments -n and notes.txt.
  for (std::size_t i = 1; i < words.size(); ++i)
    args.push_back(words[i] == "{prog}" || words[i] == "{file}" ? found->hole
                                                                : std::string(words[i]));
  auto result = res(words[0], std::move(args), "");
  result.explanation = std::string(row.says) + ": " + found->said + " \u2192 " + result.command;
  return result;
}

}  // namespace

std::optional<Resolution> resolve_intent(std::string_view request) {
  for (const auto& row : rows)
    if (auto got = build(row, request)) return got;
  return std::nullopt;
}

// Goes through all rows where resolve_intent stops at the first that fits. Zero means
// resolve_intent has no answer; two or more means the order of the table decides the command.
std::size_t intent_claims(std::string_view request) {
  return static_cast<std::size_t>(std::ranges::count_if(
      rows, [&](const IntentRow& row) { return build(row, request).has_value(); }));
}

}  // namespace balgin_nl
