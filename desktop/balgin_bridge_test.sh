#!/bin/sh
# Drives balgin-bridge with a few lines and checks what it prints.
# usage: balgin_bridge_test.sh PATH_TO_TOOL
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
export XDG_CONFIG_HOME="$dir/cfg"

line() {  # line NAME OUTPUT NUMBER EXPECTED (the whole line)
  got=$(printf '%s\n' "$2" | sed -n "$3p")
  [ "$got" = "$4" ] || { echo "FAIL $1: line $3 is"; echo "$got" | head -c 400; echo; fail=1; }
}

expect() {  # expect NAME OUTPUT NEEDLE
  case $2 in
    *"$3"*) ;;
    *) echo "FAIL $1: missing $3"; echo "$2" | head -c 400; echo; fail=1 ;;
  esac
}

out=$(printf '%s\n' \
  '{"cmd":"core_version"}' \
  'not json' \
  '[1]' \
  '{"cmd":"term_feed","args":"x"}' \
  '' \
  '{"cmd":"nope","args":{}}' \
  '{"cmd":"shell_run","args":{"line":"/usr/bin/printf hi","origin":"user"}}' \
  '{"cmd":"shell_spawn","args":{"rows":24,"cols":80,"onOutput":{"channel":1}}}' \
  | "$tool")
line version "$out" 1 '{"ok":"0.1.0"}'
line not-json "$out" 2 '{"error":"invalid request: not JSON"}'
line not-object "$out" 3 '{"error":"invalid request: the message must be a JSON object"}'
line args-not-object "$out" 4 '{"error":"invalid request: \"args\" must be an object"}'
line unknown "$out" 5 '{"error":"unknown command: nope"}'
expect planned "$out" '"interactive":{"program":"/usr/bin/printf","args":["hi"]},"status":null}}'
line spawned "$out" 7 '{"ok":null}'
line first-update "$out" 8 "$(printf '%s\n' "$out" | sed -n 8p | grep '^{"channel":{"type":"update","cols":80,')"
# At the end of input the driver waited for the program: its exit message is the last line.
line exit-last "$out" '$' '{"channel":{"type":"exit"}}'

# Terminal commands run on a worker of their own, so their answers are checked apart from the
# others': across the two workers the driver prints answers as they come.
out=$(printf '%s\n' \
  '{"cmd":"term_open","args":{"cols":-1,"rows":2}}' \
  '{"cmd":"term_open","args":{"cols":5000,"rows":0}}' | "$tool")
line bad-argument "$out" 1 \
  '{"error":"invalid arguments for command term_open: \"cols\" must be an integer from 0 to 65535"}'
expect clamped "$out" '"cols":1000,"rows":1,'

# Requests are read as every transport reads them: null arguments are none, and nesting that
# would overflow a recursive walk is refused (the driver goes on).
deep=$(printf '%0.s[' $(seq 5000))
out=$(printf '%s\n' \
  '{"cmd":"core_version","args":null}' \
  "{\"cmd\":\"set_policy\",\"args\":{\"policy\":$deep}}" \
  '{"cmd":"core_version"}' | "$tool")
line args-null "$out" 1 '{"ok":"0.1.0"}'
line too-deep "$out" 2 '{"error":"invalid request: nested deeper than 64 levels"}'
line after-deep "$out" 3 '{"ok":"0.1.0"}'

# An "id" comes back in its answer, also on errors, so answers of the two workers can be matched
# to their requests; a request that cannot be read has no id to give back.
out=$(printf '%s\n' \
  '{"id":7,"cmd":"core_version"}' \
  '{"id":"t1","cmd":"term_open","args":{"cols":-1,"rows":2}}' \
  '{"id":[1,2],"cmd":"nope"}' \
  'not json' | "$tool")
expect id-ok "$out" '{"id":7,"ok":"0.1.0"}'
expect id-error "$out" '{"id":"t1","error":"invalid arguments for command term_open:'
expect id-unknown "$out" '{"id":[1,2],"error":"unknown command: nope"}'
expect id-none "$out" '{"error":"invalid request: not JSON"}'

# A FIFO in the audit trail's place neither hangs start-up nor stops the commands: the trail is
# off, and the driver says so.
mkdir -p "$dir/state/balgin"
mkfifo "$dir/state/balgin/audit.jsonl"
out=$(printf '%s\n' '{"cmd":"core_version"}' | XDG_STATE_HOME="$dir/state" timeout 20 "$tool" 2>"$dir/err")
line fifo-audit "$out" 1 '{"ok":"0.1.0"}'
expect fifo-audit-message "$(cat "$dir/err")" 'the audit trail is off'

# The policy lives in the configuration directory.
out=$(printf '%s\n' \
  '{"cmd":"set_policy","args":{"policy":{"denied_programs":["rm"]}}}' \
  '{"cmd":"get_policy"}' | "$tool")
line set-policy "$out" 1 '{"ok":null}'
expect get-policy "$out" '{"ok":{"denied_programs":["rm"],'
[ -f "$dir/cfg/dev.balgin.Balgin/policy.json" ] || { echo "FAIL policy file not written"; fail=1; }

exit $fail
