#!/usr/bin/env bash
# Patch size, time and peak memory of wym's encoder against bsdiff,
# xdelta3 -9 and zstd --patch-from, for one pair of files.
#
#   bench/compare.sh [OLD NEW]
#
# Without arguments it compares three pairs: the builder and the native
# updater at an earlier revision and now (real binaries of two releases of
# one program), and a synthetic 100 MB pair with scattered edits.
# wym is built in Release form into build/bench first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/bench
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target wym wymupd >/dev/null
WYM=$BUILD/wym

WORK=$(mktemp -d /tmp/wym-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# measure LABEL CMD...: prints "seconds kilobytes" of one run.
measure() {
  /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo "- -"; return; }
  cat "$WORK/time"
}

compare() {
  local old=$1 new=$2 name=$3
  local o=$WORK/out
  printf '\n%s: old %s bytes, new %s bytes\n' "$name" "$(stat -c %s "$old")" "$(stat -c %s "$new")"
  printf '%-22s %12s %9s %10s %9s %10s %s\n' tool patch build_s build_KB apply_s apply_KB ok
  row() {
    local tool=$1 patch=$2 b=$3 a=$4
    local ok=no
    cmp -s "$new" "$o.back" && ok=yes
    printf '%-22s %12s %9s %10s %9s %10s %s\n' "$tool" "$(stat -c %s "$patch")" ${b} ${a} "$ok"
    rm -f "$o.back"
  }
  row "wym diff --zlib" "$o.wyz" "$(measure "$WYM" diff "$old" "$new" -o "$o.wyz" --zlib)" \
      "$(measure "$WYM" apply-diff "$old" "$o.wyz" -o "$o.back")"
  row "wym diff (plain)" "$o.wyf" "$(measure "$WYM" diff "$old" "$new" -o "$o.wyf")" \
      "$(measure "$WYM" apply-diff "$old" "$o.wyf" -o "$o.back")"
  row "bsdiff" "$o.bsd" "$(measure bsdiff "$old" "$new" "$o.bsd")" "$(measure bspatch "$old" "$o.back" "$o.bsd")"
  row "xdelta3 -9" "$o.xd3" "$(measure xdelta3 -9 -f -e -s "$old" "$new" "$o.xd3")" \
      "$(measure xdelta3 -f -d -s "$old" "$o.xd3" "$o.back")"
  row "zstd --patch-from -19" "$o.zst" "$(measure zstd -19 --long=31 -f -q --patch-from="$old" "$new" -o "$o.zst")" \
      "$(measure zstd -d --long=31 -f -q --patch-from="$old" "$o.zst" -o "$o.back")"
}

if [ $# -eq 2 ]; then
  compare "$1" "$2" "$(basename "$2")"
  exit 0
fi

# Two real releases of one program: the builder and the native updater as
# they were when the builder first appeared (OLD_REV) and as they are now,
# both built in Release form. Needs the repository's history.
OLD_REV=${OLD_REV:-a03ec23}
if git -C "$ROOT" cat-file -e "$OLD_REV^{commit}" 2>/dev/null; then
  git -C "$ROOT" worktree add -q --detach "$WORK/src-old" "$OLD_REV"
  cmake -S "$WORK/src-old" -B "$WORK/build-old" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$WORK/build-old" --target wym wymupd >/dev/null
  git -C "$ROOT" worktree remove --force "$WORK/src-old"
  compare "$WORK/build-old/wym" "$BUILD/wym" "wym ($OLD_REV -> now)"
  compare "$WORK/build-old/wymupd" "$BUILD/wymupd" "wymupd ($OLD_REV -> now)"
fi

python3 - "$WORK/big.old" "$WORK/big.new" <<'PY'
import random, sys
r = random.Random(60)
size = 100 << 20
old = bytearray(r.randbytes(size))
new = bytearray()
at = 0
while at < size:
    keep = min(size - at, 100000 + r.randrange(900000))
    new += old[at:at + keep]
    new += r.randbytes(r.randrange(5000))
    at += keep + r.randrange(3000)
open(sys.argv[1], 'wb').write(old)
open(sys.argv[2], 'wb').write(new)
PY
compare "$WORK/big.old" "$WORK/big.new" "synthetic 100 MB pair"
