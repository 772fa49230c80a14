#!/usr/bin/env bash
# Short fuzzing run of every target: fuzz/run.sh [SECONDS] [TARGET...]
# Builds first, grows build/fuzz/corpus/<target> from the seeds, writes any
# crash, leak, timeout or huge allocation to build/fuzz/artifacts/<target>/.
# Not part of CI. Exit status 1 when a target found something.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${WYM_FUZZ_OUT:-$ROOT/build/fuzz}
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_container fuzz_package fuzz_diff fuzz_compressed fuzz_extended)

"$ROOT/fuzz/build.sh" >/dev/null || exit 2

status=0
pids=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/corpus/$t" "$OUT/artifacts/$t"
  # Packages carry a header, tables and data: give them room.
  "$OUT/$t" "$OUT/corpus/$t" "$OUT/seeds/$t" -max_total_time="$SECONDS_EACH" -max_len=8192 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$OUT/artifacts/$t/" >"$OUT/$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  t=${TARGETS[$i]}
  if wait "${pids[$i]}"; then r=ok; else r=FOUND; status=1; fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/$t.log" | grep -o '[0-9]*$')
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$OUT/$t.log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$OUT/$t.log" | tail -1)
  echo "$t: $r, ${execs:-?} runs, ${speed:-?}/s, $cov (log $OUT/$t.log)"
done
exit $status
