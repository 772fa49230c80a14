#!/usr/bin/env bash
# Runs a real update end to end: builds the native updater, makes a
# self-extracting update of a small application (version 1.0 -> 1.1: two
# changed binaries, a changed text in a subfolder, an added and a deleted
# file), applies it to an installed copy of 1.0 as a user would (answers on
# standard input), checks that the installation is now exactly 1.1, and then
# runs the same update once more, which must refuse the installed files and
# change nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh

echo "== building the native updater"
cmake --preset native >/dev/null
cmake --build --preset native --target wymupd wym_core wym_writer wym_encoder
NATIVE=$ROOT/build/native

export WYM_NATIVE_BUILD=$NATIVE
# shellcheck source=../tests/e2e/lib.sh
source tests/e2e/lib.sh

WORK=$(mktemp -d /tmp/wym-demo-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
make_trees "$WORK"
cp -r "$WORK/old" "$WORK/installed"

echo "== making the self-extracting update"
maker=$(e2e_maker)
"$maker" --stub "$NATIVE/wymupd" --old "$WORK/old" --new "$WORK/new" --out "$WORK/DemoUpdate" \
  --title "Demo App" --from 1.0 --to 1.1 --copyright "(c) Demo Software" --ask
chmod +x "$WORK/DemoUpdate"

status=0
echo
echo "== run 1: confirm, name the installation folder, delete the backups at the end"
set +e
printf 'y\n%s\ny\n' "$WORK/installed" | "$WORK/DemoUpdate"
code=$?
set -e
echo "(exit code $code)"
if [ "$code" -eq 0 ] && diff -r "$WORK/installed" "$WORK/new" >/dev/null; then
  echo "OK: the installation is now exactly version 1.1"
else
  echo "FAILED: the installation is not version 1.1"; status=1
fi
if [ -n "$(find "$WORK/installed" -name '*.old')" ]; then
  echo "FAILED: backups were left behind"; status=1
fi

echo
echo "== run 2: the same update again; the installed files are no longer 1.0"
set +e
printf 'y\n%s\n' "$WORK/installed" | "$WORK/DemoUpdate"
code=$?
set -e
echo "(exit code $code)"
if [ "$code" -eq 255 ] && diff -r "$WORK/installed" "$WORK/new" >/dev/null; then
  echo "OK: refused with exit code 255, nothing changed"
else
  echo "FAILED: the second run should have been refused without changes"; status=1
fi
# ---- Windows part ------------------------------------------------------------
# The same kind of update for the Windows updater: the sample application of
# examples/ (1.0 -> 1.1), a self-extracting Update.exe from the Windows stub
# with a registry rule, applied unattended (-F) under Wine on a virtual
# display. It prints the progress window's log, proves that the folder is now
# 1.1 and saves a picture of the window as out/demo.png.
echo
echo "== Windows: building the Windows updater and the package builder"
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target wymupd
cmake --build --preset native --target wym
WIN_STUB=$ROOT/build/win64/wymupd.exe

WINWORK=$(mktemp -d /tmp/wym-demo-win-XXXXXX)
cp -r "$ROOT/examples/app-1.0" "$WINWORK/installed"
cat > "$WINWORK/demo.toml" <<TOML
version = 200
title = "Sample App"
old_version = "1.0"
new_version = "1.1"
copyright = "Copyright (C) 2024 Example Software"
old = "$ROOT/examples/app-1.0"
new = "$ROOT/examples/app-1.1"
delete_backups = true
compression = "zlib"

[[rule]]
kind = "registry"
root = "HKCU"
key = 'Software\\Example\\Sample App'
value = "InstallDir"

[[documents]]
code_page = 0
success = "Sample App is now at version 1.1."
TOML

echo "== Windows: making Update.exe"
"$NATIVE/wym" build "$WINWORK/demo.toml" --stub "$WIN_STUB" -o "$WINWORK/Update.exe"

echo "== Windows: a fresh Wine prefix on a virtual display"
E2E_OUT=$ROOT/out
set +e  # the section checks every step itself
e2e_start
trap 'e2e_stop; rm -rf "$WORK" "$WINWORK"' EXIT
reg_set 'HKCU\Software\Example\Sample App' InstallDir "$(winpath "$WINWORK/installed")"

echo "== Windows: Update.exe -F"
run_app "$WINWORK/Update.exe" -F
win_status=0
main=$(wait_window "アップデータ" 30) || { echo "FAILED: no progress window"; win_status=1; }
# The package shows its success document once every file is done: the
# window then stands at 100.0% with the whole log.
if [ "$win_status" -eq 0 ] && doc=$(wait_window "ドキュメント" 60); then
  # Out of the way of the progress window, which then repaints.
  xdotool windowmove "$doc" 0 590
  sleep 1.5
  shot "$main" demo
  # The window has no frame on a display without a window manager: draw its
  # caption above the picture.
  convert "$ROOT/out/demo.png" -background '#2f5d9b' -gravity north -splice 0x26 \
    -font /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf -pointsize 14 -fill white \
    -annotate +0+4 "$(window_title "$main")" "$ROOT/out/demo.png"
  echo "saved out/demo.png"
  echo "-- log of the progress window --"
  read_log || echo "(the log could not be read)"
  echo "--"
  press "$doc" Return
else
  echo "FAILED: the success document did not appear"; win_status=1
fi
if wait_app 60; then
  echo "(exit code $E2E_EXIT; the window closed by itself)"
  [ "$E2E_EXIT" -eq 0 ] || win_status=1
else
  echo "FAILED: the unattended run did not end"; win_status=1
fi
if diff -r "$WINWORK/installed" "$ROOT/examples/app-1.1" >/dev/null; then
  echo "OK: the installation is now exactly version 1.1"
else
  echo "FAILED: the installation is not version 1.1"; win_status=1
fi
[ "$win_status" -eq 0 ] || status=1
set -e

exit $status
