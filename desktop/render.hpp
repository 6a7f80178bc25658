#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

// The 256-colour palette: the theme's sixteen, then the 6x6x6 cube and the grey ramp.
Paint palette_paint(std::uint8_t index);
std::optional<Paint> color_paint(balgin_term::Color color);

// How a snapshot's rows are written.
//
// compact (what the page is sent): a row is [row, runs, wrapped, links], the last two only when
// the row is wrapped or has links (wrapped then false when only links follow); runs alternate a
// style number and the text of the cells that share it, left to right, and leave out the row's
// blank tail (blank cells with no colour, flag or link); links are [start, end, uri] arrays. Run
// text is a string when each of its cells holds one character of one column, else an array with
// each cell's text ("" for the right half of a wide character; a cluster's characters, which are
// one cell's). The snapshot's "styles" lists [fg, bg, flags] for the numbers its rows use (flags:
// bold 1, dim 2, italic 4, underline 8, reverse 16, strike 32), and an incremental one says in
// "scroll" how a region moved first: [top, bottom, lines], up when lines > 0, or null.
//
// cells (for tools and tests): a row is {"row", "cells", "wrapped"?, "links"?} with every one
// of its `cols` cells as {"c", "fg", "bg", and the six flags}; there is no "styles" and no
// "scroll", and rows that only moved are listed.
enum class SnapshotForm { compact, cells };

// Incremental snapshots (full = false) collect and clear the damage marks; full ones leave
// them for the next incremental snapshot. The text is appended to `out`, so a caller can keep
// one buffer across snapshots; an update message is {"type":"update", ...the snapshot's keys}.
void append_render_json(std::string& out, balgin_term::Emulator& emulator, bool full,
                        bool as_message = false, SnapshotForm form = SnapshotForm::compact);
// Every row, the top `offset` of them (clamped to the scrollback) taken from the scrollback.
// Damage marks are left alone.
void append_render_scrolled_json(std::string& out, const balgin_term::Emulator& emulator,
                                 std::size_t offset, SnapshotForm form = SnapshotForm::compact);

std::string render_json(balgin_term::Emulator& emulator, bool full,
                        SnapshotForm form = SnapshotForm::compact);
std::string render_scrolled_json(const balgin_term::Emulator& emulator, std::size_t offset,
                                 SnapshotForm form = SnapshotForm::compact);
std::string render_msg_json(balgin_term::Emulator& emulator, bool full,
                            SnapshotForm form = SnapshotForm::compact);

}  // namespace balgin_desktop
