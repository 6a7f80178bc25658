#!/bin/bash
# Figures of the two transports in one run, from an optimised build (default build/):
#   bench/transport_figures.sh [BUILD]
# - the application (balgin_desktop) on its own Xvfb: RSS of its whole process tree (web
#   processes included) idle after start-up;
# - window_bench on the same display: round trips from the page, a 16 MiB cat;
# - web_roundtrip: round trips through balgin-web's WebSocket.
set -eu
build=${1:-build}
work=$(mktemp -d /tmp/balgin-figures-XXXXXX)
app= xvfb=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

tree_pss_mib() {  # proportional set size of a process and its descendants: shared pages split
  local pids="$1" more=$1
  while [ -n "$more" ]; do
    more=$(for p in $more; do pgrep -P "$p"; done | tr '\n' ' ')
    pids="$pids $more"
  done
  for p in $pids; do awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null; done |
    awk '{ sum += $1 } END { printf "%.1f", sum / 1024 }'
}

tree_rss_mib() {  # RSS of a process and all its descendants
  ps -eo pid=,ppid=,rss= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END { for (p in rss) { q = p; while (q > 1) { if (q == root) { sum += rss[p]; break } q = parent[q] } }
          printf "%.1f", sum / 1024 }'
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" "$build/desktop/window/gtk/balgin_desktop" 2>"$work/stderr" &
app=$!
start=$(date +%s%N)
until grep -q "^balgin: page ready" "$work/stderr"; do sleep 0.05; done
ready_ms=$(( ($(date +%s%N) - start) / 1000000 ))
sleep 3
echo "== balgin_desktop: page ready after ${ready_ms} ms"
echo "RSS idle, whole application (every process summed): $(tree_rss_mib "$app") MiB;" \
  "PSS (shared pages split): $(tree_pss_mib "$app") MiB"
kill "$app"; wait "$app" 2>/dev/null || true; app=

echo "== the page inside the window"
"$build/bench/window_bench" 2> >(grep -v -e WARNING -e "page ready" >&2)
echo "== the development host"
"$build/bench/web_roundtrip" "$build/desktop/window/web/balgin-web"
