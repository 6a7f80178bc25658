#!/bin/bash
# The application window as a user meets it, on its own Xvfb:
#   window_test.sh smoke EXE SHOT      start, wait for the page, type a line, take a screenshot
#   window_test.sh no-display EXE            start without a display: the message, a failure
set -u
mode=$1 exe=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$mode" = no-display ]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$exe" 2>&1 >/dev/null)
  status=$?
  [ "$status" -ne 0 ] || fail "exit status 0 without a display"
  expected="error while running Balgin: cannot open a display (neither \$DISPLAY nor \$WAYLAND_DISPLAY leads to one)"
  [ "$out" = "$expected" ] || fail "standard error was: $out"
  echo "ok: status $status, $out"
  exit 0
fi

shot=$3
work=$(mktemp -d /tmp/balgin-window-XXXXXX)
app= xvfb=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display and tells us which.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/config" "$work/home"
(cd "$work/home" && exec env XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" "$exe") 2>"$work/stderr" &
app=$!

# The page reports readiness through the window's report handler.
for _ in $(seq 900); do
  grep -q "^balgin: page ready" "$work/stderr" && break
  kill -0 "$app" 2>/dev/null || fail "the application ended: $(cat "$work/stderr")"
  sleep 0.1
done
grep -q "^balgin: page ready" "$work/stderr" || fail "the page never became ready: $(cat "$work/stderr")"

window=$(xdotool search --sync --onlyvisible --name '^Balgin$' | head -1)
[ -n "$window" ] || fail "no window titled Balgin"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
echo "$geometry" | grep -q "Geometry: 960x640" || fail "window is not 960x640"

# No window manager: point at the window and click so it has the keyboard.
xdotool mousemove --window "$window" 480 320 click 1
sleep 0.5
xdotool type --delay 30 "printf ok | cat > $work/out.txt"
xdotool key Return
for _ in $(seq 300); do [ -s "$work/out.txt" ] && break; sleep 0.1; done
[ "$(cat "$work/out.txt" 2>/dev/null)" = ok ] ||
  fail "the typed line did not write ok: '$(cat "$work/out.txt" 2>/dev/null)' $(cat "$work/stderr")"

# A program's title (OSC 2) names the window while it runs; Balgin's own comes back after it.
xdotool type --delay 20 "sh -c 'printf \"\\033]2;Program Title\\007\"; sleep 2'"
xdotool key Return
titled=
for _ in $(seq 100); do
  [ "$(xdotool getwindowname "$window")" = "Program Title" ] && titled=yes && break
  sleep 0.05
done
[ -n "$titled" ] || fail "the window never took the program's title: '$(xdotool getwindowname "$window")'"
for _ in $(seq 100); do
  [ "$(xdotool getwindowname "$window")" = Balgin ] && titled= && break
  sleep 0.1
done
[ -z "$titled" ] || fail "the window kept the program's title after it: '$(xdotool getwindowname "$window")'"

# The selection is the desktop's primary selection: a triple click on the banner (the first row,
# under the title bar) selects its line, which another program then reads.
banner="Balgin — type to run; ✦ Assistant resolves natural language."
xdotool mousemove --window "$window" 200 44 click --repeat 3 --delay 60 1
selected=
for _ in $(seq 50); do
  selected=$(timeout 2 xclip -o -selection primary 2>/dev/null)
  [ "$selected" = "$banner" ] && break
  sleep 0.1
done
[ "$selected" = "$banner" ] || fail "the primary selection is '$selected', not the banner"
# And the middle button pastes another program's primary selection into the line.
printf 'printf pasted > %s/primary.txt' "$work" | timeout 10 xclip -i -selection primary &
owner=$!
sleep 0.3
xdotool mousemove --window "$window" 480 320 click 2
# The window reads the selection from its owner before the text reaches the line.
sleep 1
xdotool key Return
for _ in $(seq 100); do [ -s "$work/primary.txt" ] && break; sleep 0.1; done
kill "$owner" 2>/dev/null
[ "$(cat "$work/primary.txt" 2>/dev/null)" = pasted ] ||
  fail "the middle button did not paste the primary selection: $(cat "$work/stderr")"

# Readiness comes before the first paint has reached the screen; give it a moment.
for _ in $(seq 40); do
  import -window root "$shot" || fail "no screenshot"
  colours=$(identify -format '%k' "$shot")
  [ "$colours" -gt 2 ] && break
  sleep 0.25
done
[ "$colours" -gt 2 ] || fail "the screenshot is blank ($colours colours)"
if grep -E "^balgin: (page |the page)" "$work/stderr" | grep -v "page ready"; then
  fail "the page reported errors"
fi
echo "ok: page ready, screenshot $shot with $colours colours"
