#!/usr/bin/env bash
# What a vendor's Update.exe says of itself, and signing in the build:
#   - two updates built by wym: one whose rule reads HKLM (elevation by
#     default: requireAdministrator) with the vendor's icon, one whose rule
#     reads HKCU (asInvoker); the manifest, the version resource and the
#     icon are read back by objdump -p and wrestool, not by wym alone;
#   - both updaters stay within the 0x2A000-byte program image;
#   - `wym build --sign` (the password from the environment) and
#     `--sign-command` give files that osslsigncode verify accepts, that
#     `wym info` reads (exit 0, naming the signer) and that update under Wine.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

WYM=$E2E_NATIVE_BUILD/wym
IMAGE=172032
for f in "$WYM" "$E2E_STUB" "$E2E_STUB_X"; do
  [ -f "$f" ] || { echo "FAIL missing $f: build the native and the win64 trees first"; exit 1; }
done
e2e_start
W=$E2E_WORK
OBJDUMP=x86_64-w64-mingw32-objdump

for stub in "$E2E_STUB" "$E2E_STUB_X"; do
  size=$(stat -c %s "$stub")
  check "$(basename "$stub") is $size bytes, within the image of $IMAGE" [ "$size" -le "$IMAGE" ]
done

make_trees "$W/src"
convert -size 64x64 xc:'#2060c0' -define icon:auto-resize=48,32,16 "$W/app.ico" 2>/dev/null
# describe <name> <root> [more keys]: a description whose registry rule reads <root>.
describe() {
  local name=$1 root=$2; shift 2
  {
    printf 'title = "Sample App"\nold_version = "1.0"\nnew_version = "1.1"\n'
    printf 'copyright = "Copyright (C) 2024 Example Software"\nold = "src/old"\nnew = "src/new"\n'
    printf '%s\n' "$@"
    printf '[[rule]]\nkind = "registry"\nroot = "%s"\nkey = %s\nvalue = "InstallDir"\n' "$root" "'Software\\Example\\Sample App'"
  } > "$W/$name.toml"
}
describe admin HKLM 'company = "Example Software"' 'icon = "app.ico"'
describe user HKCU
for kind in admin user; do
  "$WYM" build -q "$W/$kind.toml" --layout standard --stub "$E2E_STUB" -o "$W/$kind.exe" 2>"$W/$kind.err" ||
    { cat "$W/$kind.err"; fail "$kind: wym build failed"; }
done

# version_text <exe>: the version resource's UTF-16 texts as UTF-8 lines.
version_text() { wrestool -x --raw -t 16 "$1" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr '\0' '\n'; }
for kind in admin user; do
  exe=$W/$kind.exe
  level=asInvoker
  [ "$kind" = admin ] && level=requireAdministrator
  check "$kind: objdump lists a manifest and a version resource" \
    bash -c "$OBJDUMP -p '$exe' | grep -q 'Entry: ID: 0x000018' && $OBJDUMP -p '$exe' | grep -q 'Entry: ID: 0x000010'"
  check "$kind: the manifest asks for $level" bash -c "wrestool -x --raw -t 24 '$exe' | grep -q 'level=\"$level\"'"
  check "$kind: the manifest is aware of each monitor's DPI and takes common controls 6" \
    bash -c "wrestool -x --raw -t 24 '$exe' | grep -q 'PerMonitorV2' && wrestool -x --raw -t 24 '$exe' | grep -q 'Common-Controls\" version=\"6.0.0.0'"
  version_text "$exe" > "$W/$kind.version"
  check "$kind: the version resource names the product and describes the update" \
    bash -c "grep -qx 'Sample App' '$W/$kind.version' && grep -qx 'Sample App 1.0 → 1.1 update' '$W/$kind.version' && grep -qx 'Copyright (C) 2024 Example Software' '$W/$kind.version' && grep -qx '1.1' '$W/$kind.version'"
  check "$kind: wym info agrees and finds the header checksum right" \
    bash -c "'$WYM' info --json '$exe' | grep -q '\"execution_level\": \"$level\"' && '$WYM' info --json '$exe' | grep -q '\"checksum_ok\": true'"
done
check "admin: the company is the vendor's" grep -qx 'Example Software' "$W/admin.version"
check "user: no company given, the project's stays" grep -qx 'the wym authors' "$W/user.version"
check "admin: the vendor's icon has its three sizes" \
  bash -c "[ \"\$(wrestool -l -t 3 '$W/admin.exe' | wc -l)\" -eq 3 ]"
check "user: the stub's own icon stays" \
  bash -c "[ \"\$(wrestool -x -t 14 '$W/user.exe' | md5sum)\" = \"\$(wrestool -x -t 14 '$E2E_STUB' | md5sum)\" ]"
printf 'elevation = "user"\n' > "$W/elev.toml"; cat "$W/admin.toml" >> "$W/elev.toml"
"$WYM" build -q "$W/elev.toml" --layout standard --stub "$E2E_STUB" -o "$W/elev.exe" 2>/dev/null
check "elevation = \"user\" overrides the HKLM rule's default" bash -c "wrestool -x --raw -t 24 '$W/elev.exe' | grep -q 'level=\"asInvoker\"'"

