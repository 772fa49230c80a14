#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both presets, runs the
# unit tests natively and under Wine, then the end-to-end tests.
set -euo pipefail
# The locale is this script's own, whatever the caller has (none, POSIX or
# another): C.UTF-8 for the tools, code page 1252 for Wine;
# the runs under code page 932 name theirs (WYM_LOCALE=ja_JP.UTF-8).
export LC_ALL=C.UTF-8
unset LANGUAGE
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh

JOBS=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$JOBS"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$JOBS"

# One throwaway Wine prefix for this run.
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/wym-wine-XXXXXX)
export WINEPREFIX
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"; }
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 || true

status=0
echo "== unit tests, native"
ctest --preset native -j "$JOBS" || status=1
echo "== unit tests, Windows build under Wine (code page 1252)"
ctest --preset win64 -j 4 || status=1
echo "== unit tests, Windows build under Wine (code page 932)"
WYM_LOCALE=ja_JP.UTF-8 ctest --preset win64 -j 4 || status=1

# Each end-to-end script is stopped after E2E_LIMIT seconds: a run that
# waits for something that never comes fails instead of hanging the suite.
E2E_LIMIT=900
if [ -d tests/e2e ] && ls tests/e2e/*.sh >/dev/null 2>&1; then
  echo "== end-to-end tests"
  for t in tests/e2e/*.sh; do
    case "$(basename "$t")" in lib*.sh) continue ;; esac
    echo "-- $t"
    rc=0
    timeout --kill-after=30 "$E2E_LIMIT" bash "$t" || rc=$?
    if [ "$rc" -eq 0 ]; then echo "PASS $t"
    elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then echo "FAIL $t (stopped: still running after $E2E_LIMIT s)"; status=1
    else echo "FAIL $t"; status=1; fi
  done
fi
exit $status
