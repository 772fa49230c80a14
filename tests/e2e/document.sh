#!/usr/bin/env bash
# A package's document (shown before the confirmation question): Escape
# does not close the document window, Enter does, and the run goes on.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
make_trees "$W/trees"
cp -r "$W/trees/old" "$W/app"
reg_set 'HKCU\Software\WymSample' InstallDir "$(winpath "$W/app")"
make_update "$W/Update.exe" "$W/trees/old" "$W/trees/new" --reg-hkcu 'Software\WymSample' InstallDir \
  --display-mode 0 --doc1 "$(printf 'Sample 1.1\r\n\r\nWhat is new: a faster start.\r\n')" \
  || { fail "package built"; e2e_finish; exit 1; }

run_app "$W/Update.exe"
MAIN=$(wait_window "アップデータ" 20) || fail "progress window opened"
if doc=$(wait_window "ドキュメント" 15); then
  pass "document window opened"
  sleep 1
  press "$doc" Escape
  sleep 1
  check "Escape: the document window stays open" eval "wait_window ドキュメント 1 >/dev/null"
  shot "$doc" document-after-escape
  check "Escape: no confirmation question yet" [ "$(visible_windows)" -eq 2 ]
  press "$doc" Return
  check "Enter: the document window closed" wait_gone "$doc" 10
else
  fail "document window opened"
fi

# The run goes on with the confirmation question.
if box=$(wait_new_window 15 "$MAIN"); then
  pass "the question follows the document"
  press "$box" y
  wait_gone "$box" 10
fi
check "the log says the run ended" wait_log "$E2E_DONE_TEXT"
click_progress_button "$MAIN"
wait_app 20 || fail "window closed by Close"
check "exit code 0" [ "${E2E_EXIT:-x}" = 0 ]
check "installation is 1.1" same_tree "$W/app" "$W/trees/new"
e2e_finish
