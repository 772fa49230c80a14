#!/usr/bin/env bash
# An update built by `wym build` without language blocks of its own speaks
# the system's language: the question, the progress window and the success
# document in English at code page 1252, in Japanese at 932 (run again under
# WYM_LOCALE=ja_JP.UTF-8, which lib.sh turns into LC_ALL). The texts are read from the windows themselves and
# the screens are kept as out/e2e/lang-<code page>-*.png.
set -u
source "$(dirname "$0")/lib.sh"
NAT=$E2E_NATIVE_BUILD/wym
[ -x "$NAT" ] || { echo "FAIL missing $NAT: build the native tree first"; exit 1; }
e2e_start || exit 1
W=$E2E_WORK

if [ -n "${WYM_E2E_AGAIN:-}" ]; then
  CP=932
  CAPTION="Sample App アップデータ(1.0 → 1.1)"
  QUESTION="Sample App をバージョン 1.0 からバージョン 1.1 に更新します。"
  HEADER="Sample App をバージョン 1.0 からバージョン 1.1 に更新します"
  LABEL="著作権："
  BOX="終了時にバックアップファイル(*.old)を削除する"
  DOCUMENT="ドキュメント"
  CLOSE="閉じる(&C)"
  DONE="差分ファイルの適用が終了しました."
  HASHING="    --> ["  # LogPrefix: its ideographic spaces are drawn as two spaces each
else
  CP=1252
  CAPTION="Sample App Updater (1.0 -> 1.1)"
  QUESTION="This will update Sample App from version 1.0 to version 1.1."
  HEADER="Updating Sample App from version 1.0 to version 1.1"
  LABEL="Copyright"
  BOX="Delete the backup files (*.old) when closing"
  DOCUMENT="Document"
  CLOSE="&Close"
  DONE="The update has finished."
  HASHING="    --> ["  # LogPrefix, whatever the code page, with two spaces for each ideographic one
fi
echo "-- code page $CP"

# The Japanese font stands in for the Western faces so that the other tests
# can show Japanese texts; a Western system draws its English with its own.
if [ "$CP" = 1252 ]; then
  for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
    wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /f >/dev/null 2>&1
  done
  wineserver -w
fi

make_trees "$W/trees"
# A large added file keeps the progress window busy long enough to be seen.
head -c 20000000 /dev/zero > "$W/trees/new/data/large.bin"
cp -r "$W/trees/old" "$W/app"
reg_set 'HKCU\Software\WymSample' InstallDir "$(winpath "$W/app")"
cat > "$W/p.toml" <<TOML
title = "Sample App"
old_version = "1.0"
new_version = "1.1"
copyright = "(C) Sample authors"
old = "trees/old"
new = "trees/new"
[[rule]]
kind = "registry"
root = "HKCU"
key = 'Software\\WymSample'
value = "InstallDir"
[[documents]]
success = "Sample App is now at version 1.1."
TOML
(cd "$W" && "$NAT" -q build p.toml -o Update.exe --layout standard --stub "$E2E_STUB") || { fail "package built"; e2e_finish; exit 1; }

# has <text>: the windows show it (a caption or a control's text).
has() { read_texts | grep -qF -- "$1"; }

run_app "$W/Update.exe"
if MAIN=$(wait_window "Updater|アップデータ" 20); then
  if box=$(wait_new_window 10 "$MAIN"); then
    [ -n "${WYM_E2E_DEBUG:-}" ] && read_texts
    check "progress window: caption in the system's language ($(window_title "$MAIN"))" [ "$(window_title "$MAIN")" = "$CAPTION" ]
    sleep 0.5
    check "question: its caption" [ "$(window_title "$box")" = "$CAPTION" ]
    check "question: its text" has "$QUESTION"
    shot "$box" "lang-$CP-question"
    press "$box" y
    wait_gone "$box" 10
    sleep 0.3
    shot "$MAIN" "lang-$CP-progress"
  else
    fail "question shown"
  fi
  if doc=$(wait_window "^$DOCUMENT\$" 60); then
    sleep 0.5
    check "success document: its caption and button" has "$CLOSE"
    check "success document: its text" has "Sample App is now at version 1.1."
    shot "$doc" "lang-$CP-success-document"
    press "$doc" Return
    wait_gone "$doc" 10
  else
    fail "success document shown"
  fi
  check "progress window: the log ends in the system's language" wait_log "$DONE"
  check "progress window: the hashing lines' prefix" eval 'read_log | grep -qF -- "$HASHING"'
  check "progress window: header line" has "$HEADER"
  check "progress window: copyright label" has "$LABEL"
  check "progress window: check box" has "$BOX"
  check "progress window: Close button" has "$CLOSE"
  shot "$MAIN" "lang-$CP-finished"
  click_progress_button "$MAIN"
  wait_app 20 || fail "window closed by Close"
  check "exit code 0" [ "${E2E_EXIT:-x}" = 0 ]
  check "installation is 1.1" same_tree "$W/app" "$W/trees/new"
else
  fail "progress window opened"
fi

e2e_finish
status=$?
if [ -z "${WYM_E2E_AGAIN:-}" ]; then
  WYM_E2E_AGAIN=1 WYM_LOCALE=ja_JP.UTF-8 bash "$0" || status=1
fi
exit $status
