#!/usr/bin/env bash
# Speed of applying an update: the updater, natively and under Wine, against
# copying the files it writes (cp -r natively, wine cmd /c copy under Wine)
# and, natively, against `wym apply-diff` of the same difference data plus
# md5sum of what the updater digests (the package, the old files, the new
# files). Scenarios: adding one file of 10, 50 and 100 MB, updating one file
# of that size (an edit every few hundred bytes), updating one file of the
# first size whose copies jump all over the old file (its pieces of 64 B to
# 4 KiB shuffled), a many-file update, and the pairs of files given.
#
#   bench/apply.sh [RUNS]              the median of RUNS runs (default 3)
#
#   WYM_BENCH_SIZES="10 50 100"        megabytes of the add and update scenarios
#   WYM_BENCH_PAIRS="OLD NEW ..."      real pairs of files, each an update scenario
#   WYM_BENCH_LAYOUT=extended          the extended layout and updater (default standard)
#   WYM_BENCH_WINE=0                   natively only
#   WYM_BENCH_BEFORE=REV               the updater of revision REV beside this one
#
# Builds wym and the native updater in Release form into build/bench and the
# Windows updater with the win64 preset. Prints two tables: the times, in
# seconds, and what reading the old files cost: read calls and bytes on the
# backups (*.old, counted with strace: pread64 natively, and under Wine the
# calls Wine makes for the Windows updater's ReadFile), beside the old files'
# size; the digest pass over the old files before they are moved is not in it.
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${1:-3}
SIZES=${WYM_BENCH_SIZES:-10 50 100}
WITH_WINE=${WYM_BENCH_WINE:-1}
LAYOUT=${WYM_BENCH_LAYOUT:-standard}
PAIRS=(${WYM_BENCH_PAIRS:-})
UPD=wymupd
[ "$LAYOUT" = extended ] && UPD=wymupd-x
BUILD=$ROOT/build/bench

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target wym $UPD >/dev/null
WYM=$BUILD/wym
STUB_NATIVE=$BUILD/$UPD
STUB_WIN=
if [ "$WITH_WINE" = 1 ]; then
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 --target $UPD >/dev/null
  STUB_WIN=$ROOT/build/win64/$UPD.exe
fi

