#!/usr/bin/env bash
# Emulator throughput beside the four peer emulators (libvterm, xterm.js, alacritty_terminal,
# libtsm) and the plain byte scan, in one interleaved run.
#   bench/compare_peers.sh [run_peers.sh options, e.g. -n 5]
# Prints the kit's full table, then one line per workload: the median over rounds of the
# emulator's MB/s divided by the fastest peer's in the same round, and by the scan's.
# The peer kit beside the project is read-only, so it is copied to a scratch folder and built
# there; the peers' own needs (libvterm, libtsm, the Rust toolchain and Debian's
# alacritty_terminal sources, Node.js) are installed here, not by `make setup`, because neither
# the build nor the tests use them.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kit="$top/../shared/bench"
work="${BALGIN_PEER_DIR:-/tmp/balgin-peers}"

need=()
for p in libvterm-dev libtsm-dev pkg-config python3 librust-alacritty-terminal-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
# The kit builds alacritty_terminal with Debian's cargo, which matches Debian's crate sources.
[ -x /usr/bin/cargo ] || need+=(cargo rustc)
# Node.js may come with its own npm (and then conflicts with the separate package).
command -v node > /dev/null || need+=(nodejs)
command -v npm > /dev/null || need+=(npm)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [ ! -d "$work" ]; then
  cp -r "$kit" "$work"
  chmod -R u+w "$work"
fi
make -C "$work" all alacritty >&2
make -C "$top" bench >&2
out="$work/out/balgin-$(date -u +%Y%m%dT%H%M%SZ)"
# The summary reads the run's raw figures, so the run goes where this script says.
for a in "$@"; do
  if [ "$a" = --out ]; then echo "compare_peers.sh chooses the output folder itself" >&2; exit 2; fi
done
"$work/run_peers.sh" -p scan,vterm-screen,xtermjs,alacritty,tsm,balgin \
  --peer "balgin=$top/build/bench/term_throughput" --out "$out" "$@"
echo
echo "## Against the fastest peer and the scan (medians of same-round ratios)"
echo
python3 "$top/bench/peer_summary.py" "$out/raw.tsv"
