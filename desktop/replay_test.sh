#!/bin/sh
# Runs balgin-term-replay on small captures and checks the snapshot it prints.
# usage: replay_test.sh PATH_TO_TOOL
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

expect() {  # expect NAME OUTPUT NEEDLE
  case $2 in
    *"$3"*) ;;
    *) echo "FAIL $1: missing $3"; echo "$2" | head -c 400; echo; fail=1 ;;
  esac
}

printf 'hi\033[31mX\033]0;title\007' >"$dir/a.bin"
out=$("$tool" "$dir/a.bin")
expect default-size "$out" '{"cols":80,"rows":24,"cursor":[0,3],"cursor_visible":true,"alt":false,"full":true,'
expect text "$out" '{"row":0,"cells":[{"c":"h","fg":null'
expect colour "$out" '{"c":"X","fg":1,"bg":null,'
expect tail "$out" '"scrollback":0,"scroll_offset":0,"title":"title","bell":0,"scrolled_total":0,"focus_events":false,"reverse_screen":false,"new_line_mode":false,"cursor_style":0}'
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "FAIL one line"; fail=1; }

# A character split across the 4096-byte chunk boundary still arrives whole.
head -c 4095 /dev/zero | tr '\0' 'a' >"$dir/b.bin"
printf '\344\270\255' >>"$dir/b.bin"
out=$("$tool" --cols 10 --rows 3 "$dir/b.bin")
expect split-char "$out" '{"c":"中"'

printf 'one\r\ntwo\r\nthree\r\nfour' >"$dir/c.bin"
out=$("$tool" --cols 10 --rows 2 --scroll 5 "$dir/c.bin")
expect scrolled "$out" '"cursor_visible":false,'
expect scrolled-offset "$out" '"scrollback":2,"scroll_offset":2,'
expect scrolled-row "$out" '{"row":0,"cells":[{"c":"o"'

# Sizes past the largest screen are cut to it instead of exhausting memory.
for size in "65535 65535" "65535 4000"; do
  set -- $size
  "$tool" --cols "$1" --rows "$2" "$dir/c.bin" >"$dir/huge.json" || { echo "FAIL $size exit code"; fail=1; }
  expect "huge-size $size" "$(head -c 40 "$dir/huge.json")" '{"cols":1000,"rows":1000,'
done
rm -f "$dir/huge.json"

out=$("$tool" --cols 0 --rows 0 "$dir/c.bin")
expect zero-size "$out" '{"cols":1,"rows":1,'

# --trace: one incremental snapshot per chunk, then the full one. A chunk that changes nothing
# (half of a character) reports no rows; the next reports only the row it changed.
printf 'ab\344\270\255c\r\nd' >"$dir/d.bin"
out=$("$tool" --cols 6 --rows 2 --chunk 2 --trace "$dir/d.bin")
[ "$(printf '%s\n' "$out" | wc -l)" -eq 6 ] || { echo "FAIL trace line count"; fail=1; }
line() { printf '%s\n' "$out" | sed -n "$1p"; }
expect trace-first "$(line 1)" '"cursor":[0,2],"cursor_visible":true,"alt":false,"full":false,"rows_data":[{"row":0,'
expect trace-empty "$(line 2)" '"cursor":[0,2],"cursor_visible":true,"alt":false,"full":false,"rows_data":[],'
expect trace-char "$(line 3)" '"cursor":[0,5],'
expect trace-char-row "$(line 3)" '{"c":"b","fg":null,"bg":null,"bold":false,"dim":false,"italic":false,"underline":false,"reverse":false,"strike":false},{"c":"中",'
case $(line 3) in *'{"row":1,'*) echo "FAIL trace: an unchanged row reported"; fail=1 ;; esac
expect trace-second-row "$(line 5)" '"rows_data":[{"row":1,"cells":[{"c":"d",'
case $(line 5) in *'{"row":0,'*) echo "FAIL trace: an unchanged row reported"; fail=1 ;; esac
expect trace-final "$(line 6)" '"cursor":[1,1],"cursor_visible":true,"alt":false,"full":true,'

# --compact: what the page is sent, rows as runs of one style and scrolling as a move.
out=$("$tool" --cols 10 --rows 2 --chunk 5 --trace --compact "$dir/c.bin")
expect compact-move "$(line 2)" '"full":false,"scroll":[0,1,1],"rows_data":[[0,[0,"two"]],[1,[]]],"styles":[[null,null,0]],'
expect compact-full "$(printf '%s\n' "$out" | tail -n 1)" '"full":true,"scroll":null,"rows_data":[[0,[0,"three"]],[1,[0,"four"]]]'

# Without --trace the chunk size changes nothing but how the bytes arrive.
whole=$("$tool" --cols 10 --rows 3 "$dir/b.bin")
bytes=$("$tool" --cols 10 --rows 3 --chunk 1 "$dir/b.bin")
[ "$whole" = "$bytes" ] || { echo "FAIL chunk 1 differs from one chunk"; fail=1; }

"$tool" --chunk 0 "$dir/a.bin" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL chunk 0 exit code"; fail=1; }

"$tool" "$dir/missing.bin" >/dev/null 2>"$dir/err"
[ $? -eq 1 ] || { echo "FAIL missing file exit code"; fail=1; }
expect missing-file "$(cat "$dir/err")" 'cannot open'

"$tool" --cols x "$dir/a.bin" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL bad option exit code"; fail=1; }
"$tool" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL no file exit code"; fail=1; }

exit $fail
