#!/usr/bin/env bash
# Patch size, time and peak memory of wym's extended layout (version 203,
# LZMA and predicted references, small files coded whole where that is
# smaller; beside it version 200, the extended layout before them) against
# bsdiff, xdelta3 -9 -B and zstd --ultra -22 --long=31 --patch-from, on
# adjacent releases of real Windows x64 programs; for version 203 also the
# form it took and where its bytes go (each part coded alone).
# WYM_BENCH_TOOLS adds or removes tools (also: wym-standard, wym-ext201,
# wym-ext202, zstd-19).
#
#   bench/compare.sh              every pair below, then the geometric means
#   bench/compare.sh OLD NEW      one pair of files
#
# The releases are npm packages (win32-x64 builds of Go, Rust, Zig and C/C++
# programs), fetched with `npm pack` into $WYM_BENCH_CACHE (default
# build/bench-cache) once; the largest program file of each package is the
# file compared. wym is built in Release form into build/bench first. Every
# tool's output is rebuilt with its own applier and checked with cmp; for
# wym's layouts, what `wym apply-diff` asked of the old file follows each
# pair's table: mapped (copies out of a view) or read, calls and bytes, and
# beside it the read calls and bytes that strace counts on the file. Needs npm, bsdiff,
# xdelta3, zstd, strace and GNU time (scripts/setup.sh); not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${WYM_BENCH_BUILD:-$ROOT/build/bench}
CACHE=${WYM_BENCH_CACHE:-$ROOT/build/bench-cache}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target wym >/dev/null
WYM=$BUILD/wym

# package, old version, new version, toolchain
PAIRS=(
  "@esbuild/win32-x64 0.25.11 0.25.12 Go"
  "@typescript/native-preview-win32-x64 7.0.0-dev.20260706.1 7.0.0-dev.20260707.2 Go"
  "@biomejs/cli-win32-x64 2.5.14 2.5.15 Rust"
  "@rollup/rollup-win32-x64-msvc 4.70.2 4.71.0 Rust"
  "lightningcss-win32-x64-msvc 1.32.0 1.33.0 Rust"
  "turbo-windows-64 2.8.16 2.8.17 Rust"
  "@tailwindcss/oxide-win32-x64-msvc 4.3.3 4.3.4 Rust"
  "@img/sharp-win32-x64 0.35.5 0.35.6 C/C++"
  "@oven/bun-windows-x64 1.3.13 1.3.14 Zig"
)
read -r -a TOOLS <<<"${WYM_BENCH_TOOLS:-wym-extended wym-ext200 bsdiff xdelta3 zstd-22}"

