#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest. The test command makes a
# throwaway prefix per run and exports WINEPREFIX; run alone, this script
# makes one under the build tree.
set -u
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="${TMPDIR:-/tmp}/wym-wine-$(id -u)"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
