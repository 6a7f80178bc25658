#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "term/cell.hpp"
#include "term/emulator.hpp"

namespace balgin_desktop {

using Rgb = std::array<std::uint8_t, 3>;

// One of the sixteen colours every theme defines for itself (0-15): the page paints it from the
// current theme, so programs' colours follow a theme change and stay readable in each.
struct Ansi {
  std::uint8_t index = 0;

  friend bool operator==(const Ansi&, const Ansi&) = default;
};

// A cell colour as it crosses to the page: a theme colour, or a fixed one (256-colour cube, grey
// ramp and direct colours).
using Paint = std::variant<Ansi, Rgb>;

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
  // Arrows and Home/End go to the program in their application form (SS3 instead of CSI).
  bool cursor_keys_app = false;
  std::size_t scrollback = 0;
  std::size_t scroll_offset = 0;
  std::string title;       // the program's title (OSC 0 or 2), empty when none
  std::uint64_t bell = 0;  // BEL characters received since the terminal was opened
  // Lines that ever went into the scrollback, those it has dropped for room included: the
  // screen's first row is line scrolled_total, scrollback line i (0 the oldest) is line
  // scrolled_total - scrollback + i, numbers that stay with the text as more output scrolls.
  std::uint64_t scrolled_total = 0;
  // Mode 1004: the program hears CSI I and CSI O when the terminal gains and loses focus.
  bool focus_events = false;
  // DECSCNM: the page paints the default foreground and background the other way round.
  bool reverse_video = false;
  // LNM: the page sends CR LF for the Return key.
  bool new_line_mode = false;
  // DECSCUSR's style, 0 to 6: the page draws the cursor as a block, an underline or a bar.
  unsigned cursor_style = 0;

  friend bool operator==(const RenderUpdate&, const RenderUpdate&) = default;
};

// The end of an interactive program's output.
struct RenderExit {
  friend bool operator==(const RenderExit&, const RenderExit&) = default;
};

// A message on an interactive session's output channel.
using RenderMsg = std::variant<RenderUpdate, RenderExit>;

// The 256-colour palette: the theme's sixteen, then the 6x6x6 cube and the grey ramp.
Paint palette_paint(std::uint8_t index);
std::optional<Paint> color_paint(balgin_term::Color color);

CellJson cell_json(const balgin_term::Cell& cell);

// Incremental snapshots (full = false) collect and clear the damage marks; full ones leave
// them for the next incremental snapshot.
RenderUpdate render(balgin_term::Emulator& emulator, bool full);
// Every row, the top `offset` of them (clamped to the scrollback) taken from the scrollback.
// Damage marks are left alone.
RenderUpdate render_scrolled(const balgin_term::Emulator& emulator, std::size_t offset);

// JSON forms, keys in wire order.
nlohmann::ordered_json to_json(const CellJson& cell);
nlohmann::ordered_json to_json(const RowJson& row);
nlohmann::ordered_json to_json(const RenderUpdate& update);
nlohmann::ordered_json to_json(const RenderMsg& msg);

// The compact JSON text of the same snapshots, written straight from the cells without the
// intermediate records: the interactive reader sends one per chunk of program output. The
// text equals to_json(render(...)).dump() byte for byte.
std::string render_json(balgin_term::Emulator& emulator, bool full);
std::string render_scrolled_json(const balgin_term::Emulator& emulator, std::size_t offset);
// An update message: {"type":"update", ...the snapshot's keys}.
std::string render_msg_json(balgin_term::Emulator& emulator, bool full);
// Appending forms, so a caller can keep one buffer across snapshots.
void append_render_json(std::string& out, balgin_term::Emulator& emulator, bool full,
                        bool as_message = false);

}  // namespace balgin_desktop
