#!/bin/sh
# Runs balgin-audit over a small log and checks the table, the JSON form and its errors.
# usage: balgin_audit_test.sh PATH_TO_TOOL
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

check() {  # check NAME CONDITION-RESULT OUTPUT
  [ "$2" = 0 ] || { echo "FAIL $1"; printf '%s\n' "$3" | head -c 600; echo; fail=1; }
}

mkdir -p "$dir/state/balgin"
log="$dir/state/balgin/audit.jsonl"
printf '%s\n' \
  '{"time":"2026-01-02T03:04:05.000Z","event":"proposal","request":"list files","command":"ls","verdict":"allow","reason":"list directory contents","policy_hash":"ab","exit_status":null}' \
  > "$log.1"
printf '%s\n' \
  '{"time":"2026-01-02T03:04:06.000Z","event":"run","request":"list files","command":"ls","verdict":"allow","reason":"","policy_hash":"ab","exit_status":0}' \
  'torn {' > "$log"

# The default place follows XDG_STATE_HOME; the rotated file comes first.
out=$(XDG_STATE_HOME="$dir/state" "$tool" 2>"$dir/err")
check "exit status of a table" $? "$out"
first=$(printf '%s\n' "$out" | sed -n 1p)
check "header" "$(case $first in TIME*EVENT*VERDICT*EXIT*COMMAND*REQUEST*REASON) echo 0;; *) echo 1;; esac)" "$out"
check "oldest first" "$(printf '%s\n' "$out" | sed -n 2p | grep -q proposal; echo $?)" "$out"
check "then the run" "$(printf '%s\n' "$out" | sed -n 3p | grep -q 'run .* 0 '; echo $?)" "$out"
check "three lines" "$([ "$(printf '%s\n' "$out" | wc -l)" -eq 3 ]; echo $?)" "$out"
check "skipped lines are counted" "$(grep -q '1 line(s)' "$dir/err"; echo $?)" "$(cat "$dir/err")"

out=$("$tool" --json --file "$log" 2>/dev/null)
check "json" "$(printf '%s' "$out" | grep -q '^\[{"time":"2026-01-02T03:04:05.000Z","event":"proposal"'; echo $?)" "$out"
check "json holds both" "$(printf '%s' "$out" | grep -q '"exit_status":0}\]$'; echo $?)" "$out"

out=$("$tool" --file "$dir/missing.jsonl")
check "a missing log is an empty table" "$([ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ]; echo $?)" "$out"

"$tool" --bogus >/dev/null 2>&1
check "unknown argument" "$([ $? -eq 2 ]; echo $?)" ""
mkdir "$dir/adir"
"$tool" --file "$dir/adir" >/dev/null 2>&1
check "a directory is an error" "$([ $? -eq 1 ]; echo $?)" ""

# A FIFO or a device in the log's place is an error at once, not a hang or an endless read.
mkfifo "$dir/fifo"
timeout 10 "$tool" --file "$dir/fifo" >/dev/null 2>"$dir/err"
check "a FIFO is an error" "$([ $? -eq 1 ]; echo $?)" "$(cat "$dir/err")"
check "a FIFO is named" "$(grep -q 'not a regular file' "$dir/err"; echo $?)" "$(cat "$dir/err")"
ln -s /dev/zero "$dir/zero"
timeout 10 "$tool" --file "$dir/zero" >/dev/null 2>"$dir/err"
check "a link to a device is an error" "$([ $? -eq 1 ]; echo $?)" "$(cat "$dir/err")"

exit $fail
