#!/bin/sh
# What the page is sent at a few terminal sizes, through the stdin/stdout bridge driver: the full
# snapshot of a blank screen, and every message of `seq 1 300000` run as an interactive program
# (bytes, the ratio to the program's own output, and the time from spawn to the exit message).
# usage: wire_sizes.sh PATH_TO_BALGIN_BRIDGE [SIZES...]   (sizes as COLSxROWS; default 80x24
# 200x60 500x200)
set -eu
tool=$1
shift
[ $# -gt 0 ] || set -- 80x24 200x60 500x200
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/cfg"
own=$(seq 1 300000 | wc -c)
printf '%-9s %14s %14s %8s %9s\n' size blank_full seq_bytes ratio seq_s
for size in "$@"; do
  cols=${size%x*}
  rows=${size#*x}
  printf '{"cmd":"term_open","args":{"cols":%s,"rows":%s}}\n' "$cols" "$rows" |
    "$tool" >"$dir/open"
  blank=$(head -n 1 "$dir/open" | wc -c)
  start=$(date +%s.%N)
  printf '%s\n' \
    "{\"cmd\":\"term_open\",\"args\":{\"cols\":$cols,\"rows\":$rows}}" \
    '{"cmd":"shell_run","args":{"line":"seq 1 300000","origin":"user"}}' \
    "{\"cmd\":\"shell_spawn\",\"args\":{\"rows\":$rows,\"cols\":$cols,\"onOutput\":{\"channel\":1}}}" |
    "$tool" | grep '^{"channel"' | wc -c >"$dir/bytes"
  end=$(date +%s.%N)
  bytes=$(cat "$dir/bytes")
  awk -v s="$size" -v b="$blank" -v n="$bytes" -v o="$own" -v t0="$start" -v t1="$end" \
    'BEGIN { printf "%-9s %14.0f %14.0f %7.1fx %9.2f\n", s, b, n, n / o, t1 - t0 }'
done
