#!/usr/bin/env bash
# One batch for four releases of a real application against the other ways
# to ship them: the planned batch's packages beside the sum of direct
# packages (every old release straight to the newest) and a plain chain
# (each release to the next), and the time the native updater takes to
# bring the oldest release to the newest (median of RUNS), beside cp -r.
#
#   bench/batch.sh [RUNS]          default: @esbuild/win32-x64, 4 releases
#   WYM_BATCH_PACKAGE=name WYM_BATCH_VERSIONS="a b c d" bench/batch.sh
#
# The releases are npm packages fetched with `npm pack` into
# $WYM_BENCH_CACHE (default build/bench-cache) once. wym is built in
# Release form into build/bench. Needs npm; not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${1:-3}
BUILD=$ROOT/build/bench
CACHE=${WYM_BENCH_CACHE:-$ROOT/build/bench-cache}
PACKAGE=${WYM_BATCH_PACKAGE:-@esbuild/win32-x64}
read -r -a VERSIONS <<< "${WYM_BATCH_VERSIONS:-0.25.9 0.25.10 0.25.11 0.25.12}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target wym wymupd-x >/dev/null
WYM=$BUILD/wym

WORK=$(mktemp -d /tmp/wym-batch-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$CACHE"
stem=${PACKAGE//[@\/]/_}
for v in "${VERSIONS[@]}"; do
  tgz=$CACHE/$stem-$v.tgz
  if [ ! -s "$tgz" ]; then
    (cd "$WORK" && npm pack --silent "$PACKAGE@$v" >/dev/null && mv ./*.tgz "$tgz")
  fi
  mkdir -p "$WORK/rel/$v" && tar -xzf "$tgz" -C "$WORK/rel/$v"
done
newest=${VERSIONS[-1]}
oldest=${VERSIONS[0]}

describe() {  # describe MAX_STEPS
  echo "title = \"$PACKAGE\""
  echo "new_version = \"$newest\""
  echo "new_archive = '$CACHE/$stem-$newest.tgz'"
  echo "max_steps = $1"
  for v in "${VERSIONS[@]:0:${#VERSIONS[@]}-1}"; do
    printf '[[from]]\nversion = "%s"\narchive = '"'"'%s'"'"'\n' "$v" "$CACHE/$stem-$v.tgz"
  done
  printf '[[rule]]\nkind = "special"\nfolder = "windows"\npath = "app"\n'
}

echo "$PACKAGE, releases ${VERSIONS[*]}; the new release is $(du -sb "$WORK/rel/$newest" | cut -f1) bytes"
for steps in 1 2 3; do
  describe "$steps" > "$WORK/b$steps.toml"
  t0=$(date +%s%N)
  "$WYM" build "$WORK/b$steps.toml" --stub "$BUILD/wymupd-x" -o "$WORK/update$steps" > "$WORK/plan$steps.txt"
  t1=$(date +%s%N)
  echo
  echo "max_steps = $steps (built in $(awk -v n=$((t1 - t0)) 'BEGIN { printf "%.1f", n / 1e9 }') s):"
  cat "$WORK/plan$steps.txt"
done
chmod +x "$WORK"/update[123]

# The time from the oldest release to the newest, natively, by each batch.
export WYM_WINDOWS_DIR=$WORK/win
mkdir -p "$WYM_WINDOWS_DIR"
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo
copies=()
for i in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/copy"
  t0=$(date +%s%N)
  cp -r "$WORK/rel/$newest/package" "$WORK/copy" && sync
  t1=$(date +%s%N)
  copies+=($(( (t1 - t0) / 1000000 )))
done
for steps in 1 2 3; do
  times=()
  for i in $(seq 1 "$RUNS"); do
    rm -rf "$WYM_WINDOWS_DIR/app" && cp -a "$WORK/rel/$oldest/package" "$WYM_WINDOWS_DIR/app"
    sync
    t0=$(date +%s%N)
    (cd "$WORK" && "./update$steps" -F >/dev/null </dev/null)
    t1=$(date +%s%N)
    diff -r "$WYM_WINDOWS_DIR/app" "$WORK/rel/$newest/package" >/dev/null || { echo "the update did not make $newest" >&2; exit 1; }
    times+=($(( (t1 - t0) / 1000000 )))
  done
  echo "update from $oldest to $newest with the max_steps = $steps batch (native, median of $RUNS): $(median "${times[@]}") ms"
done
echo "cp -r of the new release: $(median "${copies[@]}") ms"
