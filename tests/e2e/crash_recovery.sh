#!/usr/bin/env bash
# An update killed at random moments repairs itself on the next run.
#
# Natively: a package that updates 200 small files and a large one, adds 50
# and deletes 20 is applied by the console updater and killed with SIGKILL
# at spread-out moments of its run; the same update is then run again and
# must leave exactly the new version (names and bytes), with no backup and
# no journal left; every rerun that found a journal ends with exit 0 (after a
# kill that came once the success was written down, it says that the
# installation is already the new version). Every other kill moves the
# installation before the rerun, as a new drive letter or mount point would:
# it is recovered where it is found. Under Wine the same is done, fewer
# times, to the Windows updater, killed through its Unix process.
set -euo pipefail
export LC_ALL=${LC_ALL:-C.UTF-8}
. "$(dirname "$0")/lib.sh"

NATIVE_STUB=$E2E_NATIVE_BUILD/wymupd
KILLS=${WYM_CRASH_KILLS:-24}
BIG_MB=${WYM_CRASH_BIG_MB:-60}

# make_crash_trees <dir>: <dir>/old and <dir>/new.
make_crash_trees() {
  local d=$1 i
  # The update deletes the files of gone/, not the folder itself.
  mkdir -p "$d/old/small" "$d/old/gone" "$d/new/small" "$d/new/gone" "$d/new/added/deeper"
  for i in $(seq 1 200); do
    head -c $((200 + i * 7)) /dev/urandom > "$d/old/small/f$i.dat"
    { cat "$d/old/small/f$i.dat"; echo "version 1.1 of file $i"; } > "$d/new/small/f$i.dat"
  done
  head -c $((BIG_MB << 20)) /dev/urandom > "$d/old/big.bin"
  { head -c $((BIG_MB << 19)) "$d/old/big.bin"; echo "changed in the middle"; tail -c $((BIG_MB << 19)) "$d/old/big.bin"; } \
    > "$d/new/big.bin"
  for i in $(seq 1 20); do printf 'obsolete %d\r\n' "$i" > "$d/old/gone/g$i.txt"; done
  for i in $(seq 1 50); do printf 'added %d\r\n' "$i" > "$d/new/added/deeper/a$i.txt"; done
}

# tree_listing <dir>: every file and folder below dir with its content's digest.
tree_listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %P\n' \) -o \( -type f -printf 'f %P\n' \) | sort |
    while read -r kind name; do
      if [ "$kind" = f ]; then echo "f $name $(md5sum < "$name" | cut -c1-32)"; else echo "d $name"; fi
    done)
}

# is_new_version <installed> <new>: same names, folders and bytes, nothing else.
is_new_version() { [ "$(tree_listing "$1")" = "$(tree_listing "$2")" ]; }

# ms_now: milliseconds of the wall clock.
ms_now() { date +%s%3N; }

native_part() {
  local work=$E2E_WORK/native
  mkdir -p "$work/win"
  make_crash_trees "$work"
  local maker
  maker=$(e2e_maker)
  "$maker" --stub "$NATIVE_STUB" --old "$work/old" --new "$work/new" --out "$work/update" \
    --special-folder 0 app >/dev/null
  chmod +x "$work/update"
  export WYM_WINDOWS_DIR=$work/win
  local app=$work/win/app

  # Undisturbed runs give the length of a run (the shortest of three).
  local t0 t1 full=0 i
  for i in 1 2 3; do
    rm -rf "$app" && cp -a "$work/old" "$app"
    t0=$(ms_now)
    (cd "$work" && ./update -F >/dev/null 2>&1 </dev/null)
    t1=$(ms_now)
    if [ "$full" -eq 0 ] || [ $((t1 - t0)) -lt "$full" ]; then full=$((t1 - t0)); fi
  done
  check "native: an undisturbed run makes the new version" is_new_version "$app" "$work/new"
  echo "native: an undisturbed run takes $full ms"

  local k broken=0 failed=0 already=0 killed=0 delay pid status out
  for k in $(seq 1 "$KILLS"); do
    rm -rf "$app" && cp -a "$work/old" "$app"
    # Spread over the run: from its start (reading and verifying) to its end.
    delay=$(( (full * k) / (KILLS + 1) ))
    (cd "$work" && exec ./update -F >/dev/null 2>&1 </dev/null) &
    pid=$!
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    [ "$delay" -ge 1000 ] && sleep $((delay / 1000))
    local hit=0
    if kill -KILL "$pid" 2>/dev/null; then hit=1; killed=$((killed + 1)); fi
    wait "$pid" 2>/dev/null || true
    # The kill interrupted the run when it left the journal behind.
    local interrupted=0
    [ -e "$app/~wym-update.journal" ] && interrupted=1
    local moved=$((k % 2))
    if [ "$moved" -eq 1 ]; then
      rm -rf "$work/moved" && mv "$work/win" "$work/moved"
      export WYM_WINDOWS_DIR=$work/moved
    fi
    status=0
    out=$(cd "$work" && ./update -F 2>&1 </dev/null) || status=$?
    if [ "$moved" -eq 1 ]; then
      mv "$work/moved" "$work/win"
      export WYM_WINDOWS_DIR=$work/win
    fi
    case "$out" in *"already the new version"*|*"すでに新しいバージョン"*) already=$((already + 1)) ;; esac
    # A run that ended before the kill leaves 1.1, which a rerun refuses as
    # not being 1.0: only the reruns after an interrupted run must succeed.
    # A kill after the success was written down also leaves the journal; its
    # rerun settles the folder, says it is already new and succeeds too.
    if [ "$interrupted" -eq 1 ] && [ "$status" -ne 0 ]; then
      failed=$((failed + 1))
      echo "native: kill $k at $delay ms (moved: $moved): the rerun exited $status: $(printf '%s' "$out" | tail -2 | tr '\n' ' ')"
    fi
    if ! is_new_version "$app" "$work/new"; then
      broken=$((broken + 1))
      echo "native: kill $k at $delay ms left: $(diff <(tree_listing "$app") <(tree_listing "$work/new") | head -5 | tr '\n' ' ')"
    fi
  done
  echo "native: $killed of $KILLS runs killed mid-way"
  check "native: every rerun after a kill ends with the new version ($broken broken)" [ "$broken" -eq 0 ]
  check "native: every rerun after an interrupted run exits 0 ($failed did not)" [ "$failed" -eq 0 ]
  echo "native: $already reruns found the installation already the new version"
  check "native: the kills landed inside the runs" [ "$killed" -ge $((KILLS / 2)) ]

  # A kill after the success was written down, every time: an attended run
  # waits at the delete-backups question, and is killed there.
  rm -rf "$app" && cp -a "$work/old" "$app"
  local fifo=$work/answers answered=0
  rm -f "$fifo" && mkfifo "$fifo"
  (cd "$work" && exec ./update <"$fifo" >"$work/attended.out" 2>&1) &
  pid=$!
  exec 9>"$fifo"
  for i in $(seq 1 600); do
    grep -q '\[Y/n\]' "$work/attended.out" && break
    if [ "$answered" -eq 0 ] && grep -q '\[y/N\]' "$work/attended.out"; then echo y >&9; answered=1; fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec 9>&-
  check "native: the attended run reached the delete-backups question" grep -q '\[Y/n\]' "$work/attended.out"
  status=0
  out=$(cd "$work" && ./update -F 2>&1 </dev/null) || status=$?
  check "native: a kill after success, then the rerun: exit 0, the update took place (it exited $status)" [ "$status" -eq 0 ]
  check "native: ... which says the installation is already the new version" \
    grep -q -e 'already the new version' -e 'すでに新しいバージョン' <<<"$out"
  check "native: ... and leaves the new version, no backups, no journal" is_new_version "$app" "$work/new"
}

