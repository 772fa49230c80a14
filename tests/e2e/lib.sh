# Shared set-up of the end-to-end tests and the demo: a fresh Wine prefix
# with the Japanese font mapping, Xvfb on a free display, and helpers that
# drive the Windows updater as a person would (find windows by title, type,
# press keys, click buttons, take screenshots).
#
# Source it, then call e2e_start. Everything it starts is stopped by the
# EXIT trap it installs (e2e_stop). Needs bash, Wine, Xvfb, xdotool and
# ImageMagick (scripts/setup.sh installs them).

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "lib.sh holds the helpers that the end-to-end tests source; it runs nothing itself"
  exit 0
fi

# The tests choose their locale and never take the caller's: C.UTF-8 gives
# Wine the code page 1252 and lets xdotool match the Japanese window titles
# (in the POSIX locale it matches none); WYM_LOCALE=ja_JP.UTF-8 selects code
# page 932 for a whole script.
export LC_ALL=${WYM_LOCALE:-C.UTF-8}
unset LANGUAGE

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The Windows build tree with wymupd.exe (override for a private build).
E2E_WIN_BUILD=${WYM_WIN_BUILD:-$E2E_ROOT/build/win64}
E2E_NATIVE_BUILD=${WYM_NATIVE_BUILD:-$E2E_ROOT/build/native}
E2E_OUT=${E2E_OUT:-$E2E_ROOT/out/e2e}
E2E_FAILS=0
E2E_XVFB_PID=
E2E_APP_PID=
E2E_APP_LOG=

