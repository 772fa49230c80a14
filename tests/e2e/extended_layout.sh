#!/usr/bin/env bash
# An update whose files are in the extended difference layout, as `wym build`
# makes it by default: the extended updater (wymupd-x.exe) applies it under
# Wine as a user would (the question, the progress window, the log, every
# file at 1.1, the backups gone on Close). The builder will not put the
# standard updater in front of it; the same data in front of wymupd.exe
# anyway is refused at its first update (0x1000F, exit 255) and the
# installation stays exactly 1.0. Screens: out/e2e/extended-*.png.
set -u
source "$(dirname "$0")/lib.sh"
NAT=$E2E_NATIVE_BUILD/wym
for f in "$NAT" "$E2E_STUB" "$E2E_STUB_X"; do
  [ -f "$f" ] || { echo "FAIL missing $f: build both trees first"; exit 1; }
done
e2e_start || exit 1
W=$E2E_WORK
make_trees "$W/trees"
# A real program pair, whose code moved between them: the two updaters.
cp "$E2E_STUB" "$W/trees/old/updater.exe"
cp "$E2E_STUB_X" "$W/trees/new/updater.exe"
reg_set 'HKCU\Software\WymSample' InstallDir "$(winpath "$W/app")"
install_fresh() { rm -rf "$W/app"; cp -r "$W/trees/old" "$W/app"; }

cat > "$W/p.toml" <<TOML
title = "Sample App"
old_version = "1.0"
new_version = "1.1"
old = "trees/old"
new = "trees/new"
[[rule]]
kind = "registry"
root = "HKCU"
key = 'Software\\WymSample'
value = "InstallDir"
TOML
(cd "$W" && "$NAT" -q build p.toml -o Update.exe --stub "$E2E_STUB_X") || { fail "package built"; e2e_finish; exit 1; }
"$NAT" info "$W/Update.exe" >"$W/info.txt"
check "wym info: the four updates in the extended layout" [ "$(grep -c 'layout: extended' "$W/info.txt")" -eq 4 ]
check "wym info: in its version 203" [ "$(grep -c 'layout_version: 203' "$W/info.txt")" -eq 4 ]
"$NAT" diff "$W/trees/old/updater.exe" "$W/trees/new/updater.exe" -o "$W/updater.wyf" >"$W/diff.txt"
check "wym diff: the program pair's references are predicted" grep -q "form: references predicted" "$W/diff.txt"
check "wym info: none in the standard layout" eval '! grep -q "layout: standard" "$W/info.txt"'
(cd "$W" && "$NAT" -q build p.toml -o Refused.exe --stub "$E2E_STUB" 2>"$W/refused.err")
check "wym build: the standard updater is refused for extended data" \
  eval '[ ! -e "$W/Refused.exe" ] && grep -qF "does not read the extended difference layout" "$W/refused.err"'

# ---- through the extended updater ----
install_fresh
run_app "$W/Update.exe"
if MAIN=$(wait_window "Updater" 20); then
  if box=$(wait_new_window 10 "$MAIN"); then
    press "$box" y
    wait_gone "$box" 10
  else
    fail "question shown"
  fi
  check "the log ends in success" wait_log "The update has finished." 60
  check "the log names the four updates" eval '[ "$(read_log | grep -c "\] updating\.\.\.")" -eq 4 ]'
  shot "$MAIN" extended-finished
  click_progress_button "$MAIN"
  wait_app 20 || fail "window closed by Close"
  check "exit code 0" [ "${E2E_EXIT:-x}" = 0 ]
  check "installation is 1.1" same_tree "$W/app" "$W/trees/new"
  check "no backups left" [ "$(backups_in "$W/app")" -eq 0 ]
else
  fail "progress window opened"
fi

# ---- the same data in front of the standard updater ----
make_update "$W/Standard.exe" "$W/trees/old" "$W/trees/new" --reg-hkcu 'Software\WymSample' InstallDir \
  --layout extended || fail "package for the standard updater built"
install_fresh
run_app "$W/Standard.exe" -F
if MAIN=$(wait_window "アップデータ" 20); then
  check "standard updater: the log names the unknown version" wait_log "未知のバージョンの差分データです."
  sleep 1
  check "standard updater: the window stays open" app_running
  shot "$MAIN" extended-refused-by-standard
  click_progress_button "$MAIN"
  wait_app 20 || fail "window closed by Close"
  check "standard updater: exit code 255" [ "${E2E_EXIT:-x}" = 255 ]
  check "standard updater: installation is still 1.0" same_tree "$W/app" "$W/trees/old"
  check "standard updater: no backups left" [ "$(backups_in "$W/app")" -eq 0 ]
else
  fail "standard updater: progress window opened"
fi

e2e_finish
