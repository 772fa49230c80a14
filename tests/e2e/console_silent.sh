#!/usr/bin/env bash
# Silent runs (/S /LOG=...) of the native console updater: the same table
# as tests/e2e/silent.sh runs under Wine, without Wine. Each run ends by
# itself with the exit code of what happened, reads nothing from standard
# input, logs its lines and its result, and changes nothing where it
# failed; the space check refuses on a 4 MB tmpfs before the first change
# (root only: the mount is made and removed here).
set -u
source "$(dirname "$0")/lib.sh"
W=$(mktemp -d /tmp/wym-console-silent-XXXXXX)
SMALL=$W/small
cleanup() {
  [ -n "${HOLD_PID:-}" ] && kill "$HOLD_PID" 2>/dev/null && wait "$HOLD_PID" 2>/dev/null
  mountpoint -q "$SMALL" 2>/dev/null && umount "$SMALL"
  rm -rf "$W"
}
trap cleanup EXIT
STUB=$E2E_NATIVE_BUILD/wymupd

mkdir -p "$W/t/old/data" "$W/t/new/data"
head -c 40000 /dev/urandom > "$W/t/old/app.exe"
{ cat "$W/t/old/app.exe"; echo "build 1.1"; } > "$W/t/new/app.exe"
printf 'settings 1.0\r\n' > "$W/t/old/data/settings.txt"
printf 'settings 1.1\r\n' > "$W/t/new/data/settings.txt"
printf 'new in 1.1\r\n' > "$W/t/new/data/whatsnew.txt"

# The folder rules find <Windows folder>\app; the native updater takes its
# Windows folder from WYM_WINDOWS_DIR, and has no registry.
export WYM_WINDOWS_DIR=$W
RULE=(--special-folder 0 app)
mk() { local out=$1; shift; make_update "$W/$out" "$W/t/old" "$W/t/new" "$@" --stub "$STUB" || fail "$out built"; }
mk Update "${RULE[@]}"
mk Ask --ask --doc1 "first document"
mk Password "${RULE[@]}" --password secret
# A program of its own name stands for the application that runs.
cp "$(command -v sleep)" "$W/wymheldapp"
mk Running "${RULE[@]}" --process wymheldapp
mk Missing --reg-hkcu 'Software\WymNowhere' InstallDir
mk Big --special-folder 0 small/app --big big.bin 8
cp "$W/Update" "$W/Damaged"
printf '\xff' | dd of="$W/Damaged" bs=1 seek=$((0x2A000 + 300)) conv=notrunc status=none
chmod 755 "$W"/Update "$W"/Ask "$W"/Password "$W"/Running "$W"/Missing "$W"/Big "$W"/Damaged
mkdir -p "$SMALL"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4m tmpfs "$SMALL"; then HAVE_TMPFS=1; else HAVE_TMPFS=0; echo "SKIP the tmpfs case (needs root)"; fi

# silent_case <name> <exit code> <result text> <tree after> <program> [arguments...]
silent_case() {
  local name=$1 want=$2 result=$3 after=$4 exe=$5; shift 5
  local app=$W/app
  [ "$name" = disk ] && app=$SMALL/app
  rm -rf "$app"; cp -r "$W/t/old" "$app"
  [ -n "${SETUP:-}" ] && "$SETUP" "$app"
  rm -rf "$W/before"; cp -r "$app" "$W/before"
  local log=$W/$name.log start end code
  start=$(date +%s%N)
  # Standard input that would answer every question: a silent run reads none of it.
  yes y | head -n 20 > "$W/answers"
  timeout 60 "$exe" /S "/LOG=$log" "$@" < "$W/answers" > "$W/$name.out" 2>&1
  code=$?
  end=$(date +%s%N)
  check "$name: exit code $want (got $code)" [ "$code" = "$want" ]
  check "$name: ended by itself within 10 s ($(( (end - start) / 1000000 )) ms)" [ $(( end - start )) -lt 10000000000 ]
  check "$name: the log ends with the result" eval \
    "tail -n 1 '$log' | grep -qE '^[0-9-]{10} [0-9:]{8} result: $result, exit code $want\$'"
  check "$name: no question was asked" eval "! grep -qF '[y/N]' '$W/$name.out'"
  case $after in
    unchanged) check "$name: nothing changed" same_tree "$app" "$W/before" ;;
    new) check "$name: the installation is 1.1" eval "diff -r -x '~wym*' -x big.bin '$app' '$W/t/new' >/dev/null" ;;
  esac
}
logged() { check "$1: the log says \"$2\"" grep -qE -- "$2" "$W/$1.log"; }

