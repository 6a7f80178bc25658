#!/usr/bin/env bash
# Emulator throughput beside the two peer emulators, in one interleaved run.
#   bench/compare_peers.sh [run_peers.sh options, e.g. -n 11]
# The peer kit beside the project is read-only, so it is copied to a scratch folder and built
# there; the peers' own needs (libvterm, Node.js) are installed here, not by `make setup`,
# because neither the build nor the tests use them.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kit="$top/../shared/bench"
work="${BALGIN_PEER_DIR:-/tmp/balgin-peers}"

need=()
for p in libvterm-dev pkg-config python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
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
make -C "$work" >&2
make -C "$top" bench >&2
"$work/run_peers.sh" -p scan,vterm-screen,xtermjs,balgin \
  --peer "balgin=$top/build/bench/term_throughput" "$@"
