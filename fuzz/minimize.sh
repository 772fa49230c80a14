#!/usr/bin/env bash
# Folds the corpus that fuzz/run.sh grew into the committed one: for each
# target, libFuzzer's merge keeps the smallest set of inputs that together
# reach every feature of fuzz/corpus/<target> and build/fuzz/corpus/<target>,
# and that set replaces fuzz/corpus/<target>. Usage: fuzz/minimize.sh [TARGET...]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${WYM_FUZZ_OUT:-$ROOT/build/fuzz}
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_container fuzz_package fuzz_diff fuzz_compressed fuzz_extended fuzz_exe)

"$ROOT/fuzz/build.sh" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=4}
for t in "${TARGETS[@]}"; do
  merged=$(mktemp -d "$OUT/merge-$t-XXXXXX")
  mkdir -p "$ROOT/fuzz/corpus/$t" "$OUT/corpus/$t"
  "$OUT/$t" -merge=1 -max_len=8192 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    "$merged" "$ROOT/fuzz/corpus/$t" "$OUT/corpus/$t" >"$OUT/$t.merge.log" 2>&1
  rm -rf "$ROOT/fuzz/corpus/$t"
  mv "$merged" "$ROOT/fuzz/corpus/$t"
  echo "$t: $(ls "$ROOT/fuzz/corpus/$t" | wc -l) inputs, $(du -sk "$ROOT/fuzz/corpus/$t" | cut -f1) KB"
done
