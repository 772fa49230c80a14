#!/usr/bin/env bash
# A vendor signs the self-extracting file (Authenticode): the signature must
# verify, and the signed file must still find and apply its package, since
# the updater ends the package where the certificate table begins. The same
# file unsigned must behave as before.
#
# Uses the Windows updater (only a PE image can carry a signature), a
# throwaway certificate made here, and the golden package that finds its
# folder ("app") beside the updater and asks nothing.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

STUB=$E2E_WIN_BUILD/wymupd.exe
PACKAGE=$E2E_ROOT/tests/fixtures/golden/apply_relative_folder.wym
IMAGE=172032  # the program image the container is appended to (0x2A000)

if [ ! -f "$STUB" ]; then
  echo "FAIL no Windows updater at $STUB: build the win64 tree first (a native program cannot be signed)"
  exit 1
fi
e2e_start
W=$E2E_WORK

# The self-extracting file: the program padded with zeros to the image size, then the package.
stub_size=$(stat -c %s "$STUB")
if [ "$stub_size" -gt "$IMAGE" ]; then
  fail "the updater ($stub_size bytes) does not fit the program image of $IMAGE bytes"
  e2e_finish
  exit 1
fi
cp "$STUB" "$W/plain.exe"
truncate -s "$IMAGE" "$W/plain.exe"
cat "$PACKAGE" >> "$W/plain.exe"

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=wym signing test" \
  -keyout "$W/key.pem" -out "$W/cert.pem" >/dev/null 2>&1
osslsigncode sign -certs "$W/cert.pem" -key "$W/key.pem" -h sha256 -n "Golden App update" \
  -in "$W/plain.exe" -out "$W/Update.exe" >/dev/null
verify() {
  osslsigncode verify -in "$W/Update.exe" -CAfile "$W/cert.pem" >"$W/verify.log" 2>&1 || { cat "$W/verify.log"; return 1; }
}
check "the signature verifies" verify
plain_size=$(stat -c %s "$W/plain.exe")
signed_size=$(stat -c %s "$W/Update.exe")
check "signing appended a certificate table ($plain_size -> $signed_size bytes)" [ "$signed_size" -gt "$plain_size" ]
check "the package needed no padding before the table" [ $((plain_size % 8)) -eq 0 ]

# install <folder>: the installed old version of the golden tree.
install() {
  mkdir -p "$1/app"
  printf '0123456789ABCDEF' > "$1/app/a.txt"
  printf 'bye' > "$1/app/gone.txt"
  printf 'keep' > "$1/app/keep.txt"
}
# applied <folder>: the new version is in place.
applied() {
  [ "$(cat "$1/app/a.txt")" = "456789ABwxyzpqrs0123CDE" ] &&
    [ "$(cat "$1/app/sub/new.txt")" = "new file" ] &&
    [ ! -e "$1/app/gone.txt" ] && [ "$(cat "$1/app/keep.txt")" = "keep" ]
}

for kind in signed plain; do
  exe=$W/Update.exe
  [ "$kind" = plain ] && exe=$W/plain.exe
  install "$W/$kind"
  cp "$exe" "$W/$kind/Update.exe"
  cd "$W/$kind" || exit 1
  run_app "$W/$kind/Update.exe" -F
  if wait_app 60; then
    check "$kind: the unattended run exits with 0 (got $E2E_EXIT)" [ "$E2E_EXIT" -eq 0 ]
  else
    fail "$kind: the updater did not finish within 60 s"
  fi
  cd "$E2E_ROOT" || exit 1
  check "$kind: the package was applied" applied "$W/$kind"
done

e2e_finish
