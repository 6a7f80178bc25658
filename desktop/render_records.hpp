#pragma once

// Snapshots as records, for tests and the fuzzer: each cell as its own record, built straight
// from the emulator's cells, with the JSON library's forms of them. The host never builds
// these; what it sends is written by render.hpp, and the tests hold the two to each other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/render.hpp"
#include "term/cell.hpp"
#include "term/emulator.hpp"

namespace balgin_desktop {

struct CellJson {
  std::string c;            // empty for a space and for the right half of a wide character
  std::optional<Paint> fg;  // none: the theme's default
  std::optional<Paint> bg;
  bool bold = false;
  bool dim = false;
  bool italic = false;
  bool underline = false;
  bool reverse = false;
  bool strike = false;

  friend bool operator==(const CellJson&, const CellJson&) = default;
};

// Cells [start, end) of a row that belong to the hyperlink uri.
struct LinkSpan {
  unsigned start = 0;
  unsigned end = 0;
  std::string uri;

  friend bool operator==(const LinkSpan&, const LinkSpan&) = default;
};

struct RowJson {
  unsigned row = 0;
  std::vector<CellJson> cells;
  // The terminal wrapped the row's text onto the next row: the two are one line. In the JSON
  // form only when true.
  bool wrapped = false;
  // In the JSON form only when there are any, as [start, end, uri] arrays.
  std::vector<LinkSpan> links;

  friend bool operator==(const RowJson&, const RowJson&) = default;
};

// One snapshot of the screen: every row (full) or only the rows changed since the previous
// incremental snapshot.
struct RenderUpdate {
  unsigned cols = 0;
  unsigned rows = 0;
  std::array<unsigned, 2> cursor{};  // row, column
  bool cursor_visible = true;
  bool alt = false;
  bool full = false;
  std::vector<RowJson> rows_data;
  bool bracketed_paste = false;
  unsigned mouse_mode = 0;
  bool mouse_sgr = false;
  bool cursor_keys_app = false;
  std::size_t scrollback = 0;
  std::size_t scroll_offset = 0;
  std::string title;
  std::uint64_t bell = 0;
  std::uint64_t scrolled_total = 0;
  // Mode 1004: the program hears CSI I and CSI O when the terminal gains and loses focus.
  bool focus_events = false;
  // DECSCNM: the default colours of the whole screen are swapped.
  bool reverse_screen = false;
  // LNM: the page sends CR LF for the Return key.
  bool new_line_mode = false;
  // DECSCUSR's style, 0 to 6: the page draws the cursor as a block, an underline or a bar.
  unsigned cursor_style = 0;

  friend bool operator==(const RenderUpdate&, const RenderUpdate&) = default;
};

struct RenderExit {
  friend bool operator==(const RenderExit&, const RenderExit&) = default;
};

using RenderMsg = std::variant<RenderUpdate, RenderExit>;

// A cluster's cell comes out with U+FFFD for its text; row records carry the cluster's text,
// looked up in the terminal's table.
CellJson cell_json(const balgin_term::Cell& cell);

// As append_render_json and append_render_scrolled_json in the cells form.
RenderUpdate render(balgin_term::Emulator& emulator, bool full);
RenderUpdate render_scrolled(const balgin_term::Emulator& emulator, std::size_t offset);

nlohmann::ordered_json to_json(const CellJson& cell);
nlohmann::ordered_json to_json(const RowJson& row);
nlohmann::ordered_json to_json(const RenderUpdate& update);
nlohmann::ordered_json to_json(const RenderMsg& msg);

// The screen as a page holds it from compact snapshots: apply() takes each one in turn (the
// move first, then the listed rows), and update() gives what the page shows as records, to be
// compared with render(emulator, true).
class CompactView {
 public:
  // An error text when the snapshot breaks the compact form's rules; empty when applied.
  std::string apply(const nlohmann::json& snapshot);
  RenderUpdate update() const { return shown_; }

 private:
  RenderUpdate shown_;
};

}  // namespace balgin_desktop
