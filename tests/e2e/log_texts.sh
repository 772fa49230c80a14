#!/usr/bin/env bash
# The log shows every part of a line as the characters it is, at code pages
# 1252 and 932, with the package's texts in Japanese (no language block) or
# in English (a block of code page 1252): file names come from the system's
# code page, the texts around them from the package's, and LogPrefix (two
# ideographic spaces) shows as four spaces whatever the package's code page,
# so that no face draws a box for it.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
reg_set 'HKCU\Software\WymNames' InstallDir "$(winpath "$W/app")"

# trees <dir> <changed> <deleted> <added>: a 1.0 and a 1.1 with those names.
trees() {
  rm -rf "$1"; mkdir -p "$1/old" "$1/new"
  head -c 3000 /dev/urandom > "$1/old/$2"
  { cat "$1/old/$2"; echo "1.1"; } > "$1/new/$2"
  printf 'obsolete\r\n' > "$1/old/$3"
  printf 'new in 1.1\r\n' > "$1/new/$4"
}

IDEO='    --> ['
# run_case <name> <locale> <title> <done text> <changed> <deleted> <added> [make_package options]
run_case() {
  local name=$1 locale=$2 title=$3 done=$4 changed=$5 deleted=$6 added=$7; shift 7
  [ -z "${WYM_E2E_ONLY:-}" ] || [ "$WYM_E2E_ONLY" = "$name" ] || return 0
  trees "$W/trees" "$changed" "$deleted" "$added"
  LC_ALL=$locale make_update "$W/$name.exe" "$W/trees/old" "$W/trees/new" \
    --reg-hkcu 'Software\WymNames' InstallDir "$@" || { fail "$name: package built"; return; }
  rm -rf "$W/app"; cp -r "$W/trees/old" "$W/app"
  E2E_EXIT=
  LC_ALL=$locale wine "$W/$name.exe" >/dev/null 2>&1 &
  E2E_APP_PID=$!
  local main box log
  main=$(wait_window "$title" 20) || { fail "$name: progress window opened"; kill "$E2E_APP_PID"; return; }
  box=$(wait_new_window 10 "$main") && press "$box" y && wait_gone "$box" 10
  check "$name: the run ended" wait_log "$done"
  log=$(read_log)
  local app
  app=$(winpath "$W/app")
  check "$name: LogPrefix as spaces before the checked file" \
    grep -qF -- "$IDEO$app\\$changed]" <<<"$log"
  check "$name: no question marks for LogPrefix" eval '! grep -qF -- "?@?@" <<<"$log"'
  check "$name: the added file's name as it is" grep -qF -- "[$app\\$added]" <<<"$log"
  check "$name: the deleted file's name as it is" grep -qF -- "[$app\\$deleted]" <<<"$log"
  check "$name: the folder as it is" grep -qF -- "[$app\\]" <<<"$log"
  shot "$main" "log-texts-$name"
  click_progress_button "$main"
  wait_app 20 || fail "$name: window closed by Close"
  check "$name: installation is 1.1" same_tree "$W/app" "$W/trees/new"
}

run_case cp1252-japanese C.UTF-8 アップデータ "$E2E_DONE_TEXT" "café.dat" "Übersicht.txt" "naïve.txt"
run_case cp1252-english C.UTF-8 Updater "The update has finished." "café.dat" "Übersicht.txt" "naïve.txt" --english
run_case cp932-japanese ja_JP.UTF-8 アップデータ "$E2E_DONE_TEXT" "設定.ini" "表.txt" "ソフト.txt"
run_case cp932-english ja_JP.UTF-8 Updater "The update has finished." "設定.ini" "表.txt" "ソフト.txt" --english
e2e_finish
