#!/usr/bin/env bash
# Cancel during a long update rolls everything back; an unattended run (-F)
# closes by itself on success and stays open on failure.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
make_trees "$W/trees"
reg_set 'HKCU\Software\WymSample' InstallDir "$(winpath "$W/app")"
install_fresh() { rm -rf "$W/app"; cp -r "$W/trees/old" "$W/app"; }

# ---- Cancel while a large file is being added ----
make_update "$W/Long.exe" "$W/trees/old" "$W/trees/new" --reg-hkcu 'Software\WymSample' InstallDir \
  --big big.bin 40 || fail "long package built"
install_fresh
run_app "$W/Long.exe"
MAIN=$(wait_window "アップデータ" 20) || fail "progress window opened"
box=$(wait_new_window 10 "$MAIN") && press "$box" y && wait_gone "$box" 10
for i in $(seq 1 300); do
  [ "$(stat -c %s "$W/app/big.bin" 2>/dev/null || echo 0)" -gt 1000000 ] && break
  sleep 0.1
done
check "the large file is being written" [ -f "$W/app/big.bin" ]
click_progress_button "$MAIN"
# The rollback removes what was added and restores every backup.
check "cancelled: the log says the files were restored" wait_log "作業途中のファイルを元に戻しました."
check "cancelled: the log says the run was cancelled" eval 'read_log | grep -qF "差分ファイルの適用がキャンセルされました."'
shot "$MAIN" cancel-rolled-back
check "cancelled: the window stays open" app_running
check "cancelled: installation is 1.0 again" same_tree "$W/app" "$W/trees/old"
click_progress_button "$MAIN"
wait_app 20 || fail "window closed by Close"
check "cancelled: exit code 255" [ "${E2E_EXIT:-x}" = 255 ]
check "cancelled: installation still 1.0 after Close" same_tree "$W/app" "$W/trees/old"

# ---- Unattended success: no question, the window closes by itself and
# starts the package's program in the installation folder ----
cp -r "$W/trees/new" "$W/new-with-program"
printf '@echo off\r\ncd > started.txt\r\n' > "$W/new-with-program/run-me.bat"
make_update "$W/Update.exe" "$W/trees/old" "$W/new-with-program" --reg-hkcu 'Software\WymSample' InstallDir \
  --program run-me.bat || fail "package built"
install_fresh
run_app "$W/Update.exe" -F
if wait_app 60; then
  pass "-F success: the window closed by itself"
  check "-F success: exit code 0" [ "$E2E_EXIT" = 0 ]
  check "-F success: installation is 1.1" eval 'diff -r -x started.txt "$W/app" "$W/new-with-program" >/dev/null'
  for i in $(seq 1 100); do [ -s "$W/app/started.txt" ] && break; sleep 0.1; done
  check "-F success: the program ran in the installation folder" \
    eval 'grep -qiF "$(winpath "$W/app")" "$W/app/started.txt"'
else
  fail "-F success: the window closed by itself"
fi

# The package's default unchecks the box: an unattended run keeps the backups.
make_update "$W/Keep.exe" "$W/trees/old" "$W/trees/new" --reg-hkcu 'Software\WymSample' InstallDir \
  --keep-backups || fail "keep-backups package built"
install_fresh
run_app "$W/Keep.exe" -fast
if wait_app 60; then
  check "-fast keep-backups: exit code 0" [ "$E2E_EXIT" = 0 ]
  check "-fast keep-backups: the four backups are kept" [ "$(backups_in "$W/app")" -eq 4 ]
else
  fail "-fast keep-backups: the window closed by itself"
fi

# ---- Unattended failure: an installed file differs, the window stays ----
install_fresh
echo "changed by the user" >> "$W/app/core.dll"
cp -r "$W/app" "$W/changed"
run_app "$W/Update.exe" -F
MAIN=$(wait_window "アップデータ" 20) || fail "progress window opened"
check "-F failure: the log reports the differing old file" wait_log "旧バージョンのファイル内容が異なります"
sleep 1
check "-F failure: the window stays open" app_running
shot "$MAIN" unattended-failure
check "-F failure: nothing changed" same_tree "$W/app" "$W/changed"
click_progress_button "$MAIN"
wait_app 20 || fail "window closed by Close"
check "-F failure: exit code 255" [ "${E2E_EXIT:-x}" = 255 ]
sleep 1
check "-F failure: the program was not started" [ ! -e "$W/app/started.txt" ]

e2e_finish
