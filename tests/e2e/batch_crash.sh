#!/usr/bin/env bash
# A batch of two steps killed at random moments finishes on the next run.
#
# Natively: three releases in one description, planned as a chain (1.0 ->
# 1.1 -> 1.2: the second release adds a large file that the third changes
# a little, so going straight from 1.0 costs more). An installation of 1.0
# takes both steps; the console updater is killed with SIGKILL at spread
# moments of that run, then run again, which must leave exactly 1.2 with no
# backup and no journal. A kill in the second step comes back to 1.1 (the
# first step stands), and the rerun takes only the second step.
set -euo pipefail
export LC_ALL=${LC_ALL:-C.UTF-8}
. "$(dirname "$0")/lib.sh"

KILLS=${WYM_BATCH_KILLS:-16}
MB=${WYM_BATCH_CRASH_MB:-12}
WYM=$E2E_NATIVE_BUILD/wym
STUB=$E2E_NATIVE_BUILD/wymupd-x
WORK=$(mktemp -d /tmp/wym-batch-crash-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

r=$WORK/rel
mkdir -p "$r/1.0/small" "$r/1.1/small" "$r/1.2/small" "$r/1.2/more"
for i in $(seq 1 120); do
  head -c $((300 + i * 11)) /dev/urandom > "$r/1.0/small/f$i.dat"
  { cat "$r/1.0/small/f$i.dat"; echo "1.1 of $i"; } > "$r/1.1/small/f$i.dat"
  { cat "$r/1.1/small/f$i.dat"; echo "1.2 of $i"; } > "$r/1.2/small/f$i.dat"
done
for i in $(seq 1 30); do printf 'gone in 1.1: %d\r\n' "$i" > "$r/1.0/small/g$i.txt"; done
head -c $((MB << 20)) /dev/urandom > "$r/1.1/large.bin"
{ head -c $((MB << 19)) "$r/1.1/large.bin"; echo "changed in 1.2"; tail -c $((MB << 19)) "$r/1.1/large.bin"; } \
  > "$r/1.2/large.bin"
head -c $((MB << 20)) /dev/urandom > "$r/1.2/more/second.bin"
for i in $(seq 1 40); do printf 'new in 1.2: %d\r\n' "$i" > "$r/1.2/more/n$i.txt"; done

cat > "$WORK/batch.toml" <<EOF
title = "Crash"
new_version = "1.2"
new = "rel/1.2"
max_steps = 2
[[from]]
version = "1.0"
folder = "rel/1.0"
[[from]]
version = "1.1"
folder = "rel/1.1"
[[rule]]
kind = "special"
folder = "windows"
path = "app"
EOF
"$WYM" build "$WORK/batch.toml" --stub "$STUB" -o "$WORK/update" > "$WORK/build.txt"
cat "$WORK/build.txt"
check "the plan takes 1.0 through 1.1" grep -q '1.0 -> 1.1 -> 1.2' "$WORK/build.txt"
chmod +x "$WORK/update"
export WYM_WINDOWS_DIR=$WORK/win
mkdir -p "$WYM_WINDOWS_DIR"
app=$WYM_WINDOWS_DIR/app

# tree_listing <dir>: every file and folder with its content's digest.
tree_listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %P\n' \) -o \( -type f -printf 'f %P\n' \) | sort |
    while read -r kind name; do
      if [ "$kind" = f ]; then echo "f $name $(md5sum < "$name" | cut -c1-32)"; else echo "d $name"; fi
    done)
}
# The new version's files; the folders an update made for its files stay
# even when a rollback emptied them, so only files are compared.
files_of() { tree_listing "$1" | grep '^f '; }
is_newest() { [ "$(files_of "$app")" = "$(files_of "$r/1.2")" ]; }
ms_now() { date +%s%3N; }
run_update() { (cd "$WORK" && exec ./update -F >"$WORK/run.txt" 2>&1 </dev/null); }

# The length of a run: the shortest of three, after one that warms the caches.
full=0
for i in 0 1 2 3; do
  rm -rf "$app" && cp -a "$r/1.0" "$app"
  t0=$(ms_now)
  run_update
  t1=$(ms_now)
  if [ "$i" -gt 0 ] && { [ "$full" -eq 0 ] || [ $((t1 - t0)) -lt "$full" ]; }; then full=$((t1 - t0)); fi
done
check "an undisturbed run takes 1.0 to 1.2" is_newest
check "an undisturbed run applies both steps" [ "$(grep -c ': applied' "$WORK/run.txt")" -eq 2 ]
echo "an undisturbed two-step run takes $full ms"

broken=0 killed=0 second=0 tries=0 resumed=0
# Random moments of the run; a kill that comes after the run has ended is
# tried again, until KILLS of them landed inside a run and at least three
# inside its second step (those then come from the later half of the run).
while { [ "$killed" -lt "$KILLS" ] || [ "$second" -lt 3 ]; } && [ "$tries" -lt $((KILLS * 3)) ]; do
  tries=$((tries + 1))
  rm -rf "$app" && cp -a "$r/1.0" "$app"
  if [ "$killed" -lt "$KILLS" ]; then
    delay=$(( RANDOM % (full * 4 / 5 + 1) ))
  else
    delay=$(( full / 2 + RANDOM % (full / 2 + 1) ))
  fi
  (cd "$WORK" && exec ./update -F >/dev/null 2>&1 </dev/null) &
  pid=$!
  sleep "$(awk -v ms="$delay" 'BEGIN { printf "%.3f", ms / 1000 }')"
  if kill -KILL "$pid" 2>/dev/null; then killed=$((killed + 1)); fi
  wait "$pid" 2>/dev/null || true
  # The second step's backups carry its old version's name.
  in_second=0
  if [ -n "$(find "$app" -name '*.1.1.old' | head -1)" ]; then in_second=1; second=$((second + 1)); fi
  run_update || true
  # From the first step's version, the rerun takes the second step alone
  # (or finds 1.2 when the dead run had already succeeded).
  if [ "$in_second" -eq 1 ] && grep -qE '1\.0 -> 1\.1: skipped|already the new version' "$WORK/run.txt"; then
    resumed=$((resumed + 1))
  fi
  left=$(cd "$app" && find . -name '*.old' -o -name '~wym*' | head -3 | tr '\n' ' ')
  if ! is_newest || [ -n "$left" ]; then
    broken=$((broken + 1))
    echo "try $tries, killed at $delay ms, left: $(diff <(files_of "$app") <(files_of "$r/1.2") | head -3 | tr '\n' ' ') $left"
    tail -3 "$WORK/run.txt"
  fi
done
echo "$killed of $tries runs killed mid-way, $second of them in the second step"
check "every rerun after a kill ends at 1.2 with nothing left behind ($broken broken)" [ "$broken" -eq 0 ]
check "at least 12 kills landed inside the runs ($killed)" [ "$killed" -ge 12 ]
check "kills landed in the second step too ($second)" [ "$second" -ge 2 ]
check "after each of those the rerun went on from the first step's version ($resumed)" [ "$resumed" -eq "$second" ]
e2e_finish
