#!/usr/bin/env bash
# The install forms: `cmake --install` and the Debian package put wym, the
# four updaters, the texts, the manual and the completion in place; the
# installed wym finds its Windows updater by itself (the extended one for
# the example, whose updates are in the extended layout) and builds the
# example, and the CI recipe of examples/ci turns the example's 1.0 into
# 1.1 under Wine with it.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
NB=$E2E_NATIVE_BUILD
[ -f "$E2E_STUB" ] || { echo "FAIL missing $E2E_STUB: build the win64 tree first"; exit 1; }
W=$(mktemp -d /tmp/wym-install-XXXXXX)
trap 'rm -rf "$W"' EXIT

# same_code <stub> <update>: the update starts with the stub's sections up to
# its resources, which the builder rewrites for each update.
same_code() {
  local hex
  hex=$(x86_64-w64-mingw32-objdump -h "$1" | while read -r _ name _ _ _ offset _; do
    [ "$name" = .rsrc ] && echo "$offset"; done)
  [ -n "$hex" ] && cmp -s -i 1024 -n $((16#$hex - 1024)) "$1" "$2"
}

cmake --install "$NB" --prefix "$W/prefix" >/dev/null
for f in bin/wym lib/wym/wymupd lib/wym/wymupd.exe lib/wym/wymupd-x lib/wym/wymupd-x.exe share/wym/texts.tsv share/man/man1/wym.1 \
         share/wym/LICENSE share/wym/THIRD-PARTY-NOTICES.md share/doc/wym/copyright share/doc/wym/THIRD-PARTY-NOTICES.md \
         share/bash-completion/completions/wym share/doc/wym/examples/demo.toml share/doc/wym/examples/ci/build-update.sh; do
  check "cmake --install: $f" [ -f "$W/prefix/$f" ]
done
check "the manual renders and names every command" eval \
  'MANWIDTH=100 man -l "$W/prefix/share/man/man1/wym.1" 2>/dev/null | grep -q "wym apply-diff"'
check "bash completion offers the commands" eval \
  'bash -c "source \"$W/prefix/share/bash-completion/completions/wym\"; COMP_WORDS=(wym b); COMP_CWORD=1; _wym; echo \${COMPREPLY[*]}" | grep -qx "build batch"'

(cd "$NB" && cpack -G DEB -B "$W/deb" >"$W/cpack.log" 2>&1) || true
DEB=$(ls "$W"/deb/wym_*.deb 2>/dev/null | head -n1)
check "cpack made a .deb" [ -n "$DEB" ]
[ -n "$DEB" ] || tail -n 20 "$W/cpack.log" >&2
if [ -n "$DEB" ]; then
  check ".deb: depends on its libraries" eval 'dpkg-deb -f "$DEB" Depends | grep -q libdivsufsort'
  dpkg -x "$DEB" "$W/root"
  R=$W/root/usr
  check ".deb: the Windows updaters beside the builder's lib" [ -f "$R/lib/wym/wymupd.exe" -a -f "$R/lib/wym/wymupd-x.exe" ]
  check ".deb: the license and the third-party notices" \
    [ -f "$R/share/doc/wym/copyright" -a -f "$R/share/doc/wym/THIRD-PARTY-NOTICES.md" -a -f "$R/share/wym/LICENSE" ]
  (cd "$W" && "$R/bin/wym" build "$R/share/doc/wym/examples/demo.toml" -o "$W/Update.exe" >"$W/build.out" 2>&1)
  check ".deb: the installed wym builds the example without --stub" eval 'grep -q "3 updated, 2 added, 1 deleted" "$W/build.out"'
  check ".deb: with the installed extended Windows updater in front" same_code "$R/lib/wym/wymupd-x.exe" "$W/Update.exe"
  (cd "$W" && "$R/bin/wym" build "$R/share/doc/wym/examples/demo.toml" --layout standard -o "$W/Standard.exe" \
     >/dev/null 2>&1)
  check ".deb: the standard layout takes the installed standard updater" same_code "$R/lib/wym/wymupd.exe" "$W/Standard.exe"
  check ".deb: the CI recipe builds and tests the update under Wine" eval \
    'TITLE="Sample App" WYM="$R/bin/wym" bash "$R/share/doc/wym/examples/ci/build-update.sh" \
       "$R/share/doc/wym/examples/app-1.0" "$R/share/doc/wym/examples/app-1.1" "$W/CI-Update.exe" >"$W/ci.out" 2>&1'
  grep -q OK "$W/ci.out" || cat "$W/ci.out"
fi
e2e_finish
