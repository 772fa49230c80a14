#!/usr/bin/env bash
# Runs the README's two commands as a new user would: in a clean minimal
# Debian 12 (bookworm, amd64) root, on a clone of this checkout's committed
# HEAD, with an environment that holds nothing but HOME and PATH. Prints each
# command's exit code and wall time; exits 0 only when both exit 0.
#
# The root is made once with debootstrap --variant=minbase from the Debian
# mirror and kept as a tarball in $WYM_FRESH_CACHE (default
# /var/cache/wym-fresh); every run unpacks it afresh, so every run starts
# from the same clean system. Needs root, the mirror and a few minutes (the
# commands install the compilers, Wine and the rest). Not part of CI.
#
#   WYM_FRESH_CPUS=N   run the commands on N processors (they use nproc)
#   WYM_FRESH_KEEP=1   leave the root in place afterwards (its path is printed)
#   WYM_FRESH_REFRESH=1  make the cached root again
#   WYM_FRESH_COMMAND="..."  run this one command instead of the README's two
set -euo pipefail
export LC_ALL=C.UTF-8

SUITE=bookworm
ARCH=amd64
MIRROR=http://deb.debian.org/debian
SECURITY=http://deb.debian.org/debian-security
CACHE=${WYM_FRESH_CACHE:-/var/cache/wym-fresh}
TARBALL=$CACHE/$SUITE-$ARCH-minbase.tar.gz
CHROOT_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
REPO=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
if [ "$(dpkg --print-architecture 2>/dev/null)" != "$ARCH" ]; then
  echo "fresh-check: this machine is not $ARCH" >&2
  exit 1
fi

