#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest. The test command makes a
# throwaway prefix per run and exports WINEPREFIX; run alone, this script
# makes one under the build tree.
set -u
# Wine takes its code page from the locale: 1252 unless the caller names
# another run's locale (WYM_LOCALE=ja_JP.UTF-8 gives 932); the caller's own
# LANG and LC_* are never used.
export LC_ALL=${WYM_LOCALE:-C.UTF-8}
unset LANGUAGE
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="${TMPDIR:-/tmp}/wym-wine-$(id -u)"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
