#!/usr/bin/env bash
# One Update.exe for every installed version, under Wine: four real
# releases of an npm package with a Windows DLL inside (@parcel/watcher's
# win32-x64 build, about 260 KB each, fetched once with `npm pack` into
# $WYM_E2E_CACHE, default build/e2e-cache) go into one description as
# archives; the batch brings an installation of each of the three older
# ones to the newest, finds the newest up to date, and refuses one with an
# edited file, naming it and changing nothing.
set -u
source "$(dirname "$0")/lib.sh"

PACKAGE=@parcel/watcher-win32-x64
VERSIONS=(2.5.1 2.5.4 2.5.6 2.6.0)
CACHE=${WYM_E2E_CACHE:-$E2E_ROOT/build/e2e-cache}
WYM=$E2E_NATIVE_BUILD/wym
STUB=$E2E_WIN_BUILD/wymupd-x.exe

mkdir -p "$CACHE"
for v in "${VERSIONS[@]}"; do
  tgz=$CACHE/parcel-watcher-win32-x64-$v.tgz
  if [ ! -s "$tgz" ]; then
    # npm when there is one, else the registry's tarball address directly.
    if command -v npm >/dev/null; then
      (cd "$CACHE" && timeout 120 npm pack --silent "$PACKAGE@$v" >/dev/null 2>&1) || rm -f "$tgz"
    else
      timeout 120 python3 -c 'import sys, urllib.request; urllib.request.urlretrieve(sys.argv[1], sys.argv[2])' \
        "https://registry.npmjs.org/$PACKAGE/-/watcher-win32-x64-$v.tgz" "$tgz.part" && mv "$tgz.part" "$tgz" ||
        rm -f "$tgz.part"
    fi
    [ -s "$tgz" ] || { echo "e2e: could not fetch $PACKAGE@$v from the npm registry (and it is not in $CACHE)" >&2; exit 1; }
  fi
done

e2e_start || exit 1
W=$E2E_WORK
for v in "${VERSIONS[@]}"; do
  mkdir -p "$W/rel/$v"
  tar -xzf "$CACHE/parcel-watcher-win32-x64-$v.tgz" -C "$W/rel/$v"
done
NEWEST=$W/rel/2.6.0/package

{
  echo 'title = "watcher"'
  echo 'new_version = "2.6.0"'
  echo "new_archive = '$CACHE/parcel-watcher-win32-x64-2.6.0.tgz'"
  for v in 2.5.1 2.5.4 2.5.6; do
    printf '[[from]]\nversion = "%s"\narchive = '"'"'%s'"'"'\n' "$v" "$CACHE/parcel-watcher-win32-x64-$v.tgz"
  done
  printf '[[rule]]\nkind = "registry"\nroot = "HKCU"\nkey = '"'"'Software\\WymBatchPlan'"'"'\nvalue = "Folder"\n'
} > "$W/batch.toml"

"$WYM" build "$W/batch.toml" --stub "$STUB" -o "$W/Update.exe" > "$W/build.txt" 2>&1
check "one Update.exe built from four releases" [ $? -eq 0 ]
cat "$W/build.txt"
"$WYM" info "$W/Update.exe" > "$W/info.txt" 2>&1
# The plan table's figures are those of the packages in the file.
plan_rows() { sed -n '/^  from /,/^  total/p' "$1"; }
same_plan() { [ -n "$(plan_rows "$W/build.txt")" ] && [ "$(plan_rows "$W/build.txt")" = "$(plan_rows "$W/info.txt")" ]; }
check "wym info shows the builder's plan again" same_plan
sizes_total=$(awk '/^  \[[0-9]+\]$/ { p = 1 } p && /^    size: / { s += $2; p = 0 } END { print s }' "$W/info.txt")
table_total=$(plan_rows "$W/info.txt" | awk '/^  total/ { gsub(",", "", $2); print $2 }')
check "the plan's total is the sum of the packages ($sizes_total)" [ "$sizes_total" = "$table_total" ]

# The DLL of these releases is small and changed throughout: its difference
# data codes it whole, after the old one (so the runs below apply that form
# through the extended updater).
"$WYM" diff "$W/rel/2.5.1/package/watcher.node" "$NEWEST/watcher.node" -o "$W/watcher.wyf" > "$W/diff.txt"
check "wym diff: 2.5.1 to 2.6.0 codes the DLL whole" grep -q "form: the whole file after the old one" "$W/diff.txt"

reg_set 'HKCU\Software\WymBatchPlan' Folder "$(winpath "$W/app")"
install() { rm -rf "$W/app"; cp -a "$1" "$W/app"; }

for v in 2.5.1 2.5.4 2.5.6; do
  install "$W/rel/$v/package"
  run_app "$W/Update.exe" -F
  if wait_app 60; then
    check "$v: exit code 0" [ "$E2E_EXIT" = 0 ]
    check "$v: the installation is 2.6.0, byte for byte" same_tree "$W/app" "$NEWEST"
    check "$v: no backup or journal left" [ -z "$(cd "$W/app" && find . -name '*.old' -o -name '~wym*')" ]
  else
    fail "$v: the unattended run ended by itself"
  fi
done

# The newest, attended (so that the window stays to be read): success with
# one line, and nothing changed.
install "$NEWEST"
touch -d '2001-01-01' "$W/app"/*
cp -a "$W/app" "$W/before"
run_app "$W/Update.exe"
MAIN=$(wait_window "Updater" 20) || fail "2.6.0: the progress window opened"
# Each package of the batch asks before it looks at the files.
for v in 2.5.1 2.5.4 2.5.6; do
  box=$(wait_new_window 10 "$MAIN") && press "$box" y && wait_gone "$box" 10
done
check "2.6.0: the log says it is up to date" wait_log "This installation is already the new version." 30
check "2.6.0: the log says the run ended" wait_log "The update has finished." 10
click_progress_button "$MAIN"
wait_app 20 || fail "2.6.0: the window closed by Close"
check "2.6.0: exit code 0" [ "${E2E_EXIT:-x}" = 0 ]
untouched() { [ -z "$(cd "$W/app" && find . -type f -newer "$W/build.txt")" ] && same_tree "$W/app" "$W/before"; }
check "2.6.0: nothing changed (bytes and times)" untouched

# 2.5.4 with its DLL edited: none of the versions the batch knows.
install "$W/rel/2.5.4/package"
printf 'edited' | dd of="$W/app/watcher.node" bs=1 seek=4096 conv=notrunc 2>/dev/null
rm -rf "$W/before"; cp -a "$W/app" "$W/before"
run_app "$W/Update.exe" -F
MAIN=$(wait_window "Updater" 20) || fail "edited: the progress window opened"
check "edited: the log names the file" wait_log "watcher.node] differs from every version this update knows." 30
check "edited: the log says its old files differ" wait_log "[Error] A file of the old version has other contents" 10
click_progress_button "$MAIN"
wait_app 20 || fail "edited: the window closed by Close"
check "edited: exit code non-zero (${E2E_EXIT:-none})" [ "${E2E_EXIT:-0}" != 0 ]
check "edited: nothing changed" same_tree "$W/app" "$W/before"
check "edited: no backup or journal left" [ -z "$(cd "$W/app" && find . -name '*.old' -o -name '~wym*')" ]

e2e_finish
