#!/usr/bin/env bash
# Silent runs (/S /LOG=...) of the Windows updater: each ends by itself with
# the exit code of what happened, no window ever appears, the log file holds
# the lines and the result, and nothing is changed where the run failed.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
SMALL=$W/small
cleanup() {
  [ -n "${WATCH_PID:-}" ] && kill "$WATCH_PID" 2>/dev/null
  [ -n "${HOLD_PID:-}" ] && kill "$HOLD_PID" 2>/dev/null
  mountpoint -q "$SMALL" 2>/dev/null && umount "$SMALL"
  e2e_stop
}
trap cleanup EXIT

# A 1.0 and a 1.1 without deletes, so that the 1.1 itself is "already up to date".
mkdir -p "$W/t/old/data" "$W/t/new/data"
head -c 40000 /dev/urandom > "$W/t/old/app.exe"
{ cat "$W/t/old/app.exe"; echo "build 1.1"; } > "$W/t/new/app.exe"
printf 'settings 1.0\r\n' > "$W/t/old/data/settings.txt"
printf 'settings 1.1\r\n' > "$W/t/new/data/settings.txt"
printf 'new in 1.1\r\n' > "$W/t/new/data/whatsnew.txt"

HOLD=$W/hold_file.exe
x86_64-w64-mingw32-gcc -municode -O1 -o "$HOLD" "$E2E_ROOT/tests/e2e/hold_file.c" || fail "hold_file.exe built"
reg_set 'HKCU\Software\WymSilent' InstallDir "$(winpath "$W/app")"
mkdir -p "$SMALL"
mount -t tmpfs -o size=4m tmpfs "$SMALL" || fail "a 4 MB tmpfs mounted"
reg_set 'HKCU\Software\WymSmall' InstallDir "$(winpath "$SMALL/app")"
REG=(--reg-hkcu 'Software\WymSilent' InstallDir)
make_update "$W/Update.exe" "$W/t/old" "$W/t/new" "${REG[@]}" || fail "package built"
make_update "$W/Ask.exe" "$W/t/old" "$W/t/new" --ask --doc1 "first document" || fail "ask package built"
make_update "$W/Password.exe" "$W/t/old" "$W/t/new" "${REG[@]}" --password secret || fail "password package built"
make_update "$W/Running.exe" "$W/t/old" "$W/t/new" "${REG[@]}" --process hold_file.exe || fail "running package built"
make_update "$W/Missing.exe" "$W/t/old" "$W/t/new" --reg-hkcu 'Software\WymNowhere' InstallDir || fail "missing package built"
make_update "$W/Big.exe" "$W/t/old" "$W/t/new" --reg-hkcu 'Software\WymSmall' InstallDir --big big.bin 8 ||
  fail "big package built"
cp "$W/Update.exe" "$W/Damaged.exe"
printf '\xff' | dd of="$W/Damaged.exe" bs=1 seek=$((0x2A000 + 300)) conv=notrunc status=none

# Every visible window, all along: there must be none.
( while :; do xdotool search --onlyvisible --name . 2>/dev/null; sleep 0.1; done ) > "$W/windows.txt" &
WATCH_PID=$!

# silent_case <name> <exit code> <result text> <installed tree after> <exe> [arguments...]
# The installation is a fresh 1.0 in $W/app (in $SMALL/app for Big) unless
# SETUP names a function that prepares it.
silent_case() {
  local name=$1 want=$2 result=$3 after=$4 exe=$5; shift 5
  local app=$W/app
  [ "$name" = disk ] && app=$SMALL/app
  rm -rf "$app"; cp -r "$W/t/old" "$app"
  [ -n "${SETUP:-}" ] && "$SETUP" "$app"
  rm -rf "$W/before"; cp -r "$app" "$W/before"
  local log=$W/$name.log start end code
  start=$(date +%s%N)
  timeout 60 wine "$exe" /S "/LOG=$(winpath "$log")" "$@" >/dev/null 2>&1
  code=$?
  end=$(date +%s%N)
  check "$name: exit code $want (got $code)" [ "$code" = "$want" ]
  check "$name: ended by itself within 10 s ($(( (end - start) / 1000000 )) ms)" [ $(( end - start )) -lt 10000000000 ]
  check "$name: the log ends with the result" eval \
    "tail -n 1 '$log' | tr -d '\r' | grep -qE '^[0-9-]{10} [0-9:]{8} result: $result, exit code $want\$'"
  case $after in
    unchanged) check "$name: nothing changed" same_tree "$app" "$W/before" ;;
    new) check "$name: the installation is 1.1" eval "diff -r -x '~wym*' -x big.bin '$app' '$W/t/new' >/dev/null" ;;
  esac
}
logged() { check "$1: the log says \"$2\"" grep -qE -- "$2" "$W/$1.log"; }

