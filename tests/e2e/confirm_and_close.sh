#!/usr/bin/env bash
# The confirmation question answered Yes and No, and the Close button with
# the delete-backups box checked and unchecked.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
make_trees "$W/trees"
make_update "$W/Update.exe" "$W/trees/old" "$W/trees/new" --reg-hkcu 'Software\WymSample' InstallDir \
  --title "Sample App" || { fail "package built"; e2e_finish; exit 1; }

# install_fresh: a 1.0 installation where the registry value points.
install_fresh() {
  rm -rf "$W/app"; cp -r "$W/trees/old" "$W/app"
  reg_set 'HKCU\Software\WymSample' InstallDir "$(winpath "$W/app")"
}

# start_and_answer <key>: starts the updater and answers the question.
start_and_answer() {
  run_app "$W/Update.exe"
  MAIN=$(wait_window "アップデータ" 20) || { fail "progress window opened"; return 1; }
  local box
  box=$(wait_new_window 10 "$MAIN") || { fail "confirmation question shown"; return 1; }
  [ "$1" = y ] && shot "$box" confirm-question
  press "$box" "$1"
  wait_gone "$box" 10
}

# Yes, then Close with the box left checked (the package's default): the
# installation is 1.1 and the backups are gone.
install_fresh
if start_and_answer y; then
  check "Yes: the log says the run ended" wait_log "$E2E_DONE_TEXT"
  shot "$MAIN" yes-finished
  check "Yes: four backups wait for the Close" [ "$(backups_in "$W/app")" -eq 4 ]
  click_progress_button "$MAIN"
  wait_app 20 || fail "window closed by Close"
  check "Yes: exit code 0" [ "${E2E_EXIT:-x}" = 0 ]
  check "Yes: installation is 1.1" same_tree "$W/app" "$W/trees/new"
  check "checked box: backups deleted" [ "$(backups_in "$W/app")" -eq 0 ]
fi

# Yes, then uncheck the box before Close: the backups stay.
install_fresh
if start_and_answer y; then
  wait_log "$E2E_DONE_TEXT" || fail "unchecked: the run ended"
  click_progress_checkbox "$MAIN"
  shot "$MAIN" unchecked-before-close
  click_progress_button "$MAIN"
  wait_app 20 || fail "window closed by Close"
  check "unchecked: exit code 0" [ "${E2E_EXIT:-x}" = 0 ]
  check "unchecked: the four backups are kept" [ "$(backups_in "$W/app")" -eq 4 ]
  check "unchecked: app.exe kept as backup" [ -f "$W/app/app.exe.1.0.old" ]
  rm -f $(find "$W/app" -name '*.old')
  check "unchecked: installation is 1.1" same_tree "$W/app" "$W/trees/new"
fi

# No: nothing changes, the window stays open until closed, exit 255.
install_fresh
if start_and_answer n; then
  check "No: the log says the run was cancelled" wait_log "差分ファイルの適用がキャンセルされました."
  check "No: the window stays open" app_running
  shot "$MAIN" no-answered
  click_progress_button "$MAIN"
  wait_app 20 || fail "window closed by Close"
  check "No: exit code 255" [ "${E2E_EXIT:-x}" = 255 ]
  check "No: installation unchanged" same_tree "$W/app" "$W/trees/old"
fi

e2e_finish
