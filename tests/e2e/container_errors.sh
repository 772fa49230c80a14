#!/usr/bin/env bash
# A stub with nothing behind it cannot read its container: the window logs
# the pre-package text of the system's code page (English on 1252, Japanese
# on 932), stays open and ends with 255; a foreign block is refused the same,
# with the not-a-wym text.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
cp "$E2E_STUB" "$W/Bare.exe"

# expect_failure <name> <expected log text> [env...]: runs the program, reads
# its log, closes it with the button and checks the exit code.
expect_failure() {
  local name=$1 expected=$2; shift 2
  env "$@" wine "$W/$name.exe" >/dev/null 2>&1 &
  E2E_APP_PID=$!
  MAIN=$(wait_window "wym Self Extract Updater" 20) || { fail "$name: window opened"; return; }
  # The failure ends with the lines of the rollback: four lines at least.
  local log= lines=0
  for i in $(seq 1 20); do
    read_log > "$W/log.txt"
    lines=$(wc -l < "$W/log.txt")
    [ "$lines" -ge 4 ] && break
    sleep 0.2
  done
  log=$(cat "$W/log.txt")
  check "$name $*: log shows \"$expected\"" eval 'echo "$log" | grep -qF -- "$expected"'
  # Every line of the refusal says something: the failure, 1020, 1023, 1024.
  check "$name $*: no empty line" eval '! echo "$log" | tr -d "\r" | grep -qx ""'
  shot "$MAIN" "container-$name"
  check "$name $*: the window stays open" app_running
  click_progress_button "$MAIN"
  wait_app 20 || fail "$name: closed by its button"
  check "$name $*: exit code 255" [ "${E2E_EXIT:-x}" = 255 ]
}

expect_failure Bare "[Error] Unable to read wym file." LC_ALL=C
expect_failure Bare "[エラー] 差分ファイルの読込みに失敗しました." LC_ALL=ja_JP.UTF-8

# A block that is no container at all: the run stops before any package,
# and still says why, in the system's language.
{ cat "$E2E_STUB"; head -c $((0x2A000 - $(stat -c %s "$E2E_STUB"))) /dev/zero; echo "NOPE, not a container"; } \
  > "$W/Foreign.exe"
expect_failure Foreign "[Error] This file is not a wym update file." LC_ALL=C
expect_failure Foreign "[エラー] このファイルはwym形式の差分ファイルではありません." LC_ALL=ja_JP.UTF-8
e2e_finish