silent_case success 0 updated new "$W/Update.exe"
logged success "差分ファイルの適用が終了しました"
logged success "^[0-9-]{10} [0-9:]{8} 差分を適用するフォルダ \\["
check "success: the backups went, as the package's box says" [ "$(backups_in "$W/app")" -eq 0 ]
SETUP=install_new; install_new() { rm -rf "$1"; cp -r "$W/t/new" "$1"; }
silent_case current 1 "already up to date" new "$W/Update.exe"
SETUP=change_one; change_one() { echo "changed by the user" >> "$1/app.exe"; }
silent_case wrong-version 5 "not this version \\(the installed files differ\\)" unchanged "$W/Update.exe"
logged wrong-version "旧バージョンのファイル内容が異なります"
SETUP=
wine "$HOLD" "$(winpath "$W/held.txt")" >/dev/null 2>&1 &
HOLD_PID=$!
sleep 1
silent_case app-running 3 "application running" unchanged "$W/Running.exe"
kill "$HOLD_PID"; wait "$HOLD_PID" 2>/dev/null; HOLD_PID=
silent_case no-folder 4 "installation not found" unchanged "$W/Missing.exe"
logged no-folder "差分を適用するフォルダの取得に失敗しました"
silent_case ask-no-d 9 "needs a person" unchanged "$W/Ask.exe"
logged ask-no-d "/D="
silent_case ask-with-d 0 updated new "$W/Ask.exe" "/D=$(winpath "$W/app")"
silent_case password-missing 9 "needs a person" unchanged "$W/Password.exe"
logged password-missing "WYM_PASSWORD"
WYM_PASSWORD=hunter2 silent_case password-wrong 9 "needs a person" unchanged "$W/Password.exe"
check "password-wrong: the password is never logged" eval '! grep -q hunter2 "$W/password-wrong.log"'
WYM_PASSWORD=secret silent_case password-given 0 updated new "$W/Password.exe"
silent_case damaged 6 "damaged or unreadable update file" unchanged "$W/Damaged.exe"
silent_case disk 7 "not enough disk space" unchanged "$W/Big.exe"
logged disk "必要 [0-9]{7,} バイト, 空き [0-9]+ バイト"
SETUP=hold_journal
hold_journal() {
  wine "$HOLD" "$(winpath "$1/~wym-update.journal")" >/dev/null 2>&1 &
  HOLD_PID=$!
  for _ in $(seq 1 50); do [ -e "$1/~wym-update.journal" ] && break; sleep 0.1; done
  sleep 0.5
}
silent_case busy 8 "another update is running on the folder" unchanged "$W/Update.exe"
logged busy "別の更新プログラムが更新中"
kill "$HOLD_PID"; wait "$HOLD_PID" 2>/dev/null; HOLD_PID=
SETUP=

kill "$WATCH_PID"; WATCH_PID=
check "no window appeared during the silent runs" [ ! -s "$W/windows.txt" ]
[ -s "$W/windows.txt" ] && head -n 5 "$W/windows.txt" | while read -r id; do echo "  window $id $(window_title "$id")"; done
cp "$W"/*.log "$E2E_OUT/" 2>/dev/null

e2e_finish