WORK=$(mktemp -d /tmp/wym-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# fetch NAME OLD NEW: the directory holding the pair as files "old" and "new".
fetch() {
  local name=$1 a=$2 b=$3
  local dir=$CACHE/${name//[@\/]/_}-$a-$b
  if [ ! -s "$dir/old" ] || [ ! -s "$dir/new" ]; then
    mkdir -p "$dir/tgz"
    local v which=old
    for v in "$a" "$b"; do
      (cd "$dir/tgz" && npm pack --silent "$name@$v" >/dev/null)
      rm -rf "$dir/x" && mkdir -p "$dir/x"
      tar -xzf "$(ls "$dir"/tgz/*-"$v".tgz | head -1)" -C "$dir/x"
      find "$dir/x" -type f \( -iname '*.exe' -o -iname '*.dll' -o -iname '*.node' \) -printf '%s %p\n' |
        sort -rn | head -1 | cut -d' ' -f2- | xargs -I{} cp {} "$dir/$which"
      which=new
    done
    rm -rf "$dir/x"
  fi
  echo "$dir"
}

# measure CMD...: "seconds peak-MB" of one run, or "- -" when it fails.
measure() {
  if /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" >"$WORK/out" 2>&1; then
    awk '{printf "%s %.0f", $1, $2 / 1024}' "$WORK/time"
  else
    echo "- -"
  fi
}

# run TOOL OLD NEW: prints "bytes build_s build_MB apply_s apply_MB ok".
run() {
  local tool=$1 old=$2 new=$3 p=$WORK/patch b=$WORK/back build apply
  local B=$(( $(stat -c %s "$old") > 16777216 ? $(stat -c %s "$old") : 16777216 ))
  rm -f "$p" "$b"
  case $tool in
    wym-extended) build=$(measure "$WYM" diff "$old" "$new" -o "$p" --zlib --layout extended)
                  apply=$(measure "$WYM" apply-diff "$old" "$p" -o "$b")
                  # Where the bytes go, from a run of its own: the breakdown codes
                  # every part once more, which is no part of the build time.
                  "$WYM" diff "$old" "$new" -o "$WORK/parts" --zlib --layout extended --breakdown 2>&1 |
                    grep -h '^  ' >"$WORK/breakdown" || true ;;
    wym-ext200)   build=$(measure "$WYM" diff "$old" "$new" -o "$p" --zlib --layout 200)
                  apply=$(measure "$WYM" apply-diff "$old" "$p" -o "$b") ;;
    wym-ext201)   build=$(measure "$WYM" diff "$old" "$new" -o "$p" --zlib --layout 201)
                  apply=$(measure "$WYM" apply-diff "$old" "$p" -o "$b") ;;
    wym-ext202)   build=$(measure "$WYM" diff "$old" "$new" -o "$p" --zlib --layout 202)
                  apply=$(measure "$WYM" apply-diff "$old" "$p" -o "$b") ;;
    wym-standard) build=$(measure "$WYM" diff "$old" "$new" -o "$p" --zlib --layout standard)
                  apply=$(measure "$WYM" apply-diff "$old" "$p" -o "$b") ;;
    bsdiff)       build=$(measure bsdiff "$old" "$new" "$p")
                  apply=$(measure bspatch "$old" "$b" "$p") ;;
    xdelta3)      build=$(measure xdelta3 -9 -B "$B" -f -e -s "$old" "$new" "$p")
                  apply=$(measure xdelta3 -B "$B" -f -d -s "$old" "$p" "$b") ;;
    zstd-19)      build=$(measure zstd -19 --long=31 -f -q --patch-from="$old" "$new" -o "$p")
                  apply=$(measure zstd -d --long=31 -f -q --patch-from="$old" "$p" -o "$b") ;;
    zstd-22)      build=$(measure zstd --ultra -22 --long=31 -f -q --patch-from="$old" "$new" -o "$p")
                  apply=$(measure zstd -d --long=31 -f -q --patch-from="$old" "$p" -o "$b") ;;
  esac
  local ok=no size=-
  [ -f "$p" ] && size=$(stat -c %s "$p")
  cmp -s "$new" "$b" && ok=yes
  echo "$size $build $apply $ok"
}

# oldreads OLD CMD...: "calls bytes how copies served pages" of CMD (wym
# apply-diff --stats): the read calls of the file OLD and their bytes as
# strace sees them, then what apply-diff says the applier asked of the file:
# "mapped" (copies out of a view of it, whose pages the system brings in as
# they are first touched: page faults, not read calls) or "read", the calls,
# the bytes, and the 4 KiB pages touched (with a view, what the system read).
oldreads() {
  local old; old=$(readlink -f "$1"); shift
  strace -f -qq -y -e trace=read,pread64 -o "$WORK/strace" "$@" >/dev/null 2>"$WORK/stats" || { echo "- - - - -"; return; }
  local seen; seen=$(awk -v f="<$old>" '$2 ~ /^p?read(64)?\(/ && index($0, f) && $NF ~ /^[0-9]+$/ {calls++; bytes += $NF}
       END {printf "%d %d\n", calls, bytes}' "$WORK/strace")
  echo "$seen $(sed -n 's/^old file: [0-9]* bytes, \(mapped\|read\)[^:]*: \([0-9]*\) calls, \([0-9]*\) bytes; \([0-9]*\) pages.*$/\1 \2 \3 \4/p' "$WORK/stats")"
}

RESULTS=$WORK/results  # pair tool bytes build_s build_MB apply_s apply_MB ok
: >"$RESULTS"

compare() {
  local old=$1 new=$2 name=$3
  printf '\n%s: old %s bytes, new %s bytes\n' "$name" "$(stat -c %s "$old")" "$(stat -c %s "$new")"
  printf '%-14s %12s %9s %9s %8s %9s %4s\n' tool patch build_s build_MB apply_s apply_MB ok
  local tool
  for tool in "${TOOLS[@]}"; do
    local r; r=$(run "$tool" "$old" "$new")
    echo "$name $tool $r" >>"$RESULTS"
    # shellcheck disable=SC2086
    printf '%-14s %12s %9s %9s %8s %9s %4s\n' "$tool" $r
    if [ "$tool" = wym-extended ] && [ -s "$WORK/breakdown" ]; then cat "$WORK/breakdown"; fi
  done
  # What applying reads of the old file: each layout's data once more.
  local layout line="old file read by wym apply-diff:"
  for layout in extended standard; do
    "$WYM" diff -q "$old" "$new" -o "$WORK/patch" --zlib --layout "$layout" || continue
    local reads; reads=$(oldreads "$old" "$WYM" apply-diff --stats "$old" "$WORK/patch" -o "$WORK/back")
    line="$line $(echo "$reads $(stat -c %s "$old")" |
      awk -v l="$layout" '{printf "%s %s %s calls, %s bytes (%.2fx the file), pages touched %.2fx the file, %s read calls, %s bytes;",
                           l, $3, $4, $5, $5 / ($7 ? $7 : 1), $6 * 4096 / ($7 ? $7 : 1), $1, $2}')"
  done
  echo "$line"
}

