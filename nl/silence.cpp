#include "nl/silence.hpp"

#include <algorithm>

#include "nl/lowercase.hpp"
#include "nl/measure.hpp"
#include "nl/resolve.hpp"
#include "nl/words.hpp"

namespace balgin_nl {

namespace {

// Refusal words by what they would do, with a request of the same kind that is answered.
struct Refused {
  std::string_view words;  // '|'-separated, matched as the resolver refuses them
  std::string_view line;
};

constexpr Refused refused[] = {
    {"delete|remove| rm |erase|destroy|wipe",
     "I don't propose commands that delete; try: list the .tmp files"},
    {"overwrite", "I don't propose commands that overwrite files; try: show notes.txt"},
    {"kill", "I don't propose commands that stop processes; try: is firefox running"},
    {"shutdown|reboot", "I don't propose commands that shut down or restart; try: uptime"},
    {"sudo", "I don't propose commands that run as root; try: show my user id"},
    {"chmod|chown", "I don't change modes or owners; try: find files with permissions 644"},
    // "format" also stands inside "information" and "ISO format": say which word stopped it.
    {"format", "I leave requests that say \"format\" alone; try: the date in iso 8601"},
};

// Topics a request that was not refused may be about, with a request of that kind that works.
struct Topic {
  std::string_view words;  // '|'-separated whole words
  std::string_view line;
};

// The lines stay within 80 columns so that the terminal shows each as one row.
constexpr Topic topics[] = {
    {"find|locate|search|where|files|folders|directories",
     "I read a search for files, not all of it; try: find .log files in /var"},
    {"count|many|number|most|top|largest|biggest|newest|oldest|smallest|unique|duplicate|duplicates",
     "I couldn't tell what to count or rank; try: the 10 largest files"},
    {"process|processes|running|cpu|memory",
     "I couldn't map that to a process command; try: is nginx running"},
    {"ip|network|port|ports|internet|route|wifi|dns|ping",
     "I couldn't map that to a network command; try: what is my ip address"},
    {"git|commit|commits|branch|branches|diff",
     "I couldn't map that to a git command; try: show the last 5 commits"},
    {"copy|move|rename|archive|zip|tar|extract",
     "I couldn't map that to a file command; try: copy notes.txt to backup"},
};

bool has_word(const std::vector<Word>& words, std::string_view alternatives) {
  std::string_view rest = alternatives;
  while (true) {
    auto bar = rest.find('|');
    auto word = rest.substr(0, bar);
    if (std::ranges::any_of(words, [&](const Word& w) { return !w.quoted && w.key == word; }))
      return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

bool has_part(std::string_view match, std::string_view alternatives) {
  std::string_view rest = alternatives;
  while (true) {
    auto bar = rest.find('|');
    if (match.find(rest.substr(0, bar)) != std::string_view::npos) return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

}  // namespace

std::string silence(std::string_view input) {
  const auto request = trim_space(input);
  if (request.empty())
    return "balgin: type a request in plain words; try: find python files in src";
  if (too_long(request))
    return "balgin: that is longer than a request I can read; try: find python files in src";
  std::string match = " ";
  append_lower(match, request);
  match += ' ';
  for (const auto& r : refused)
    if (has_part(match, r.words)) return "balgin: " + std::string(r.line);
  const auto words = split_words(request);
  for (const auto& t : topics)
    if (has_word(words, t.words)) return "balgin: " + std::string(t.line);
  // A file named alone: say what can be done with it.
  for (const auto& w : words) {
    // Only a short name in plain ASCII is repeated, so that the line stays one row and carries
    // nothing the terminal would act on.
    if (!w.quoted && looks_like_file(w.text) && w.text.size() <= 14 &&
        std::ranges::all_of(w.text, [](char c) { return c > 0x20 && c < 0x7f; })) {
      const std::string name(w.text);
      return "balgin: I couldn't tell what to do with " + name + "; try: show " + name;
    }
  }
  return "balgin: couldn't map that to a command yet; try: find python files in src";
}

}  // namespace balgin_nl