# An icon too large for the room: the images that fit are taken, the rest named.
convert -size 256x256 xc: +noise Random -define icon:auto-resize=256,32,16 "$W/big.ico" 2>/dev/null
sed 's/^icon = .*/icon = "big.ico"/' "$W/admin.toml" > "$W/big.toml"
"$WYM" build -q "$W/big.toml" --layout standard --stub "$E2E_STUB" -o "$W/big.exe" 2>"$W/big.err"
check "an icon too large: built, with the 256x256 image left out and the room named" \
  bash -c "grep -q 'big.toml: icon big.ico: the image 256x256 .* is left out: it does not fit the updater program ([0-9]* bytes are left for the icon)' '$W/big.err' && [ \"\$(wrestool -l -t 3 '$W/big.exe' | wc -l)\" -eq 2 ]"
# Mistakes in the new keys: one line naming the file, the line and the key; nothing written.
printf 'elevation = "root"\n' > "$W/wrong.toml"; cat "$W/user.toml" >> "$W/wrong.toml"
"$WYM" build -q "$W/wrong.toml" --layout standard --stub "$E2E_STUB" -o "$W/wrong.exe" 2>"$W/wrong.err"
check "elevation = \"root\": exit 1, the file, line and key named, nothing written" \
  bash -c "[ $? -eq 1 ] && grep -q 'wrong.toml:1: elevation: must be \"admin\" or \"user\"' '$W/wrong.err' && [ ! -e '$W/wrong.exe' ]"
printf 'icon = "user.toml"\n' > "$W/noicon.toml"; cat "$W/user.toml" >> "$W/noicon.toml"
"$WYM" build -q "$W/noicon.toml" --layout standard --stub "$E2E_STUB" -o "$W/noicon.exe" 2>"$W/noicon.err"
check "an icon that is no .ico file: exit 1 with a clear error" \
  bash -c "[ $? -eq 1 ] && grep -q 'noicon.toml: icon user.toml: not an icon file (.ico)' '$W/noicon.err' && [ ! -e '$W/noicon.exe' ]"

# ---- signing ----
PASSWORD='s3cr3t-pass'
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Example Software Signing/O=Example Software" \
  -keyout "$W/key.pem" -out "$W/cert.pem" >/dev/null 2>&1
openssl pkcs12 -export -in "$W/cert.pem" -inkey "$W/key.pem" -out "$W/vendor.p12" -passout "pass:$PASSWORD" 2>/dev/null
WYM_SIGN_PASSWORD=$PASSWORD "$WYM" build "$W/user.toml" --layout standard --stub "$E2E_STUB" -o "$W/signed.exe" --sign "$W/vendor.p12" \
  >"$W/sign.out" 2>&1
check "wym build --sign succeeds" [ $? -eq 0 ]
check "the password shows in no output of wym" bash -c "! grep -q '$PASSWORD' '$W/sign.out'"
check "osslsigncode verify accepts the signed file" \
  bash -c "osslsigncode verify -in '$W/signed.exe' -CAfile '$W/cert.pem' >'$W/verify.log' 2>&1"
"$WYM" info "$W/signed.exe" >"$W/info.out" 2>&1
check "wym info calls the signed file sound" [ "$(grep -c 'damaged' "$W/info.out")" -eq 0 ]
check "wym info names the signer" grep -q 'signed_by: CN=Example Software Signing, O=Example Software' "$W/info.out"
"$WYM" info "$W/signed.exe" >/dev/null 2>&1
check "wym info exits 0 on the signed file" [ $? -eq 0 ]
WYM_SIGN_PASSWORD=wrong "$WYM" build -q "$W/user.toml" --layout standard --stub "$E2E_STUB" -o "$W/bad.exe" --sign "$W/vendor.p12" \
  >"$W/bad.out" 2>&1
check "a wrong password fails the build and writes nothing" bash -c "[ $? -eq 1 ] && [ ! -e '$W/bad.exe' ] && ! ls '$W' | grep -q '~$'"
printf '%s\n' "$PASSWORD" > "$W/pass.txt"
"$WYM" build -q "$W/admin.toml" --layout standard --stub "$E2E_STUB" -o "$W/cmd.exe" \
  --sign-command "osslsigncode sign -pkcs12 '$W/vendor.p12' -readpass '$W/pass.txt' -in {file} -out {file}.s && mv {file}.s {file}" \
  >"$W/cmd.out" 2>&1
check "--sign-command signs through the vendor's command line" \
  bash -c "osslsigncode verify -in '$W/cmd.exe' -CAfile '$W/cert.pem' >/dev/null 2>&1"

# The signed user-level update and the signed admin one apply under Wine.
install() {
  mkdir -p "$1"
  cp -r "$W/src/old/." "$1/"
}
install "$W/inst-user"
install "$W/inst-admin"
reg_set 'HKCU\Software\Example\Sample App' InstallDir "$(winpath "$W/inst-user")"
reg_set 'HKLM\Software\Example\Sample App' InstallDir "$(winpath "$W/inst-admin")"
wineserver -w 2>/dev/null
for run in "signed inst-user" "cmd inst-admin"; do
  set -- $run
  run_app "$W/$1.exe" -F
  if wait_app 60; then
    check "$1: the signed update exits with 0 under Wine (got $E2E_EXIT)" [ "$E2E_EXIT" -eq 0 ]
  else
    fail "$1: the updater did not finish within 60 s"
  fi
  check "$1: the new version is installed" same_tree "$W/$2" "$W/src/new"
done

e2e_finish