# ---- reporting ----
# A script that `set -e` stops because a command failed says where; it would
# end without a word otherwise.
set -E
trap 'e2e_rc=$?; [[ $- == *e* ]] && echo "FAIL ${BASH_SOURCE[0]##*/} line $LINENO: a command ended with exit code $e2e_rc and stopped the script" >&2' ERR
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; E2E_FAILS=$((E2E_FAILS + 1)); }
# check <description> <command...>: PASS when the command succeeds.
check() {
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
e2e_finish() {
  if [ "$E2E_FAILS" -eq 0 ]; then echo "all checks passed"; return 0; fi
  echo "$E2E_FAILS check(s) failed"; return 1
}

# ---- Xvfb and Wine ----
e2e_start() {
  mkdir -p "$E2E_OUT"
  E2E_WORK=$(mktemp -d /tmp/wym-e2e-XXXXXX)
  export WINEPREFIX=$E2E_WORK/prefix
  export WINEDEBUG=-all
  # No Mono or Gecko installers: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  trap e2e_stop EXIT

  # The server takes the first display that nobody holds and says which:
  # lock files alone miss servers whose sockets live only in the abstract
  # namespace (another session's, or one in a chroot), and two runs would
  # share one screen.
  local n= i
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$E2E_WORK/display" >"$E2E_WORK/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  for i in $(seq 1 200); do
    n=$(cat "$E2E_WORK/display" 2>/dev/null)
    [ -n "$n" ] && break
    sleep 0.05
  done
  if [ -z "$n" ]; then
    echo "e2e: Xvfb named no display within 10 s; it said:" >&2
    tail -n 5 "$E2E_WORK/xvfb.log" | sed 's/^/    /' >&2
    return 1
  fi
  export DISPLAY=":$n"
  local up=0
  for i in $(seq 1 100); do
    if xdpyinfo >/dev/null 2>&1; then up=1; break; fi
    sleep 0.1
  done
  if [ "$up" -eq 0 ]; then
    echo "e2e: Xvfb did not answer on display :$n within 10 s; it said:" >&2
    tail -n 5 "$E2E_WORK/xvfb.log" | sed 's/^/    /' >&2
    return 1
  fi

  timeout 300 wineboot -i >/dev/null 2>&1 || true
  local face
  for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "ＭＳ Ｐゴシック" "MS UI Gothic"; do
    timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d IPAPGothic /f \
      >/dev/null 2>&1 || echo "e2e: could not map the font \"$face\" within 60 s" >&2
  done
  timeout 120 wineserver -w || echo "e2e: the Wine prefix was still busy 120 s after its set-up" >&2
  return 0
}

# e2e_stop: every step may fail (Xvfb gone already, a file still in use)
# without failing a caller that runs under set -e: the clean-up must never
# change the outcome of the run.
e2e_stop() {
  if [ -n "${E2E_APP_PID:-}" ] && kill -0 "$E2E_APP_PID" 2>/dev/null; then kill "$E2E_APP_PID" 2>/dev/null || true; fi
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${E2E_XVFB_PID:-}" ]; then
    kill "$E2E_XVFB_PID" 2>/dev/null || true
    wait "$E2E_XVFB_PID" 2>/dev/null || true
  fi
  if [ -n "${E2E_WORK:-}" ]; then rm -rf "$E2E_WORK" 2>/dev/null || true; fi
  return 0
}

# The Windows path of a Unix path inside the prefix's drive Z:.
winpath() { echo "Z:$(echo "$1" | sed 's|/|\\|g')"; }

# reg_set <key> <value name> <data>: a REG_SZ value in the prefix's registry.
reg_set() {
  timeout 60 wine reg add "$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null 2>&1 ||
    { echo "e2e: could not set $1 $2 within 60 s" >&2; return 1; }
}

# ---- running the updater ----
# run_app <exe> [args...]: starts it in the background; E2E_APP_PID is its
# pid, E2E_APP_LOG what Wine printed.
run_app() {
  E2E_EXIT=
  E2E_APP_LOG=$E2E_WORK/app-$(basename "$1").log
  wine "$@" >"$E2E_APP_LOG" 2>&1 &
  E2E_APP_PID=$!
}
# wait_app [seconds]: waits for the started updater; its exit code in E2E_EXIT.
# Returns 1 when it is still running after the time (default 30 s).
wait_app() {
  local limit=$(( ${1:-30} * 10 )) i
  for i in $(seq 1 "$limit"); do
    if ! kill -0 "$E2E_APP_PID" 2>/dev/null; then
      wait "$E2E_APP_PID"; E2E_EXIT=$?
      return 0
    fi
    sleep 0.1
  done
  echo "e2e: the updater (pid $E2E_APP_PID) was still running after ${1:-30} s" >&2
  return 1
}
app_running() { kill -0 "$E2E_APP_PID" 2>/dev/null; }

# ---- windows ----
# Every wait below is bounded; when what it waits for does not come, it says
# on standard error what it looked for, for how long, and what it found.
window_title() { xdotool getwindowname "$1" 2>/dev/null; }
window_class() { xprop -id "$1" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS([A-Z_]*) = //p'; }
# e2e_missing <what was looked for>: the report of a wait that timed out.
e2e_missing() {
  {
    echo "e2e: not found: $1"
    local id any=0
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      [ "$any" -eq 0 ] && echo "  visible windows on ${DISPLAY:-} (id, class, title):"
      any=1
      echo "    $id $(window_class "$id") \"$(window_title "$id")\""
    done
    [ "$any" -eq 1 ] || echo "  no visible window on ${DISPLAY:-(no display)}"
    if [ -n "${E2E_APP_PID:-}" ]; then
      if kill -0 "$E2E_APP_PID" 2>/dev/null; then echo "  the updater (pid $E2E_APP_PID) is running"
      else echo "  the updater (pid $E2E_APP_PID) has ended"; fi
      if [ -s "${E2E_APP_LOG:-}" ]; then
        echo "  its last output:"
        tail -n 5 "$E2E_APP_LOG" | sed 's/^/    /'
      fi
    fi
  } >&2
}
# wait_window <title regex> [seconds]: prints the id of the first visible
# window whose title matches; fails after the time (default 15 s).
wait_window() {
  local limit=$(( ${2:-15} * 10 )) i id
  for i in $(seq 1 "$limit"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  e2e_missing "a visible window titled /$1/ within ${2:-15} s (locale $LC_ALL)"
  return 1
}
# wait_gone <window id> [seconds]: until the window is no longer visible.
wait_gone() {
  [ -n "$1" ] || { echo "e2e: wait_gone: no window given" >&2; return 1; }
  local limit=$(( ${2:-15} * 10 )) i
  for i in $(seq 1 "$limit"); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  echo "e2e: window $1 \"$(window_title "$1")\" still visible after ${2:-15} s" >&2
  return 1
}
# wait_new_window [seconds] <known id>...: prints the id of a visible window
# that is none of the known ones (a message box, a dialog).
wait_new_window() {
  local secs=$1 limit=$(( $1 * 10 )) i id known; shift
  for i in $(seq 1 "$limit"); do
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      known=0
      for k in "$@"; do [ "$id" = "$k" ] && known=1; done
      if [ "$known" -eq 0 ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  e2e_missing "a visible window other than [${*:-none}] within $secs s"
  return 1
}
# visible_windows: the number of visible top-level windows.
visible_windows() { xdotool search --onlyvisible --name . 2>/dev/null | wc -l; }

# focus <window id>: fails, and types nothing anywhere, without a window.
focus() {
  [ -n "$1" ] || { echo "e2e: no window to send keys to" >&2; return 1; }
  xdotool windowfocus --sync "$1" >/dev/null 2>&1 || xdotool windowfocus "$1" >/dev/null 2>&1; sleep 0.2
}
# press <window id> <keys...>: xdotool key names (Return, Escape, alt+c, ...).
press() { local w=$1; shift; focus "$w" || return 1; xdotool key --delay 60 "$@"; sleep 0.2; }
# type_text <window id> <text>
type_text() { focus "$1" || return 1; xdotool type --delay 40 "$2"; sleep 0.2; }

# click_du <window id> <x> <y> <dialog width> <dialog height>: clicks the
# point (x, y), given in dialog units of a dialog of that size, by scaling
# to the window's client area (the X window below the caption).
click_du() {
  local w=$1 x=$2 y=$3 dw=$4 dh=$5 width height eval_out
  [ -n "$w" ] || { echo "e2e: no window to click in" >&2; return 1; }
  eval_out=$(xdotool getwindowgeometry --shell "$w") || return 1
  width=$(echo "$eval_out" | sed -n 's/^WIDTH=//p')
  height=$(echo "$eval_out" | sed -n 's/^HEIGHT=//p')
  local px=$(( x * width / dw )) py=$(( y * height / dh ))
  xdotool mousemove --window "$w" "$px" "$py" click 1
  sleep 0.2
}

# read_log: prints the log of the updater's progress window (UTF-8, one
# line per entry), read from its control by a small Windows program.
read_log() {
  local exe=$E2E_WORK/read_log.exe
  if [ ! -f "$exe" ]; then
    x86_64-w64-mingw32-gcc-posix -O1 -o "$exe" "$E2E_ROOT/tests/e2e/read_log.c" || return 1
  fi
  timeout 30 wine "$exe" 2>/dev/null | tr -d '\r'
}

# read_texts: prints every visible window's caption ("window: ...") and
# the texts of its controls ("  Class: text"), UTF-8, read by a small
# Windows program: what a message box asks, what a dialog's labels say.
read_texts() {
  local exe=$E2E_WORK/read_texts.exe
  if [ ! -f "$exe" ]; then
    x86_64-w64-mingw32-gcc-posix -O1 -o "$exe" "$E2E_ROOT/tests/e2e/read_texts.c" || return 1
  fi
  timeout 30 wine "$exe" 2>/dev/null | tr -d '\r'
}

# wait_log <text> [seconds]: until the progress window's log holds the text
# (default 30 s).
wait_log() {
  local end=$(( $(date +%s) + ${2:-30} ))
  while [ "$(date +%s)" -lt "$end" ]; do
    read_log | grep -qF -- "$1" && return 0
    sleep 0.2
  done
  {
    echo "e2e: the progress window's log did not show \"$1\" within ${2:-30} s; its last lines:"
    read_log 2>/dev/null | tail -n 5 | sed 's/^/    /'
  } >&2
  return 1
}
# The log's line after a successful run (text 1019).
E2E_DONE_TEXT="差分ファイルの適用が終了しました."

# The progress window (360 x 226 dialog units): its button and check box.
click_progress_button() { click_du "$1" 179 99 360 226; }
click_progress_checkbox() { click_du "$1" 189 121 360 226; }
# The folder and password dialogs (310 x 65): OK.
click_dialog_ok() { click_du "$1" 114 51 310 65; }

# shot <window id> <name>: saves the window as $E2E_OUT/<name>.png. Without
# a window id, import would wait for a click on the screen: refused.
shot() {
  if [ -z "$1" ] || ! xdotool getwindowname "$1" >/dev/null 2>&1; then
    echo "e2e: no picture $2.png: no window ${1:-(none given)}" >&2
    return 1
  fi
  timeout 30 import -window "$1" "$E2E_OUT/$2.png" 2>/dev/null ||
    { timeout 30 xwd -silent -id "$1" | convert xwd:- "$E2E_OUT/$2.png"; }
}

# ---- packages ----
# The stubs under test: the standard updater, and the one that also reads
# the extended difference layout.
E2E_STUB=${WYM_STUB:-$E2E_WIN_BUILD/wymupd.exe}
E2E_STUB_X=${WYM_STUB_X:-$E2E_WIN_BUILD/wymupd-x.exe}

# e2e_maker: prints the path of the test package builder
# (tests/e2e/make_package.cpp), compiling it against the native build's
# writer and encoder libraries when it is missing or older than its inputs.
e2e_maker() {
  local lib=$E2E_NATIVE_BUILD/src maker=$E2E_NATIVE_BUILD/e2e/make_package
  local src=$E2E_ROOT/tests/e2e/make_package.cpp list=$E2E_ROOT/tests/support/list_folder.cpp input
  local libs=("$lib/libwym_writer.a" "$lib/libwym_encoder.a" "$lib/libwym_run.a" "$lib/libwym_package.a"
              "$lib/libwym_checks.a" "$lib/libwym_patch.a" "$lib/libwym_model.a" "$lib/libwym_io.a"
              "$lib/libwym_platform.a")
  for input in "${libs[@]}"; do
    [ -f "$input" ] || { echo "missing $input: build the native tree first" >&2; return 1; }
  done
  local stale=0
  [ -x "$maker" ] || stale=1
  for input in "$src" "$list" "${libs[@]}"; do [ "$input" -nt "$maker" ] && stale=1; done
  if [ "$stale" -eq 1 ]; then
    mkdir -p "$(dirname "$maker")"
    g++ -std=c++17 -O1 -I"$E2E_ROOT/src" -I"$E2E_ROOT/tests" "$src" "$list" "${libs[@]}" \
      -ldivsufsort -ldivsufsort64 -ldeflate -llzma -lcrypto -lz -lpthread -o "$maker.tmp.$$" >&2 || return 1
    mv "$maker.tmp.$$" "$maker"
  fi
  echo "$maker"
}

# make_update <out.exe> <old dir> <new dir> [make_package options...]
# (with --stub, --layout: a make_package option given later wins)
make_update() {
  local out=$1 old=$2 new=$3 maker; shift 3
  maker=$(e2e_maker) || return 1
  "$maker" --stub "$E2E_STUB" --old "$old" --new "$new" --out "$out" "$@" >/dev/null
}

# make_trees <dir>: a small application, version 1.0 in <dir>/old and 1.1 in
# <dir>/new: a changed program and DLL, a changed text in a subfolder, an
# added file and a deleted one.
make_trees() {
  local d=$1
  mkdir -p "$d/old/data" "$d/new/data"
  head -c 40000 /dev/urandom > "$d/old/app.exe"
  { cat "$d/old/app.exe"; echo "build 1.1"; } > "$d/new/app.exe"
  head -c 20000 /dev/urandom > "$d/old/core.dll"
  { head -c 10000 "$d/old/core.dll"; echo "patched"; tail -c 9000 "$d/old/core.dll"; } > "$d/new/core.dll"
  printf 'settings version 1.0\r\n' > "$d/old/data/settings.txt"
  printf 'settings version 1.1\r\nnew option=1\r\n' > "$d/new/data/settings.txt"
  printf 'read me\r\n' > "$d/old/readme.txt"
  cp "$d/old/readme.txt" "$d/new/readme.txt"
  printf 'obsolete\r\n' > "$d/old/old-help.txt"
  printf 'new in 1.1\r\n' > "$d/new/data/whatsnew.txt"
}

# same_tree <a> <b>: the two folders hold the same files with the same bytes.
same_tree() { diff -r "$1" "$2" >/dev/null; }
# backups_in <dir>: the number of backup files (*.old) below it.
backups_in() { find "$1" -name '*.old' | wc -l; }
