#!/usr/bin/env bash
# Runs libFuzzer targets side by side, each on its committed seeds plus what earlier runs found,
# and prints per target its executions, coverage (features), corpus size and findings.
#   fuzz/run.sh [-b BUILD] [-t SECONDS] [-j JOBS] [-r RUNS] TARGET...
#     -b BUILD    the fuzz build (default build-fuzz); targets are BUILD/fuzz/TARGET_fuzz
#     -t SECONDS  how long each target runs (default 60); with -r, the most it may take
#     -j JOBS     libFuzzer processes per target (its -jobs and -workers; default 1)
#     -r RUNS     executions per target in all, shared out among its processes
# New inputs are kept in BUILD/corpus/TARGET, so runs build on each other, and each run's logs
# in BUILD/logs/TARGET-TIME-PID. A crash, a broken property, a leak, a hang or an input that
# exhausts memory leaves its input in BUILD/crashes and makes the exit status 1, as does a
# target missing from the build.
set -uo pipefail

# All in one function, read whole before it runs: a run lasts hours, and bash would otherwise go
# on reading this file as it was edited meanwhile.
main() {
  top="$(cd "$(dirname "$0")/.." && pwd)"
  build=build-fuzz
  seconds=60
  jobs=1
  runs=""
  while getopts "b:t:j:r:" opt; do
    case "$opt" in
      b) build="$OPTARG" ;;
      t) seconds="$OPTARG" ;;
      j) jobs="$OPTARG" ;;
      r) runs="$OPTARG" ;;
      *) exit 2 ;;
    esac
  done
  shift $((OPTIND - 1))
  if [ $# -eq 0 ]; then
    echo "usage: fuzz/run.sh [-b BUILD] [-t SECONDS] [-j JOBS] [-r RUNS] TARGET..." >&2
    exit 2
  fi
  build="$(cd "$build" && pwd)" || exit 2

  # Reports name source lines when a symbolizer is installed.
  sym="$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)"
  export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=16${sym:+:external_symbolizer_path=$sym}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${sym:+:external_symbolizer_path=$sym}"

  # The history and audit targets write a file per input: in memory that is ten times faster.
  if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

  mkdir -p "$build/crashes"
  stamp="$(date -u +%Y%m%dT%H%M%S)-$$"
  failed=()
  pids=()
  names=()
  for t in "$@"; do
    exe="$build/fuzz/${t}_fuzz"
    if [ ! -x "$exe" ]; then
      echo "fuzz: $t: no $exe (the target did not build)" >&2
      failed+=("$t")
      continue
    fi
    # A folder per run, so that runs side by side (a long one and a short one) keep their logs.
    logs="$build/logs/$t-$stamp"
    mkdir -p "$logs" "$build/corpus/$t"
    args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048
          -artifact_prefix="$build/crashes/$t-")
    # The targets fed program output share the emulator's pieces of it.
    dict="$top/fuzz/$t.dict"
    case "$t" in reflow | links) dict="$top/fuzz/term.dict" ;; esac
    [ -f "$dict" ] && args+=(-dict="$dict")
    [ -n "$runs" ] && args+=(-runs=$(((runs + jobs - 1) / jobs)))
    # With -jobs each process writes its own log, fuzz-N.log, where it is started.
    [ "$jobs" -gt 1 ] && args+=(-jobs="$jobs" -workers="$jobs")
    (cd "$logs" && exec "$exe" "${args[@]}" "$build/corpus/$t" "$top/fuzz/corpus/$t" \
       > "$logs/main.log" 2>&1) &
    pids+=($!)
    names+=("$t")
  done

  for i in "${!pids[@]}"; do
    t="${names[$i]}"
    wait "${pids[$i]}" || failed+=("$t")
    logs="$build/logs/$t-$stamp"
    shopt -s nullglob
    files=("$logs"/fuzz-*.log)
    [ ${#files[@]} -eq 0 ] && files=("$logs/main.log")
    execs=$(cat "${files[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' |
            awk '{s += $1} END {print s + 0}')
    # The most features any one process reached (each counts its own).
    ft=$(cat "${files[@]}" | grep -o ' ft: [0-9]*' | awk '{if ($2 > m) m = $2} END {print m + 0}')
    corpus=$(find "$build/corpus/$t" "$top/fuzz/corpus/$t" -type f | wc -l)
    found=$(grep -l -E '^(==[0-9]+==ERROR|SUMMARY: |property broken)' "${files[@]}" | wc -l)
    printf '%-10s executions %12s  features %7s  corpus %6s  findings %s\n' \
      "$t" "$execs" "$ft" "$corpus" "$found"
    if [ "$found" -gt 0 ]; then
      [[ " ${failed[*]} " == *" $t "* ]] || failed+=("$t")
      grep -h -E '^(property broken|SUMMARY: |==[0-9]+==ERROR)|Test unit written' "${files[@]}" |
        sort | uniq -c | sed "s/^/  $t: /"
    fi
  done

  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failures in ${failed[*]}; logs in $build/logs, inputs in $build/crashes" >&2
    exit 1
  fi
}

main "$@"
exit
