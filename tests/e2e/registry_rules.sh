#!/usr/bin/env bash
# The registry folder rules against Wine's real registry: creates the values
# that the RegistryLive tests of the Windows test_package.exe expect, runs
# those tests, and removes the values again.
#
# Uses $WINEPREFIX when set, else a throwaway prefix removed at the end.
# The Windows build tree defaults to build/win64 (override: WYM_WIN_BUILD).
set -u
export LC_ALL=${WYM_LOCALE:-C.UTF-8}
unset LANGUAGE
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WIN_BUILD=${WYM_WIN_BUILD:-$ROOT/build/win64}
TEST_EXE=$WIN_BUILD/tests/test_package.exe
export WINEDEBUG=-all

if [ ! -f "$TEST_EXE" ]; then
  echo "FAIL registry rules: $TEST_EXE is not built" >&2
  exit 1
fi

OWN_PREFIX=
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d /tmp/wym-reg-XXXXXX)
  OWN_PREFIX=$WINEPREFIX
fi
export WINEPREFIX

cleanup() {
  wine reg delete 'HKCU\Software\wymtest' /f >/dev/null 2>&1
  wine reg delete 'HKLM\Software\wymtest' /f >/dev/null 2>&1
  if [ -n "$OWN_PREFIX" ]; then
    wineserver -k >/dev/null 2>&1
    rm -rf "$OWN_PREFIX"
  fi
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi

add() {
  if ! wine reg add "$1" /v "$2" /d "$3" /f >/dev/null 2>&1; then
    echo "FAIL registry rules: could not create $1 $2" >&2
    exit 1
  fi
}
add 'HKCU\Software\wymtest' InstallDir 'C:\wymtest\App'
add 'HKCU\Software\wymtest' Long "$(printf 'L%.0s' $(seq 1 300))"
add 'HKLM\Software\wymtest' InstallDir 'C:\wymtest\Machine'
add 'HKLM\Software\wymtest' Vendor 'wymtest\Vendor'
add 'HKCU\Software\wymtest\Vendor' Folder 'C:\wymtest\FromLookup'

# Let the registry writes reach the server before the test reads them.
wineserver -w 2>/dev/null || true

out=$(WYM_REGISTRY_LIVE=1 wine "$TEST_EXE" --gtest_filter='RegistryLive*' 2>&1)
rc=$?
echo "$out" | tail -n 20
# A skipped or absent test proves nothing.
if [ $rc -eq 0 ] && echo "$out" | grep -q '^\[  PASSED  \] [1-9]' && ! echo "$out" | grep -q 'SKIPPED'; then
  echo "PASS registry rules"
  exit 0
fi
echo "FAIL registry rules"
exit 1