wine_part() {
  local work=$E2E_WORK/wine kills=${WYM_CRASH_WINE_KILLS:-5}
  mkdir -p "$work"
  BIG_MB=8 make_crash_trees "$work"
  local exe=CrashUpdate-$$.exe
  make_update "$work/$exe" "$work/old" "$work/new" --reg-hkcu 'Software\WymCrash' Folder
  local app=$work/app
  wine reg add 'HKCU\Software\WymCrash' /v Folder /t REG_SZ /d "Z:${app//\//\\}" /f >/dev/null 2>&1

  rm -rf "$app" && cp -a "$work/old" "$app"
  local t0 t1 full
  t0=$(ms_now)
  (cd "$work" && timeout 120 wine "$exe" -F >/dev/null 2>&1) || true
  t1=$(ms_now)
  full=$((t1 - t0))
  check "wine: an undisturbed run makes the new version" is_new_version "$app" "$work/new"
  echo "wine: an undisturbed run takes $full ms"

  local k broken=0 failed=0 interrupts=0 delay
  for k in $(seq 1 "$kills"); do
    rm -rf "$app" && cp -a "$work/old" "$app"
    delay=$(( full / 2 + (full * k) / (2 * (kills + 1)) ))
    (cd "$work" && exec wine "$exe" -F >/dev/null 2>&1) &
    local launcher=$!
    sleep "$(awk -v ms="$delay" 'BEGIN { printf "%.3f", ms / 1000 }')"
    # The launcher has become the Windows updater's own Unix process.
    kill -KILL "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
    timeout 60 wineserver -w || true
    local interrupted=0
    [ -e "$app/~wym-update.journal" ] && interrupted=1 && interrupts=$((interrupts + 1))
    # A rerun that finds 1.1 already in place (the run had ended before the
    # kill) fails, and an unattended failure keeps its window open: it is
    # bounded, then ended.
    local status=0
    (cd "$work" && timeout 90 wine "$exe" -F >/dev/null 2>&1) || status=$?
    wineserver -k >/dev/null 2>&1 || true
    if [ "$interrupted" -eq 1 ] && [ "$status" -ne 0 ]; then
      failed=$((failed + 1))
      echo "wine: kill $k at $delay ms: the rerun of an interrupted run exited $status"
    fi
    if ! is_new_version "$app" "$work/new"; then
      broken=$((broken + 1))
      echo "wine: kill $k at $delay ms: the rerun ended with $status and left:" \
        "$(diff <(tree_listing "$app") <(tree_listing "$work/new") | grep -c '^[<>]') differences;" \
        "$(cd "$app" && find . -name '*.old' -o -name '~wym*' | head -3 | tr '\n' ' ')"
    fi
  done
  echo "wine: $interrupts of $kills kills interrupted the run"
  check "wine: every rerun after a kill ends with the new version ($broken broken)" [ "$broken" -eq 0 ]
  check "wine: every rerun after an interrupted run exits 0 ($failed did not)" [ "$failed" -eq 0 ]
}

e2e_start
case "${WYM_CRASH_PARTS:-native wine}" in *native*) native_part ;; esac
case "${WYM_CRASH_PARTS:-native wine}" in *wine*) wine_part ;; esac
e2e_finish