WORK=$(mktemp -d /tmp/wym-apply-bench-XXXXXX)
XVFB_PID=
cleanup() {
  if [ "$WITH_WINE" = 1 ] && [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  if [ -d "$WORK/src-before" ]; then git -C "$ROOT" worktree remove --force "$WORK/src-before" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The updater of an earlier revision, both forms, for the "before" columns.
BEFORE=${WYM_BENCH_BEFORE:-}
BEFORE_NATIVE= BEFORE_WIN= BEFORE_WYM=
if [ -n "$BEFORE" ]; then
  git -C "$ROOT" worktree add -q --detach "$WORK/src-before" "$BEFORE"
  cmake -S "$WORK/src-before" -B "$WORK/build-before" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYM_BUILD_TESTS=OFF >/dev/null
  # Its own builder packs for it: a builder checks that a stub is of its own version.
  cmake --build "$WORK/build-before" --target wym $UPD >/dev/null
  BEFORE_WYM=$WORK/build-before/wym
  BEFORE_NATIVE=$WORK/build-before/$UPD
  if [ "$WITH_WINE" = 1 ]; then
    (cd "$WORK/src-before" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --target $UPD >/dev/null)
    BEFORE_WIN=$WORK/src-before/build/win64/$UPD.exe
  fi
fi

if [ "$WITH_WINE" = 1 ]; then
  export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$WORK/display")"
  wineboot -i >/dev/null 2>&1 || true
  # Xvfb has no window manager: Wine would wait 2 s at every window that
  # closes for one to withdraw it. Unmanaged windows, as under a desktop's
  # manager, close at once.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -w
  wineserver -p || true  # the server stays between the runs, as it does on a desktop
fi

# ---- the data ----
# gen SCENARIO DIR: DIR/old and DIR/new (flat folders).
gen() {
  python3 - "$@" "${PAIRS[@]}" <<'PY'
import os, random, sys
scenario, d = sys.argv[1], sys.argv[2]
r = random.Random(11)
old, new = os.path.join(d, "old"), os.path.join(d, "new")
os.makedirs(old); os.makedirs(new)
def put(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f: f.write(data)
def edited(data):
    # An edit every few hundred bytes: a few bytes replaced, now and then
    # some inserted or left out, as between two builds of a program.
    out, at = bytearray(), 0
    while at < len(data):
        keep = r.randrange(32, 1024)
        out += data[at:at + keep]; at += keep
        k = r.randrange(10)
        if k < 7: out += r.randbytes(r.randrange(1, 9)); at += r.randrange(1, 9)
        elif k < 9: out += r.randbytes(r.randrange(1, 64))
        else: at += r.randrange(1, 64)
    return bytes(out)
kind, _, size = scenario.partition("-")
if kind == "add":
    put(old, "keep.txt", b"kept"); put(new, "keep.txt", b"kept")
    put(new, "big.bin", r.randbytes(int(size) << 20))
elif kind == "update":
    data = r.randbytes(int(size) << 20)
    put(old, "big.bin", data); put(new, "big.bin", edited(data))
elif kind == "jumps":
    # The old file's pieces of 64 B to 4 KiB in a shuffled order, edited.
    data = r.randbytes(int(size) << 20)
    pieces, at = [], 0
    while at < len(data):
        n = r.randrange(64, 4097); pieces.append(data[at:at + n]); at += n
    r.shuffle(pieces)
    put(old, "big.bin", data); put(new, "big.bin", edited(b"".join(pieces)))
elif kind == "pair":
    i = int(size)
    put(old, os.path.basename(sys.argv[3 + 2 * i]), open(sys.argv[3 + 2 * i], "rb").read())
    put(new, os.path.basename(sys.argv[3 + 2 * i]), open(sys.argv[4 + 2 * i], "rb").read())
else:  # many: 300 files of 10..200 KB: 250 updated, 50 deleted, 25 added
    for i in range(300):
        data = r.randbytes(r.randrange(10, 200) << 10)
        put(old, "f%03d.bin" % i, data)
        if i < 250: put(new, "f%03d.bin" % i, edited(data))
    for i in range(25): put(new, "n%03d.bin" % i, r.randbytes(r.randrange(10, 200) << 10))
PY
}

# description DIR: the package's description, found through a path relative
# to the updater's own folder.
description() {
  cat >"$1/p.toml" <<'EOF'
title = "Bench"
old_version = "1.0"
new_version = "1.1"
old = "old"
new = "new"
delete_backups = true
[[rule]]
kind = "special"
folder = "none"
path = "target"
EOF
}

# median of the numbers on stdin
median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else printf "%.2f\n", a[int((NR + 1) / 2)]}'; }
now() { date +%s.%N; }

# timed SETUP CMD...: runs SETUP, then times CMD, RUNS times; the median.
timed() {
  local setup=$1; shift
  for _ in $(seq 1 "$RUNS"); do
    eval "$setup"
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; return 1; }
    t1=$(now)
    echo "$t1 - $t0" | bc
  done | median
}

winpath() { echo "Z:$(echo "$1" | sed 's|/|\\|g')"; }

# oldreads SETUP CMD...: runs SETUP, then CMD once under strace; "calls bytes
# views" of the reads of files whose name ends in .old (the backups), and the
# mappings of them (mmap of the file: the updater copies out of a view, whose
# pages the system reads in as they are touched, without a read call).
oldreads() {
  local setup=$1; shift
  eval "$setup"
  strace -f -qq -y -e trace=read,pread64,preadv,readv,mmap -o "$WORK/strace" "$@" >/dev/null 2>&1 ||
    { echo "bench: failed under strace: $*" >&2; echo "- - -"; return; }
  # A call that another thread interrupts is split in two lines: "PID
  # pread64(FD</path>, <unfinished ...>" and "PID <... pread64 resumed> ... = N".
  awk '$2 ~ /^mmap\(/ && $0 ~ /<[^>]*\.old>/ && $NF !~ /^-1/ { views++; next }
       $2 ~ /^p?readv?(64)?\(/ {
         if ($0 !~ /<[^>]*\.old>/) next
         if ($0 ~ /<unfinished \.\.\.>$/) { open[$1] = 1; next }
         if ($NF ~ /^[0-9]+$/) { calls++; bytes += $NF }
         next
       }
       $2 == "<..." && $3 ~ /^p?readv?(64)?$/ && ($1 in open) {
         delete open[$1]
         if ($NF ~ /^[0-9]+$/) { calls++; bytes += $NF }
       }
       END {printf "%d %d %d\n", calls, bytes, views}' "$WORK/strace"
}
# reads_cell "calls bytes views" OLD_BYTES: calls/ratio of the old files' size, +Nv for N views
reads_cell() {
  echo "$1 $2" | awk '$1 == "-" {print "-"; next}
    {printf "%d/%.2fx%s", $1, $2 / ($4 ? $4 : 1), ($3 > 0 ? "+" $3 "v" : "")}'
}
READS=$WORK/reads
: >"$READS"

printf '%-12s %9s %9s %9s %9s %9s | %9s %9s %9s %9s %9s\n' scenario updater before cp-r apply+md5 ratio \
  wine wine-bef cmd-copy wine-only ratio
FIRST_SIZE=${SIZES%% *}
for scenario in $(for s in $SIZES; do echo add-$s; done) $(for s in $SIZES; do echo update-$s; done) \
    jumps-$FIRST_SIZE many $(for i in $(seq 0 $(( ${#PAIRS[@]} / 2 - 1 ))); do echo pair-$i; done); do
  D=$WORK/$scenario
  mkdir -p "$D"
  gen "$scenario" "$D"
  description "$D"
  "$WYM" build -q --layout "$LAYOUT" "$D/p.toml" --stub "$STUB_NATIVE" -o "$D/Update"
  [ -n "$STUB_WIN" ] && "$WYM" build -q --layout "$LAYOUT" "$D/p.toml" --stub "$STUB_WIN" -o "$D/Update.exe"
  [ -n "$BEFORE_NATIVE" ] && "$BEFORE_WYM" build -q --layout "$LAYOUT" "$D/p.toml" --stub "$BEFORE_NATIVE" -o "$D/Before"
  [ -n "$BEFORE_WIN" ] && "$BEFORE_WYM" build -q --layout "$LAYOUT" "$D/p.toml" --stub "$BEFORE_WIN" -o "$D/Before.exe"
  chmod +x "$D/Update" "$D/Before" 2>/dev/null || true
  reset="rm -rf '$D/target' '$D/copy'; cp -r '$D/old' '$D/target'; mkdir '$D/copy'; sync"

  native=$(cd "$D" && timed "$reset" ./Update -F)
  diff -r "$D/new" "$D/target" >/dev/null || echo "bench: $scenario: the native updater's result differs" >&2
  before=-
  [ -n "$BEFORE_NATIVE" ] && before=$(cd "$D" && timed "$reset" ./Before -F)
  copy=$(timed "$reset" cp -r "$D/new/." "$D/copy/")

  # The same difference data through wym apply-diff, file by file, and the
  # digests the updater takes: the package, the old files it verifies, the
  # new files it writes.
  cat >"$D/apply.sh" <<EOF
set -e
cd '$D'
for f in \$(ls old); do
  [ -f "new/\$f" ] || continue
  if [ -f "d/\$f" ]; then '$WYM' apply-diff "old/\$f" "d/\$f" -o "copy/\$f"; else cp "new/\$f" "copy/\$f"; fi
done
for f in \$(ls new); do [ -f "old/\$f" ] || cp "new/\$f" "copy/\$f"; done
md5sum Update old/* new/* >/dev/null
EOF
  mkdir -p "$D/d"
  for f in $(ls "$D/old"); do
    [ -f "$D/new/$f" ] && ! cmp -s "$D/old/$f" "$D/new/$f" && "$WYM" diff -q --zlib --layout "$LAYOUT" "$D/old/$f" "$D/new/$f" -o "$D/d/$f"
  done
  applied=$(timed "$reset" bash "$D/apply.sh")
  ratio=$(echo "$native $applied" | awk '{printf "%.2f", $1 / $2}')

  wine_t=- wine_before=- wine_copy=- wine_start=- wine_ratio=-
  if [ -n "$STUB_WIN" ]; then
    wine_t=$(cd "$D" && timed "$reset" wine Update.exe -F)
    diff -r "$D/new" "$D/target" >/dev/null || echo "bench: $scenario: the Windows updater's result differs" >&2
    [ -n "$BEFORE_WIN" ] && wine_before=$(cd "$D" && timed "$reset" wine Before.exe -F)
    wine_copy=$(timed "$reset" wine cmd /c copy /y "$(winpath "$D/new")\\*" "$(winpath "$D/copy")\\")
    wine_start=$(timed : wine cmd /c exit)
    wine_ratio=$(echo "$wine_t $wine_copy" | awk '{printf "%.2f", $1 / $2}')
  fi
  printf '%-12s %9s %9s %9s %9s %9s | %9s %9s %9s %9s %9s\n' "$scenario" "$native" "$before" "$copy" "$applied" \
    "$ratio" "$wine_t" "$wine_before" "$wine_copy" "$wine_start" "$wine_ratio"

  # What reading the backups costs, once each.
  old_bytes=$(cat "$D"/old/* | wc -c)
  r_native=$(cd "$D" && oldreads "$reset" ./Update -F) r_before="- - -" r_wine="- - -" r_wine_before="- - -"
  [ -n "$BEFORE_NATIVE" ] && r_before=$(cd "$D" && oldreads "$reset" ./Before -F)
  [ -n "$STUB_WIN" ] && r_wine=$(cd "$D" && oldreads "$reset" wine Update.exe -F)
  [ -n "$BEFORE_WIN" ] && r_wine_before=$(cd "$D" && oldreads "$reset" wine Before.exe -F)
  printf '%-12s %12s %16s %16s %16s %16s\n' "$scenario" "$old_bytes" "$(reads_cell "$r_native" "$old_bytes")" \
    "$(reads_cell "$r_before" "$old_bytes")" "$(reads_cell "$r_wine" "$old_bytes")" \
    "$(reads_cell "$r_wine_before" "$old_bytes")" >>"$READS"
  rm -rf "$D"
done
echo
echo "updater, before: the native updater (-F) of this tree and of WYM_BENCH_BEFORE; cp-r: the new files copied;"
echo "apply+md5: wym apply-diff of each updated file, cp of each added one, md5sum of the package, the old and"
echo "the new files; ratio: updater / apply+md5. wine, wine-bef: the Windows updater under Wine; cmd-copy:"
echo "wine cmd /c copy of the new files; wine-only: wine cmd /c exit alone; ratio: wine / cmd-copy."
echo
printf '%-12s %12s %16s %16s %16s %16s\n' scenario old-bytes updater before wine wine-bef
cat "$READS"
echo
echo "Reads of the backups (*.old) while applying: calls/bytes as a multiple of the old files' size (layout"
echo "$LAYOUT); updater, before: the native updater of this tree and of WYM_BENCH_BEFORE; wine, wine-bef: the"
echo "Windows updaters under Wine. The digest pass over the old files before they become backups is not counted."
echo "+Nv: N mappings of a backup; its bytes then come out of the view, paged in by the system as the copies"
echo "touch them (page faults, no read calls), so calls/bytes count only what was still read with calls."
