#!/usr/bin/env bash
# On a Western system (code page 1252, Wine's own Western faces, no Japanese
# stand-in): a damaged update file tells its failure in the built-in English
# texts, and the verification lines of a package in English start with
# spaces, not boxes. The screenshots are kept in out/e2e.
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /f >/dev/null 2>&1
done
wineserver -w
make_trees "$W/trees"
reg_set 'HKCU\Software\WymWestern' InstallDir "$(winpath "$W/app")"
# Arial: a Western face without the ideographic space (Wine's stand-in for it has none).
make_update "$W/Update.exe" "$W/trees/old" "$W/trees/new" --reg-hkcu 'Software\WymWestern' InstallDir --english --face Arial ||
  fail "package built"
cp "$W/Update.exe" "$W/Damaged.exe"
printf '\xff' | dd of="$W/Damaged.exe" bs=1 seek=$((0x2A000 + 300)) conv=notrunc status=none
# Japanese characters in the window's texts, as UTF-8 bytes (kana, kanji, full-width forms).
japanese() { LC_ALL=C grep -qP '\xE3[\x80-\x83]|[\xE4-\xE9][\x80-\xBF]{2}|\xEF\xBC' ; }

# ---- a damaged file, before any of its texts can be trusted ----
rm -rf "$W/app"; cp -r "$W/trees/old" "$W/app"
run_app "$W/Damaged.exe"
if MAIN=$(wait_window "wym Self Extract Updater" 20); then
  check "damaged: the failure in English" wait_log "An error occurred during the update."
  log=$(read_log)
  check "damaged: the reason in English" grep -qF "[Error] The update file is inconsistent." <<<"$log"
  check "damaged: the log holds no Japanese" eval '! japanese <<<"$log"'
  texts=$(read_texts)
  check "damaged: the button reads Close" grep -qF "&Close" <<<"$texts"
  check "damaged: no Japanese on any control" eval '! japanese <<<"$texts"'
  check "damaged: nothing restored, since nothing was changed" eval '! grep -qF "restored" <<<"$log"'
  shot "$MAIN" western-damaged
  click_progress_button "$MAIN"
  wait_app 20 || fail "damaged: window closed by Close"
  check "damaged: exit code 255 (no /S)" [ "${E2E_EXIT:-x}" = 255 ]
  check "damaged: nothing changed" same_tree "$W/app" "$W/trees/old"
else
  fail "damaged: progress window opened"
fi

# ---- the verification lines of an English package ----
rm -rf "$W/app"; cp -r "$W/trees/old" "$W/app"
# -F closes the window on success: a differing file keeps it open on the verification lines.
echo "changed" >> "$W/app/core.dll"
run_app "$W/Update.exe" -F
if MAIN=$(wait_window "Updater" 20); then
  check "verification: the run ended" wait_log "[Error] An old file differs (MD5)."
  log=$(read_log)
  check "verification: the prefix is four spaces" grep -qF -- "    --> [$(winpath "$W/app")\\app.exe]" <<<"$log"
  check "verification: no ideographic space in the control" eval '! grep -qP "\x{3000}" <<<"$log"'
  shot "$MAIN" western-verification
  click_progress_button "$MAIN"
  wait_app 20 || fail "verification: window closed by Close"
else
  fail "verification: progress window opened"
fi
e2e_finish
