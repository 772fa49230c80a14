#!/usr/bin/env bash
# Where installers put an application: one registered by a 32-bit installer
# (the 32-bit registry view, Program Files (x86)) and one registered by a
# 64-bit installer (the system's view, Program Files) are each found and
# updated, and so are installation folders whose names the system's code
# page cannot hold (Cyrillic and Japanese on a 1252 system).
set -u
source "$(dirname "$0")/lib.sh"
e2e_start || exit 1
W=$E2E_WORK
C=$WINEPREFIX/drive_c
make_trees "$W/trees"

# updated <what> <exe> <installation>: an unattended run that ends by
# itself with 0 and leaves exactly version 1.1 (the backups deleted).
updated() {
  local what=$1 exe=$2 dir=$3
  run_app "$exe" -F
  if wait_app 60; then
    check "$what: exit code 0" [ "$E2E_EXIT" = 0 ]
    check "$what: the installation is 1.1" same_tree "$dir" "$W/trees/new"
  else
    fail "$what: the run ended by itself"
  fi
}
install_old() { rm -rf "$1"; mkdir -p "$(dirname "$1")"; cp -r "$W/trees/old" "$1"; }
# reg_view <32|64> <key> <value name> <data>
reg_view() {
  timeout 60 wine reg add "$2" /v "$3" /t REG_SZ /d "$4" /reg:"$1" /f >/dev/null 2>&1 ||
    { echo "e2e: could not set $2 $3 in the $1-bit view" >&2; return 1; }
}

# ---- both registry views ----
install_old "$C/Program Files (x86)/WymApp32"
reg_view 32 'HKLM\Software\WymViews32' InstallDir 'C:\Program Files (x86)\WymApp32'
make_update "$W/Reg32.exe" "$W/trees/old" "$W/trees/new" --reg-hklm 'Software\WymViews32' InstallDir ||
  fail "32-bit view package built"
updated "/reg:32 under Program Files (x86)" "$W/Reg32.exe" "$C/Program Files (x86)/WymApp32"

install_old "$C/Program Files/WymApp64"
reg_view 64 'HKLM\Software\WymViews64' InstallDir 'C:\Program Files\WymApp64'
make_update "$W/Reg64.exe" "$W/trees/old" "$W/trees/new" --reg-hklm 'Software\WymViews64' InstallDir ||
  fail "64-bit view package built"
updated "/reg:64 under Program Files" "$W/Reg64.exe" "$C/Program Files/WymApp64"

# Both views hold the value; the 32-bit one names a folder that is gone (an
# uninstalled 32-bit version): the one that exists is updated.
install_old "$C/Program Files/WymBoth"
reg_view 32 'HKLM\Software\WymBoth' InstallDir 'C:\Program Files (x86)\WymBoth'
reg_view 64 'HKLM\Software\WymBoth' InstallDir 'C:\Program Files\WymBoth'
make_update "$W/Both.exe" "$W/trees/old" "$W/trees/new" --reg-hklm 'Software\WymBoth' InstallDir ||
  fail "two-view package built"
updated "both views, the 32-bit folder gone" "$W/Both.exe" "$C/Program Files/WymBoth"

# ---- both program-files folders (special folder 2) ----
install_old "$C/Program Files (x86)/WymSpecial32"
make_update "$W/Special32.exe" "$W/trees/old" "$W/trees/new" --special-folder 2 WymSpecial32 ||
  fail "program-files package built"
updated "program files: the 32-bit programs' folder" "$W/Special32.exe" "$C/Program Files (x86)/WymSpecial32"
install_old "$C/Program Files/WymSpecial64"
make_update "$W/Special64.exe" "$W/trees/old" "$W/trees/new" --special-folder 2 WymSpecial64 ||
  fail "program-files package built"
updated "program files: the system's own folder" "$W/Special64.exe" "$C/Program Files/WymSpecial64"

# ---- folders outside the system's code page ----
make_update "$W/Unicode.exe" "$W/trees/old" "$W/trees/new" --reg-hkcu 'Software\WymUnicode' InstallDir ||
  fail "unicode package built"
for name in Приложение アプリ; do
  install_old "$W/$name"
  reg_set 'HKCU\Software\WymUnicode' InstallDir "$(winpath "$W/$name")"
  updated "folder $name" "$W/Unicode.exe" "$W/$name"
  # A silent run's log names the folder as it is (the log is UTF-8).
  install_old "$W/$name"
  run_app "$W/Unicode.exe" /S "/LOG=$(winpath "$W/log.txt")"
  if wait_app 60; then
    check "folder $name, silent: exit code 0" [ "$E2E_EXIT" = 0 ]
    check "folder $name, silent: the installation is 1.1" same_tree "$W/$name" "$W/trees/new"
    check "folder $name, silent: the log names the folder" grep -qF "$name" "$W/log.txt"
  else
    fail "folder $name, silent: the run ended by itself"
  fi
done

e2e_finish
