#!/usr/bin/env bash
# Installs every tool and library the project needs on a Debian 12 machine.
# Idempotent: packages already present are left alone, apt-get update runs once.
set -euo pipefail
export LC_ALL=C.UTF-8
unset LANGUAGE

PKGS=(
  build-essential cmake ninja-build pkg-config dpkg-dev bzip2 xz-utils
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  libz-mingw-w64-dev
  zlib1g-dev libssl-dev
  googletest libgtest-dev libgmock-dev
  libdivsufsort-dev libdeflate-dev libcli11-dev libtomlplusplus-dev
  libarchive-dev  # the native builder reads release archives (.zip, .tar.gz) with it
  wine wine64 xvfb xauth xdotool x11-apps x11-utils imagemagick python3 man-db bsdutils
  fonts-ipafont-gothic locales
  osslsigncode openssl
  icoutils  # wrestool: the e2e tests read the updater's resources with a reader other than wym's
  bsdiff xdelta3 zstd time strace  # the benchmarks: peers, peak memory, reads of the old files
  clang libclang-rt-14-dev
  python3 git
  ca-certificates  # the npm registry over TLS, for the e2e that fetches real releases (Python when there is no npm)
  lzma-dev  # the LZMA SDK's C sources: the extended updater's decoder, the builder's encoder
  liblzma-dev  # the builder's coder of whole small files (a preset dictionary, which the SDK's encoder lacks)
  file  # cpack's .deb generator reads the programs' types with it to find their libraries
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: need root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Japanese locale gives Wine code page 932 for the tests that need it.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf8$'; then
  if [ "$(id -u)" -eq 0 ]; then
    sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi

# The builder's libraries for the Windows build of wym.
bash "$(dirname "$0")/setup-mingw-libs.sh"
exit 0