silent_case success 0 updated new "$W/Update"
logged success "差分ファイルの適用が終了しました"
check "success: the log holds the lines the output shows" eval \
  "[ \"\$(sed -E 's/^[0-9-]{10} [0-9:]{8} //' '$W/success.log' | sed '\$d')\" = \"\$(cat '$W/success.out')\" ]"
SETUP=install_new; install_new() { rm -rf "$1"; cp -r "$W/t/new" "$1"; }
silent_case current 1 "already up to date" new "$W/Update"
SETUP=change_one; change_one() { echo "changed by the user" >> "$1/app.exe"; }
silent_case wrong-version 5 "not this version \\(the installed files differ\\)" unchanged "$W/Update"
SETUP=
"$W/wymheldapp" 60 & HOLD_PID=$!
silent_case app-running 3 "application running" unchanged "$W/Running"
kill "$HOLD_PID"; wait "$HOLD_PID" 2>/dev/null; HOLD_PID=
silent_case no-folder 4 "installation not found" unchanged "$W/Missing"
silent_case ask-no-d 9 "needs a person" unchanged "$W/Ask"
logged ask-no-d "/D="
silent_case ask-with-d 0 updated new "$W/Ask" "/D=$W/app"
silent_case ask-missing-d 4 "installation not found" unchanged "$W/Ask" "/D=$W/nowhere"
silent_case password-missing 9 "needs a person" unchanged "$W/Password"
logged password-missing "WYM_PASSWORD"
WYM_PASSWORD=hunter2 silent_case password-wrong 9 "needs a person" unchanged "$W/Password"
check "password-wrong: the password is never logged" eval '! grep -q hunter2 "$W/password-wrong.log" "$W/password-wrong.out"'
WYM_PASSWORD=secret silent_case password-given 0 updated new "$W/Password"
silent_case damaged 6 "damaged or unreadable update file" unchanged "$W/Damaged"
if [ "$HAVE_TMPFS" = 1 ]; then
  silent_case disk 7 "not enough disk space" unchanged "$W/Big"
  # Both figures: more than the 8 MB file is needed, less than the 4 MB volume is free.
  figures=$(grep -oE "必要 [0-9]+ バイト, 空き [0-9]+ バイト" "$W/disk.log" | tr -cs '0-9' ' ')
  read -r needed free <<<"$figures"
  check "disk: the log names what is needed (${needed:-none}) and what is free (${free:-none})" \
    eval '[ "${needed:-0}" -gt 8388608 ] && [ "${free:-9999999999}" -le 4194304 ]'
  check "disk: the output says it too" grep -qF "空き $free バイト" "$W/disk.out"
fi
SETUP=hold_journal
hold_journal() {
  ( exec 9>"$1/~wym-update.journal"; flock -x 9; exec sleep 60 ) & HOLD_PID=$!
  for _ in $(seq 1 50); do [ -e "$1/~wym-update.journal" ] && break; sleep 0.1; done
  sleep 0.2
}
silent_case busy 8 "another update is running on the folder" unchanged "$W/Update"
kill "$HOLD_PID"; wait "$HOLD_PID" 2>/dev/null; HOLD_PID=
SETUP=

# The same outcomes without /S: the console updater's exit code says what
# happened in every mode (-F here: no question).
rm -rf "$W/app"; cp -r "$W/t/old" "$W/app"; echo "changed" >> "$W/app/app.exe"
"$W/Update" -F < /dev/null > /dev/null 2>&1; code=$?
check "-F wrong version: exit code 5 (got $code)" [ "$code" = 5 ]
e2e_finish
