#!/usr/bin/env bash
# Builds Update.exe from two release folders and tests it under Wine before
# it is published: a copy of the old release, found through the registry
# value an installer would have written, is updated silently (/S, with a log
# file) and must then equal the new release byte for byte. A failed update
# fails the job with the updater's exit code and its log; the run never
# waits for a person, whatever the package asks.
#
#   build-update.sh OLD_RELEASE NEW_RELEASE OUT.exe
#
# Environment: WYM (default: wym on the PATH), TITLE (default: the name of
# NEW_RELEASE's parent folder), OLD_VERSION and NEW_VERSION (default: the
# names of the two folders), WYM_STUB (default: the builder's own
# wymupd-x.exe, or wymupd.exe when no file is updated). Needs wine and
# xvfb-run (Debian: wine, xvfb, xauth).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 OLD_RELEASE NEW_RELEASE OUT.exe" >&2; exit 2; }
OLD=$(cd "$1" && pwd); NEW=$(cd "$2" && pwd); OUT=$3
WYM=${WYM:-wym}
TITLE=${TITLE:-$(basename "$(dirname "$NEW")")}
OLD_VERSION=${OLD_VERSION:-$(basename "$OLD")}
NEW_VERSION=${NEW_VERSION:-$(basename "$NEW")}
KEY="Software\\$TITLE"

WORK=$(mktemp -d)
trap 'WINEPREFIX=$WORK/prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT

# The description: the installer's registry value first, then ask the user.
cat > "$WORK/update.toml" <<TOML
title = "$TITLE"
old_version = "$OLD_VERSION"
new_version = "$NEW_VERSION"
old = '$OLD'
new = '$NEW'

[[rule]]
kind = "registry"
root = "HKCU"
key = '$KEY'
value = "InstallDir"

[[rule]]
kind = "ask"
TOML

# --strict: a name that works only on some systems stops the release.
"$WYM" --strict build "$WORK/update.toml" -o "$OUT" ${WYM_STUB:+--stub "$WYM_STUB"}

# The test: a fresh Wine prefix, the old release where the registry says.
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || true
wineserver -w
cp -r "$OLD" "$WORK/installed"
wine reg add "HKCU\\$KEY" /v InstallDir /t REG_SZ /d "Z:$(echo "$WORK/installed" | sed 's|/|\\|g')" /f >/dev/null 2>&1
wineserver -w
set +e
# No window and no question: the time limit only guards against Wine itself.
timeout 600 xvfb-run -a wine "$OUT" /S "/LOG=Z:$(echo "$WORK/update.log" | sed 's|/|\\|g')" >"$WORK/wine.log" 2>&1
code=$?
set -e
if [ "$code" -ne 0 ]; then
  echo "FAIL: $OUT /S exited with $code (see the exit codes in wym's README); its log:" >&2
  cat "$WORK/update.log" >&2 2>/dev/null || cat "$WORK/wine.log" >&2
  exit 1
fi
if ! diff -r "$WORK/installed" "$NEW" >/dev/null; then
  echo "FAIL: the updated copy differs from $NEW" >&2; diff -rq "$WORK/installed" "$NEW" >&2 || true; exit 1
fi
echo "OK: $OUT turns $OLD_VERSION into $NEW_VERSION"
