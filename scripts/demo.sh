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
exit $status
