#!/usr/bin/env bash
# Time of an unattended add of one large file under Wine, for two updater
# stubs (say, before and after a change), beside `wine cmd /c copy` of the
# same file. The progress window is on screen (Xvfb), as a user has it.
#
#   bench/wine_progress.sh [MEGABYTES] [STUB...]
#
# Defaults: 100 MB, and build/win64/wymupd.exe. Each stub runs three times;
# the lines give the seconds of each run. Needs the native tree (for the
# package maker) and the Windows tree.
#
# Xvfb has no window manager, and Wine's X11 driver waits 2 s for one when
# a managed window is hidden (the progress window at its end: "wait for
# withdrawn state timed out"). Each stub is therefore timed twice: as the
# end-to-end tests run it, and with Wine's "Managed" X11 setting off, which
# leaves the updater's own cost.
set -u
source "$(dirname "$0")/../tests/e2e/lib.sh"
MB=${1:-100}
shift || true
STUBS=("$@")
[ ${#STUBS[@]} -gt 0 ] || STUBS=("$E2E_WIN_BUILD/wymupd.exe")

e2e_start || exit 1
W=$E2E_WORK
mkdir -p "$W/old" "$W/new"
printf 'kept\r\n' > "$W/old/keep.txt"
cp "$W/old/keep.txt" "$W/new/keep.txt"
head -c $((MB << 20)) /dev/urandom > "$W/new/big.bin"
reg_set 'HKCU\Software\WymBench' InstallDir "$(winpath "$W/app")"

seconds() { local s=$1 e=$2; awk -v s="$s" -v e="$e" 'BEGIN { printf "%.2f", e - s }'; }

X11KEY='HKCU\Software\Wine\X11 Driver'
for managed in Y N; do
wine reg add "$X11KEY" /v Managed /t REG_SZ /d $managed /f >/dev/null 2>&1
wineserver -w
for stub in "${STUBS[@]}"; do
  E2E_STUB=$stub make_update "$W/Update.exe" "$W/old" "$W/new" --reg-hkcu 'Software\WymBench' InstallDir \
    || { echo "package not built for $stub"; exit 1; }
  times=()
  for run in 1 2 3; do
    rm -rf "$W/app"
    cp -r "$W/old" "$W/app"
    start=$(date +%s.%N)
    run_app "$W/Update.exe" -F
    wait_app 300 || { echo "$stub: still running after 300 s"; exit 1; }
    end=$(date +%s.%N)
    cmp -s "$W/app/big.bin" "$W/new/big.bin" || { echo "$stub: big.bin differs (exit $E2E_EXIT)"; exit 1; }
    times+=("$(seconds "$start" "$end")")
  done
  echo "managed=$managed updater $stub ($(stat -c %s "$stub") bytes), add of $MB MB: ${times[*]} s"
done
done

times=()
for run in 1 2 3; do
  rm -f "$W/copy.bin"
  start=$(date +%s.%N)
  wine cmd /c copy "$(winpath "$W/new/big.bin")" "$(winpath "$W/copy.bin")" >/dev/null 2>&1
  end=$(date +%s.%N)
  times+=("$(seconds "$start" "$end")")
done
echo "wine cmd /c copy of $MB MB: ${times[*]} s"