if [ $# -eq 2 ]; then
  compare "$1" "$2" "$(basename "$2")"
  exit 0
fi

for pair in "${PAIRS[@]}"; do
  read -r name a b toolchain <<<"$pair"
  dir=$(fetch "$name" "$a" "$b")
  compare "$dir/old" "$dir/new" "$name $a->$b ($toolchain)"
done

# Geometric means over the pairs, and each wym layout against the smallest
# of the other tools on every pair.
python3 - "$RESULTS" <<'PY'
import math, sys
rows = [l.split() for l in open(sys.argv[1])]
by = {}
for r in rows:
    tool, vals = r[-7], r[-6:]
    pair = " ".join(r[:-7])
    by.setdefault(pair, {})[tool] = vals
tools = [t for t in ["wym-extended", "wym-ext200", "wym-ext201", "wym-ext202", "wym-standard", "bsdiff", "xdelta3", "zstd-19", "zstd-22"]
         if any(t in by[p] for p in by)]
peers = [t for t in tools if not t.startswith("wym-")]
def gm(xs):
    xs = [x for x in xs if x > 0]
    return math.exp(sum(map(math.log, xs)) / len(xs)) if xs else float("nan")
def num(v):
    try: return float(v)
    except ValueError: return float("nan")
print("\ngeometric means over %d pairs" % len(by))
print("%-14s %12s %9s %9s %8s %9s %s" % ("tool", "patch", "build_s", "build_MB", "apply_s", "apply_MB", "all ok"))
for t in tools:
    cols = [gm([num(by[p][t][i]) for p in by if t in by[p]]) for i in range(5)]
    ok = all(by[p][t][5] == "yes" for p in by if t in by[p])
    print("%-14s %12.0f %9.2f %9.0f %8.2f %9.0f %s" % (t, *cols, "yes" if ok else "NO"))
mine = [t for t in tools if t.startswith("wym-")]
if not any(t in by[p] for p in by for t in peers):
    sys.exit(0)  # only wym's own layouts were run: nothing to compare against
print("\npatch size against the smallest other tool; the last column: version 203 against 200")
print("%-60s" % "pair" + "".join("%14s" % t for t in mine) + "%10s" % "203/200")
ratios = {t: [] for t in mine}
news = []
for p in by:
    best = min(num(by[p][t][0]) for t in peers if t in by[p])
    row = "%-60s" % p[:60]
    for t in mine:
        r = num(by[p][t][0]) / best
        ratios[t].append(r)
        row += "%14.3f" % r
    if "wym-extended" in by[p] and "wym-ext200" in by[p]:
        news.append(num(by[p]["wym-extended"][0]) / num(by[p]["wym-ext200"][0]))
        row += "%10.3f" % news[-1]
    print(row)
print("%-60s" % "geometric mean" + "".join("%14.3f" % gm(ratios[t]) for t in mine) + ("%10.3f" % gm(news) if news else ""))
print("%-60s" % "largest" + "".join("%14.3f" % max(ratios[t]) for t in mine) + ("%10.3f" % max(news) if news else ""))
PY
