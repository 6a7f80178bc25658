#include "term/links.hpp"

#include <algorithm>

#include "term/term.hpp"

namespace balgin_term {

std::uint16_t LinkTable::find_or_add(std::string_view uri) {
  if (const auto it = ids_.find(uri); it != ids_.end()) return it->second;
  std::uint16_t id = 0;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else if (uris_.size() < kMaxLinks) {
    uris_.emplace_back();
    id = static_cast<std::uint16_t>(uris_.size());
  } else {
    return 0;
  }
  uris_[id - 1] = std::string(uri);
  ids_.emplace(uris_[id - 1], id);
  return id;
}

std::string_view LinkTable::uri(std::uint16_t id) const {
  if (id == 0 || id > uris_.size()) return {};
  return uris_[id - 1];
}

std::size_t LinkTable::keep_only(const std::function<bool(std::uint16_t)>& used) {
  const std::size_t before = ids_.size();
  for (std::size_t i = 0; i < uris_.size(); ++i) {
    const auto id = static_cast<std::uint16_t>(i + 1);
    if (uris_[i].empty() || used(id)) continue;
    ids_.erase(uris_[i]);
    uris_[i] = std::string();
    free_.push_back(id);
  }
  return before - ids_.size();
}

void LinkTable::clear() {
  uris_.clear();
  ids_.clear();
  free_.clear();
}

bool valid_link_uri(std::string_view text) {
  return !text.empty() && text.size() <= LinkTable::kMaxUri &&
         std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7F; });
}

// OSC 8 ; params ; URI. The parameters (an id to join links apart on the screen) are not
// needed: cells with the same address form one link where they touch. Anything but a valid
// address ends the current link, so text after a link the terminal could not keep is never
// taken for part of an earlier one.
void Term::set_link(std::span<const std::uint8_t> rest) {
  const std::string_view s(reinterpret_cast<const char*>(rest.data()), rest.size());
  const std::size_t semi = s.find(';');
  const std::string_view uri =
      semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
  std::uint16_t id = 0;
  if (valid_link_uri(uri)) {
    id = links.find_or_add(uri);
    // A full table is swept at once, and again only after a sweep that freed many numbers or
    // after many refusals: a screen full of live links must not cost a sweep per new one.
    if (id == 0 && (link_refusals_++ == 0 || link_refusals_ > kLinkSweepEvery)) {
      link_refusals_ = collect_links() >= kLinkSweepEvery ? 0 : 1;
      id = links.find_or_add(uri);
    }
  }
  pen.link = id;
}

std::size_t Term::collect_links() {
  std::vector<bool> used(LinkTable::kMaxLinks + 1, false);
  const auto mark_cells = [&](std::span<const Cell> cells) {
    for (const Cell& c : cells) used[c.link] = true;
  };
  const auto mark_screen = [&](const Screen& s) {
    for (unsigned r = 0; r < s.rows(); ++r) mark_cells(s.row(r));
    if (s.saved) used[s.saved->pen.link] = true;
  };
  mark_screen(screen);
  if (saved_screen) mark_screen(*saved_screen);
  for (std::size_t i = 0; i < scrollback.size(); ++i) mark_cells(scrollback.stored(i));
  used[pen.link] = true;
  return links.keep_only([&](std::uint16_t id) { return used[id]; });
}

}  // namespace balgin_term
