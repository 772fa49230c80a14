#!/usr/bin/env bash
# The Windows build of the package builder (wym.exe, under Wine) makes the
# same files as the native one, byte for byte: the examples, a tree with
# Japanese names and spaces fingerprinted by date and size, and the
# difference data alone; its info and errors match the native tool's. Run
# under both system code pages: names and texts reach the tool as UTF-16,
# so the ANSI code page must not matter.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

WIN=$E2E_WIN_BUILD/wym.exe
NAT=$E2E_NATIVE_BUILD/wym
# The examples' updates are in the extended layout: the extended updater.
STUB=$E2E_WIN_BUILD/wymupd-x.exe
for f in "$WIN" "$NAT" "$STUB"; do
  [ -f "$f" ] || { echo "FAIL missing $f: build both trees first"; exit 1; }
done
e2e_start
W=$E2E_WORK

# wine_wym <args...>: runs wym.exe with the current folder as it is.
wine_wym() { wine "$WIN" "$@"; }

# summary <file>: the build summary without the output's name.
summary() { tr -d '\r' <"$1" | sed 's/^.*: \([0-9]* updated\)/\1/'; }

# same_build <name> <description> [extra args]: both tools build it; outputs,
# summaries and exit codes must agree.
same_build() {
  local name=$1 desc=$2; shift 2
  (cd "$(dirname "$desc")" && "$NAT" build "$(basename "$desc")" --stub "$STUB" -o "$W/$name-nat.exe" "$@" \
     >"$W/$name-nat.out" 2>&1)
  local rn=$?
  (cd "$(dirname "$desc")" && wine_wym build "$(basename "$desc")" --stub "$(winpath "$STUB")" \
     -o "$(winpath "$W/$name-win.exe")" "$@" >"$W/$name-win.out" 2>&1)
  local rw=$?
  check "$name: both tools succeed ($rn, $rw)" [ "$rn" -eq 0 -a "$rw" -eq 0 ]
  check "$name: the same self-extracting file" cmp -s "$W/$name-nat.exe" "$W/$name-win.exe"
  # The summaries differ only in how the output is spelled (Z:\... against /...).
  check "$name: the same summary" diff <(summary "$W/$name-nat.out") <(summary "$W/$name-win.out")
}

same_build demo "$E2E_ROOT/examples/demo.toml"
same_build sample "$E2E_ROOT/examples/sample-app.toml"

# A tree with Japanese names, spaces, subfolders, an empty file and a file
# that becomes empty; verified by date and size, so both tools must read the
# same file times.
T=$W/tree
make_trees "$T"
mkdir -p "$T/old/設定 フォルダ" "$T/new/設定 フォルダ"
printf 'ユーザー設定 1.0\r\n' | iconv -f UTF-8 -t CP932 > "$T/old/設定 フォルダ/ユーザー 設定.ini"
printf 'ユーザー設定 1.1\r\n' | iconv -f UTF-8 -t CP932 > "$T/new/設定 フォルダ/ユーザー 設定.ini"
: > "$T/old/empty.dat"; : > "$T/new/empty.dat"
printf 'soon empty\r\n' > "$T/old/shrinks.txt"; : > "$T/new/shrinks.txt"
printf 'new\r\n' > "$T/new/新しい ファイル.txt"
cat > "$T/更新.toml" <<'TOML'
title = "サンプル アプリ"
old_version = "1.0"
new_version = "1.1"
old = "old"
new = "new"
verify = "date-size"
[[rule]]
kind = "ask"
TOML
same_build japanese "$T/更新.toml"

