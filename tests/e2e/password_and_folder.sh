#!/usr/bin/env bash
# The password dialog (a wrong password, then the right one) and the folder
# dialog (a folder that does not exist, then the right one typed with a
# trailing backslash), driven by keyboard and the dialogs' OK buttons.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
make_trees "$W/trees"
make_update "$W/Update.exe" "$W/trees/old" "$W/trees/new" --ask --password "s3cret" --title "Sample App" \
  || { fail "package built"; e2e_finish; exit 1; }
cp -r "$W/trees/old" "$W/app"

run_app "$W/Update.exe"
MAIN=$(wait_window "アップデータ" 20) || fail "progress window opened"
box=$(wait_new_window 10 "$MAIN") && press "$box" y && wait_gone "$box" 10

# The password: a wrong one is refused with a message, the dialog stays.
if pw=$(wait_window "パスワード入力" 10); then
  pass "password dialog opened"
  type_text "$pw" "wrong"
  click_dialog_ok "$pw"
  if msg=$(wait_new_window 10 "$MAIN" "$pw"); then
    check "wrong password: message titled with the product" [ "$(window_title "$msg")" = "wym Self Extract Updater" ]
    shot "$msg" password-wrong
    press "$msg" Return
    wait_gone "$msg" 10
  else
    fail "wrong password: message shown"
  fi
  check "wrong password: dialog still open" eval "wait_window パスワード入力 2 >/dev/null"
  type_text "$pw" "s3cret"
  shot "$pw" password-typed
  click_dialog_ok "$pw"
  check "right password: dialog closed" wait_gone "$pw" 10
else
  fail "password dialog opened"
fi

# The folder: a missing one is refused (text 1068); the real one, typed
# with a trailing backslash, is taken.
if fd=$(wait_window "差分適用フォルダ入力" 10); then
  pass "folder dialog opened"
  type_text "$fd" "$(winpath "$W/nowhere")"
  press "$fd" Return
  if msg=$(wait_new_window 10 "$MAIN" "$fd"); then
    shot "$msg" folder-missing
    pass "missing folder: message shown"
    press "$msg" Return
    wait_gone "$msg" 10
  else
    fail "missing folder: message shown"
  fi
  type_text "$fd" "$(winpath "$W/app")\\"
  shot "$fd" folder-typed
  click_dialog_ok "$fd"
  check "folder accepted: dialog closed" wait_gone "$fd" 10
else
  fail "folder dialog opened"
fi

check "the log says the run ended" wait_log "$E2E_DONE_TEXT"
shot "$MAIN" password-folder-finished
click_progress_button "$MAIN"
wait_app 20 || fail "window closed by Close"
check "exit code 0" [ "${E2E_EXIT:-x}" = 0 ]
check "installation is 1.1" same_tree "$W/app" "$W/trees/new"
e2e_finish