# A private mount namespace: the binds below vanish with this script even if
# it is killed before its trap runs.
if [ -z "${WYM_FRESH_NS:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  exec env WYM_FRESH_NS=1 unshare --mount --propagation private bash "$0" "$@"
fi

# The README's two commands: the lines of its first sh block, comments removed.
mapfile -t COMMANDS < <(awk '/^```sh$/ { n++; inside = (n == 1); next }
                            /^```/ { inside = 0; next }
                            inside { sub(/[ \t]*#.*$/, ""); if ($0 != "") print }' "$REPO/README.md")
# WYM_FRESH_COMMAND runs one command of its own instead (to look into one
# failure without the whole suite).
if [ -n "${WYM_FRESH_COMMAND:-}" ]; then COMMANDS=("$WYM_FRESH_COMMAND"); fi
if [ -z "${WYM_FRESH_COMMAND:-}" ] && [ "${#COMMANDS[@]}" -ne 2 ]; then
  echo "fresh-check: expected two commands in the first sh block of README.md, found ${#COMMANDS[@]}" >&2
  exit 1
fi

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }'; }

# ---- the cached clean root ----
make_root() {
  if ! command -v debootstrap >/dev/null; then
    echo "== installing debootstrap"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends debootstrap >/dev/null 2>&1 ||
      { apt-get update -qq && apt-get install -y -q --no-install-recommends debootstrap >/dev/null; }
  fi
  mkdir -p "$CACHE"
  local tmp
  tmp=$(mktemp -d "$CACHE/make-XXXXXX")
  echo "== debootstrap --variant=minbase --arch=$ARCH $SUITE from $MIRROR (once; cached in $TARBALL)"
  local start
  start=$(date +%s.%N)
  if ! debootstrap --variant=minbase --arch="$ARCH" "$SUITE" "$tmp/root" "$MIRROR" >"$tmp/debootstrap.log" 2>&1; then
    tail -n 20 "$tmp/debootstrap.log" >&2
    rm -rf "$tmp"
    echo "fresh-check: debootstrap failed" >&2
    exit 1
  fi
  # The package sources of an installed Debian 12.
  cat >"$tmp/root/etc/apt/sources.list" <<EOF
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb $SECURITY $SUITE-security main
EOF
  rm -rf "$tmp/root/var/cache/apt/archives/"*.deb "$tmp/root/var/lib/apt/lists/"*_* 2>/dev/null || true
  tar -C "$tmp/root" --numeric-owner -czf "$tmp/root.tar.gz" .
  mv "$tmp/root.tar.gz" "$TARBALL"
  rm -rf "$tmp"
  echo "   made in $(elapsed "$start") s"
}
if [ ! -f "$TARBALL" ] || [ -n "${WYM_FRESH_REFRESH:-}" ]; then make_root; fi

# ---- this run's root ----
WORK=$(mktemp -d /var/tmp/wym-fresh-XXXXXX)
R=$WORK/root
LOGS=$WORK/logs
MOUNTED=()

# Processes still running inside the root (a lingering wineserver, Xvfb):
# all of them were started by this script's commands.
stop_inside() {
  local p root
  for p in /proc/[0-9]*; do
    root=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$root" = "$R" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  return 0
}
cleanup() {
  stop_inside
  sleep 0.2
  local i
  for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do
    umount "${MOUNTED[i]}" 2>/dev/null || umount -l "${MOUNTED[i]}" 2>/dev/null || true
  done
  if [ -n "${WYM_FRESH_KEEP:-}" ]; then
    echo "the root is kept in $R, the logs in $LOGS"
  else
    # Never delete through a mount that is still there.
    if findmnt -rn -o TARGET | grep -q "^$R"; then
      echo "fresh-check: mounts left below $R; not removing it" >&2
    else
      rm -rf "$WORK"
    fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$R" "$LOGS"
echo "== unpacking the clean root into $R"
tar -C "$R" --numeric-owner -xzf "$TARBALL"
cp -L /etc/resolv.conf "$R/etc/resolv.conf"
# Where this machine's network answers TLS with an authority of its own (the
# host names its bundle in SSL_CERT_FILE), the root trusts it the way an
# administrator would install it: the package ca-certificates, which the
# commands install, adds it to the system bundle. The commands' environment
# still holds nothing but HOME and PATH.
if [ -n "${SSL_CERT_FILE:-}" ] && [ -r "$SSL_CERT_FILE" ]; then
  mkdir -p "$R/usr/local/share/ca-certificates"
  cp -L "$SSL_CERT_FILE" "$R/usr/local/share/ca-certificates/host-network.crt"
fi

bind() {
  mkdir -p "$R$1"
  mount --bind "$1" "$R$1"
  MOUNTED+=("$R$1")
}
bind /proc
bind /sys
bind /dev
bind /dev/pts
mkdir -p "$R/dev/shm"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$R/dev/shm"
MOUNTED+=("$R/dev/shm")

HEAD=$(git -C "$REPO" rev-parse HEAD)
if [ -n "$(git -C "$REPO" status --porcelain --untracked-files=no)" ]; then
  echo "   note: $REPO has uncommitted changes; only the committed HEAD is checked"
fi
echo "== cloning $REPO at $(git -C "$REPO" log -1 --format='%h %s' HEAD)"
git clone -q --no-hardlinks "$REPO" "$R/root/wym"
git -C "$R/root/wym" checkout -q -B fresh-check "$HEAD"

CPUS=()
if [ -n "${WYM_FRESH_CPUS:-}" ]; then CPUS=(taskset -c "0-$((WYM_FRESH_CPUS - 1))"); fi

status=0
RESULTS=()
n=0
for cmd in "${COMMANDS[@]}"; do
  n=$((n + 1))
  log=$LOGS/$n.log
  echo "== [$n] $cmd   (in /root/wym; log: $log)"
  start=$(date +%s.%N)
  set +e
  "${CPUS[@]}" chroot "$R" /usr/bin/env -i HOME=/root PATH="$CHROOT_PATH" \
    /bin/bash -c "cd /root/wym && $cmd" </dev/null >"$log" 2>&1
  rc=$?
  set -e
  secs=$(elapsed "$start")
  stop_inside
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "-- last lines of $log"
    tail -n 40 "$log"
    # Keep the log: the root goes away at the end.
    cp "$log" "${TMPDIR:-/tmp}/wym-fresh-$n.log" && echo "-- whole log copied to ${TMPDIR:-/tmp}/wym-fresh-$n.log"
  fi
  RESULTS+=("$(printf '%-22s exit %3d  %5d s' "$cmd" "$rc" "$secs")")
done

echo
echo "== fresh Debian $SUITE ($ARCH, minbase), HEAD $(git -C "$REPO" rev-parse --short HEAD), env: HOME and PATH only"
printf '%s\n' "${RESULTS[@]}"
exit $status
