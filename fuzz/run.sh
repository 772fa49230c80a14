#!/usr/bin/env bash
# Fuzzing run of every target (not part of CI):
#
#   fuzz/run.sh [SECONDS | --runs N] [TARGET...]
#
# Each target runs for SECONDS (default 60) or until about N runs, with
# WYM_FUZZ_WORKERS processes of its own (default 2; 1 runs it in one
# process without libFuzzer's fork mode). It starts from the committed
# corpus fuzz/corpus/<target> and the seeds, grows build/fuzz/corpus/<target>,
# and keeps going after a finding: every crash, leak, timeout or huge
# allocation lands in build/fuzz/artifacts/<target>/. At the end each target
# gets one line: its runs, runs a second, the coverage of all its inputs
# (libFuzzer's "cov" and "ft" of one pass over the corpora and the seeds)
# and its findings.
# fuzz/minimize.sh folds what a run found into the committed corpus.
# Exit status 1 when a target found something.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${WYM_FUZZ_OUT:-$ROOT/build/fuzz}
WORKERS=${WYM_FUZZ_WORKERS:-2}
LIMIT=(-max_total_time=60)
if [ "${1:-}" = "--runs" ]; then
  LIMIT=(-runs="$2")
  shift 2
elif [ -n "${1:-}" ] && [ "$1" -eq "$1" ] 2>/dev/null; then
  LIMIT=(-max_total_time="$1")
  shift
fi
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_container fuzz_package fuzz_diff fuzz_compressed fuzz_extended fuzz_exe)

"$ROOT/fuzz/build.sh" >/dev/null || exit 2

# Allocation stacks of four frames: a finding is rerun for its whole story.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=4}

COMMON=(-max_len=8192 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -print_final_stats=1)
if [ "$WORKERS" -gt 1 ]; then
  COMMON+=(-fork="$WORKERS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi

status=0
pids=()
starts=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/corpus/$t" "$OUT/artifacts/$t" "$ROOT/fuzz/corpus/$t" "$OUT/seeds/$t"
  # Packages carry a header, tables and data: give them room.
  ( "$OUT/$t" "$OUT/corpus/$t" "$ROOT/fuzz/corpus/$t" "$OUT/seeds/$t" "${LIMIT[@]}" "${COMMON[@]}" \
      -artifact_prefix="$OUT/artifacts/$t/" >"$OUT/$t.log" 2>&1
    date +%s >"$OUT/$t.end" ) &
  pids+=($!)
  starts+=("$(date +%s)")
done
for i in "${!pids[@]}"; do
  t=${TARGETS[$i]}
  wait "${pids[$i]}"
  elapsed=$(( $(cat "$OUT/$t.end") - ${starts[$i]} ))
  [ "$elapsed" -gt 0 ] || elapsed=1
  # One process reports its total; fork mode reports the running total on
  # each status line ("#N: ...").
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/$t.log" | grep -o '[0-9]*$' | tail -1)
  [ "$WORKERS" -gt 1 ] && runs=$(grep -o '^#[0-9]*' "$OUT/$t.log" | tr -d '#' | tail -1)
  cov=$("$OUT/$t" -runs=0 -max_len=8192 "$OUT/corpus/$t" "$ROOT/fuzz/corpus/$t" "$OUT/seeds/$t" 2>&1 |
        grep -o 'INITED cov: [0-9]* ft: [0-9]*' | sed 's/INITED //')
  findings=$(find "$OUT/artifacts/$t" -type f | wc -l)
  [ "$findings" -eq 0 ] || status=1
  echo "$t: ${runs:-?} runs, $(( ${runs:-0} / elapsed ))/s, ${cov:-cov: ?}, $findings findings" \
       "(log $OUT/$t.log, artifacts $OUT/artifacts/$t)"
done
exit $status
