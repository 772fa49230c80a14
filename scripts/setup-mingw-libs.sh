#!/usr/bin/env bash
# Builds the package builder's libraries for Windows (mingw-w64) from
# Debian's own sources, into /opt/wym-mingw: Debian packages libdivsufsort,
# libdeflate and liblzma only for Linux. The header-only CLI11 and toml++ are linked
# in from their Debian packages. Idempotent; needs the mingw-w64 compilers.
set -euo pipefail
export LC_ALL=C.UTF-8

PREFIX=${WYM_MINGW_PREFIX:-/opt/wym-mingw}
if [ -f "$PREFIX/lib/libdivsufsort.a" ] && [ -f "$PREFIX/lib/libdivsufsort64.a" ] &&
   [ -f "$PREFIX/lib/libdeflate.a" ] && [ -f "$PREFIX/lib/liblzma.a" ] && [ -e "$PREFIX/include/CLI" ] && [ -e "$PREFIX/include/toml++" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$PREFIX")" ]; then
  echo "setup: need root to write $PREFIX" >&2
  exit 1
fi

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/wym-mingw-src-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# The source index goes into a private apt state, so that the machine's own
# package lists stay as they are.
mkdir -p "$WORK/apt/parts" "$WORK/apt/lists/partial" "$WORK/apt/cache/archives/partial" "$WORK/src"
cat > "$WORK/apt/parts/debian-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
APT_OPTS=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$WORK/apt/parts"
          -o "Dir::State::Lists=$WORK/apt/lists" -o "Dir::Cache=$WORK/apt/cache"
          -o APT::Sandbox::User=root)
apt-get "${APT_OPTS[@]}" update >/dev/null
(cd "$WORK/src" && apt-get "${APT_OPTS[@]}" source libdivsufsort libdeflate xz-utils >/dev/null 2>&1)

TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
mkdir -p "$PREFIX/lib" "$PREFIX/include"

# libdivsufsort: 32- and 64-bit index variants, static.
DSS=$(echo "$WORK"/src/libdivsufsort-*/)
cmake -S "$DSS" -B "$WORK/dss" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_DIVSUFSORT64=ON -DBUILD_EXAMPLES=OFF \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -Wno-dev -Wno-deprecated >/dev/null
cmake --build "$WORK/dss" -j "$(nproc)" >/dev/null
cmake --install "$WORK/dss" >/dev/null

# libdeflate: its own Makefile knows the mingw-w64 target.
LDF=$(echo "$WORK"/src/libdeflate-*/)
make -C "$LDF" -j "$(nproc)" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar libdeflatestatic.lib >/dev/null
cp "$LDF/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a"
cp "$LDF/libdeflate.h" "$PREFIX/include/"

# liblzma (xz-utils): the library alone, static, with its own CMake build.
XZ=$(echo "$WORK"/src/xz-utils-*/)
cmake -S "$XZ" -B "$WORK/xz" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -Wno-dev -Wno-deprecated >/dev/null
cmake --build "$WORK/xz" --target liblzma -j "$(nproc)" >/dev/null
cp "$WORK/xz/liblzma.a" "$PREFIX/lib/liblzma.a"
mkdir -p "$PREFIX/include/lzma"
cp "$XZ/src/liblzma/api/lzma.h" "$PREFIX/include/"
cp "$XZ"/src/liblzma/api/lzma/*.h "$PREFIX/include/lzma/"

ln -sfn /usr/include/CLI "$PREFIX/include/CLI"
ln -sfn /usr/include/toml++ "$PREFIX/include/toml++"
echo "setup: built the builder's Windows libraries in $PREFIX"
