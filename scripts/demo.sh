#!/usr/bin/env bash
# Runs a real update end to end. The update is examples/demo.toml: the sample
# application of examples/ from 1.0 to 1.1 (two changed binaries, a changed
# text, two added files, one deleted). The package builder makes it into a
# self-extracting update twice, once with the native updater and once with
# the Windows one.
# Native: applied to an installed copy of 1.0 as a user would (answers on
# standard input), checked to be exactly 1.1, then run once more, which must
# refuse the installed files and change nothing.
# Windows: Update.exe -F under Wine on a virtual display, the folder found
# through the registry value the installer would have written.
set -euo pipefail
# The locale is this script's own, whatever the caller has (none, POSIX or
# another): C.UTF-8 for the tools, and code page 1252 for Wine.
export LC_ALL=C.UTF-8
unset LANGUAGE
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh

echo "== building the native updater"
cmake --preset native >/dev/null
cmake --build --preset native --target wymupd-x wym
NATIVE=$ROOT/build/native

export WYM_NATIVE_BUILD=$NATIVE
# shellcheck source=../tests/e2e/lib.sh
source tests/e2e/lib.sh

WORK=$(mktemp -d /tmp/wym-demo-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp -r "$ROOT/examples/app-1.0" "$WORK/installed"

echo "== making the update from examples/demo.toml with the native updater"
"$NATIVE/wym" build examples/demo.toml --stub "$NATIVE/wymupd-x" -o "$WORK/DemoUpdate"
chmod +x "$WORK/DemoUpdate"

status=0
echo
echo "== run 1: confirm, name the installation folder (there is no registry here), close the document"
set +e
printf 'y\n%s\n\n' "$WORK/installed" | "$WORK/DemoUpdate"
code=$?
set -e
echo "(exit code $code)"
if [ "$code" -eq 0 ] && diff -r "$WORK/installed" "$ROOT/examples/app-1.1" >/dev/null; then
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
# The console updater's exit code says what happened: 5, not this version.
if [ "$code" -eq 5 ] && diff -r "$WORK/installed" "$ROOT/examples/app-1.1" >/dev/null; then
  echo "OK: refused with exit code 5 (not this version), nothing changed"
else
  echo "FAILED: the second run should have been refused without changes"; status=1
fi
# ---- Windows part ------------------------------------------------------------
# The same package as a self-extracting Update.exe from the Windows stub,
# applied unattended (-F) under Wine on a virtual display. It prints the
# progress window's log, proves that the folder is now 1.1 and saves a
# picture of the window as out/demo.png.
echo
echo "== Windows: building the Windows updater and the package builder"
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target wymupd-x
WIN_STUB=$ROOT/build/win64/wymupd-x.exe

WINWORK=$(mktemp -d /tmp/wym-demo-win-XXXXXX)
cp -r "$ROOT/examples/app-1.0" "$WINWORK/installed"

echo "== Windows: making Update.exe"
"$NATIVE/wym" build examples/demo.toml --stub "$WIN_STUB" -o "$WINWORK/Update.exe"

echo "== Windows: a fresh Wine prefix on a virtual display"
E2E_OUT=$ROOT/out
set +e  # the section checks every step itself
e2e_start
trap 'e2e_stop; rm -rf "$WORK" "$WINWORK" || true' EXIT
reg_set 'HKCU\Software\Example\Sample App' InstallDir "$(winpath "$WINWORK/installed")"

echo "== Windows: Update.exe -F"
run_app "$WINWORK/Update.exe" -F
win_status=0
# English on a system of code page 1252, Japanese at 932: the package has both.
main=$(wait_window "アップデータ|Updater" 30) || { echo "FAILED: no progress window"; win_status=1; }
# The package shows its success document once every file is done: the
# window then stands at 100.0% with the whole log.
if [ "$win_status" -eq 0 ] && doc=$(wait_window "^(ドキュメント|Document)$" 60); then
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
