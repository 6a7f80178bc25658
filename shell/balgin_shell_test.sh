#!/bin/sh
# Runs balgin-shell as scripts that set it beside other shells run it, and checks its answers.
# usage: balgin_shell_test.sh PATH_TO_TOOL
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0

# check NAME TEXT EXPECTED_JSON: the one answer balgin-shell -c TEXT prints.
check() {
  got=$("$tool" -c "$2" < /dev/null)
  [ "$got" = "$3" ] || { echo "FAIL $1:"; echo " got  $got"; echo " want $3"; fail=1; }
}

rest='"plan":null,"denied":null,"needs_approval":null}'
check both-streams-in-order 'echo a; ls nothing-here; echo b' \
  "{\"output\":\"a\\nls: cannot access 'nothing-here': No such file or directory\\nb\\n\",\"status\":0,\"exited\":false,$rest"
check a-lone-program-runs 'printf "%s-%s\n" x y' "{\"output\":\"x-y\\n\",\"status\":0,\"exited\":false,$rest"
check status-and-exit 'true; exit 3' "{\"output\":\"\",\"status\":3,\"exited\":true,$rest"
check not-found 'nosuchcmd || echo fallback' \
  "{\"output\":\"nosuchcmd: command not found\\nfallback\\n\",\"status\":0,\"exited\":false,$rest"
check several-lines 'x=1
echo $x' "{\"output\":\"1\\n\",\"status\":0,\"exited\":false,$rest"

# A syntax error gives status 2 and a message, as a shell reading a script does.
got=$("$tool" -c 'echo ok; if' < /dev/null)
case $got in *'"status":2,'*) ;; *) echo "FAIL syntax-error: $got"; fail=1 ;; esac

# Standard input is the script's.
got=$(printf 'hello\n' | "$tool" -c 'read a; echo "got $a"')
[ "$got" = "{\"output\":\"got hello\\n\",\"status\":0,\"exited\":false,$rest" ] || { echo "FAIL stdin: $got"; fail=1; }

# Files the script writes are left behind.
"$tool" -c 'echo kept > made.txt' > /dev/null
[ "$(cat made.txt 2>/dev/null)" = kept ] || { echo "FAIL redirection: made.txt"; fail=1; }

# An assistant line is judged where the text runs: replacing a file there waits for approval.
echo old > kept.txt
got=$("$tool" --assistant -c 'cp made.txt kept.txt' < /dev/null)
case $got in *'"needs_approval":{'*) ;; *) echo "FAIL assistant-here: $got"; fail=1 ;; esac
[ "$(cat kept.txt)" = old ] || { echo "FAIL assistant-here: kept.txt replaced"; fail=1; }

# --sh: its own streams and the script's status.
out=$("$tool" --sh -c 'echo raw; exit 4' 2>&1)
status=$?
[ "$out" = raw ] && [ $status = 4 ] || { echo "FAIL --sh: $out $status"; fail=1; }

[ $fail = 0 ] && echo "balgin-shell: all checks passed"
exit $fail