# info, as text and as JSON, reads the same from either tool.
"$NAT" info "$W/japanese-nat.exe" --json >"$W/info-nat.json" 2>&1
wine_wym info "$(winpath "$W/japanese-nat.exe")" --json 2>&1 | tr -d '\r' >"$W/info-win.json"
# Only the file's own name is spelled differently.
check "info --json: the same" diff <(grep -v '"file":' "$W/info-nat.json") <(grep -v '"file":' "$W/info-win.json")
# The default blocks (English for 1252 first, then Japanese for 932): the
# names are read in the Japanese block's code page.
check "info --json: the Japanese title shows as UTF-8" grep -q '"title": "サンプル アプリ"' "$W/info-win.json"
check "info --json: the Japanese file name shows as UTF-8" grep -q '"name": "設定 フォルダ\\\\ユーザー 設定.ini"' "$W/info-win.json"
check "info --json: read in code page 932" grep -q '"code_page_from": "language block 2 (the names read in it)"' "$W/info-win.json"
# A damaged file: both tools print what they read and the same verdict.
head -c -200 "$W/japanese-nat.exe" >"$W/cut.exe"
"$NAT" info "$W/cut.exe" >"$W/cut-nat.out" 2>"$W/cut-nat.err"
rn=$?
wine_wym info "$(winpath "$W/cut.exe")" 2>"$W/cut-win.err" | tr -d '\r' >"$W/cut-win.out"
rw=${PIPESTATUS[0]}
check "info on a damaged file: exit 1 from both ($rn, $rw)" [ "$rn" -eq 1 -a "$rw" -eq 1 ]
check "info on a damaged file: the same output" diff <(grep -v '^file:' "$W/cut-nat.out") <(grep -v '^file:' "$W/cut-win.out")
# verdict <stderr>: the one line after the file's name.
verdict() { tr -d '\r' <"$1" | sed -n 's/^wym: .*cut\.exe: \(damaged: .*\)$/\1/p'; }
check "info on a damaged file: one verdict line" [ "$(tr -d '\r' <"$W/cut-win.err" | wc -l)" -eq 1 -a -n "$(verdict "$W/cut-win.err")" ]
check "info on a damaged file: the same verdict" [ "$(verdict "$W/cut-nat.err")" = "$(verdict "$W/cut-win.err")" ]

# The difference data alone, with a Japanese file name.
cp "$T/old/app.exe" "$W/旧 app.exe"; cp "$T/new/app.exe" "$W/新 app.exe"
"$NAT" diff "$W/旧 app.exe" "$W/新 app.exe" -o "$W/d-nat.bin" --zlib >/dev/null
wine_wym diff "$(winpath "$W/旧 app.exe")" "$(winpath "$W/新 app.exe")" -o "$(winpath "$W/d-win.bin")" --zlib >/dev/null 2>&1
check "diff: the same difference data" cmp -s "$W/d-nat.bin" "$W/d-win.bin"
wine_wym apply-diff "$(winpath "$W/旧 app.exe")" "$(winpath "$W/d-win.bin")" -o "$(winpath "$W/再 app.exe")" >/dev/null 2>&1
check "apply-diff: rebuilds the new file" cmp -s "$W/新 app.exe" "$W/再 app.exe"

# Bad descriptions: one error line naming the file and the field, exit 1,
# and no output file. A title that code page 932 cannot hold must be refused
# by the system's converter as by iconv, never stored with a '?'.
# bad_description <name> <last line of the description> <expected error>
bad_description() {
  local name=$1 line=$2 expected=$3
  printf 'title = "x"\nold_version = "1"\nnew_version = "2"\nold = "old"\nnew = "new"\n[[rule]]\nkind = "ask"\n' \
    > "$T/$name.toml"
  # Top-level keys go before the first table.
  sed -i "1i $line" "$T/$name.toml"
  (cd "$T" && wine_wym build "$name.toml" --package-only -o "$(winpath "$W/$name.wym")" >"$W/$name.out" 2>&1)
  local rc=$?
  check "$name: exit 1" [ "$rc" -eq 1 ]
  check "$name: names the file, the line and the field" grep -qF "$name.toml:1: $expected" "$W/$name.out"
  no_output() { [ ! -e "$W/$name.wym" ] && [ -z "$(find "$W" -maxdepth 1 -name ".$name.wym.*.part")" ]; }
  check "$name: no output" no_output
}
bad_description unknown-key 'folder = 1' 'folder: unknown key'
bad_description outside-code-page 'copyright = "© 2024 😀"' 'copyright: has characters that code page 932 cannot hold'

e2e_finish
status=$?
# The same once more with the system's code page at 932.
if [ -z "${WYM_E2E_AGAIN:-}" ]; then
  echo "-- again with code page 932"
  WYM_E2E_AGAIN=1 WYM_LOCALE=ja_JP.UTF-8 bash "$0" || status=1
fi
exit $status
