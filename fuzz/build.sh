#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build/fuzz/ and
# prepares their seed corpora. Usage: fuzz/build.sh
# Needs clang and libclang-rt-14-dev (scripts/setup.sh installs them).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${WYM_FUZZ_OUT:-$ROOT/build/fuzz}
CXX=${CXX_FUZZ:-clang++}
mkdir -p "$OUT/obj"

SAN=(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
CXXFLAGS=(-std=c++17 -g ${WYM_FUZZ_OPT:--O2} -Wall -Wextra -Wno-unused-parameter "${SAN[@]}" -fsanitize=fuzzer-no-link
          -I"$ROOT/src" -I"$ROOT/tests" -I"$ROOT/fuzz" -isystem /usr/include/lzma
          -DWYM_EXTENDED_FRAME_BUFFER=384  # frames of a short input past the frame buffer
          -DWYM_LZMA_AHEAD_SIZE=64)  # and LZMA streams of a short input decoded ahead

# The core as the updater has it (no OS header outside the platform), the
# test doubles, the applier over memory (the builder's form) as the reference for diffs.
SOURCES=()
for dir in io model checks patch package run platform/posix; do
  SOURCES+=("$ROOT"/src/$dir/*.cpp)
done
SOURCES+=("$ROOT/tests/support/fault_layer.cpp" "$ROOT/tests/support/script_layer.cpp"
          "$ROOT/src/tools/encoder/diff_apply.cpp" "$ROOT/src/tools/encoder/zlib_stream.cpp"
          "$ROOT/fuzz/memory_platform.cpp" "$ROOT/fuzz/fuzz_support.cpp")

compile() {  # source -> object, rebuilt when the source or any header is newer
  local src=$1 obj=$OUT/obj/$(echo "${1#$ROOT/}" | tr / _).o
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$ROOT/src" "$ROOT/tests/support" "$ROOT/fuzz" -name '*.h' -newer "$obj" -print -quit)" ]; then
    "$CXX" "${CXXFLAGS[@]}" -c "$src" -o "$obj"
  fi
  echo "$obj"
}

# At most JOBS compilers at once (the machine is shared).
JOBS=${WYM_FUZZ_JOBS:-8}
OBJS=()
pids=()
for src in "${SOURCES[@]}"; do
  obj=$OUT/obj/$(echo "${src#$ROOT/}" | tr / _).o
  OBJS+=("$obj")
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  compile "$src" >/dev/null &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ "$status" -eq 0 ] || { echo "a fuzz source did not compile" >&2; exit 1; }

# The LZMA SDK's decoder (Debian's lzma-dev), as C.
lzma=$OUT/obj/lzma_decoder.o
if [ ! -f "$lzma" ] || [ "$ROOT/src/patch/lzma_decoder.c" -nt "$lzma" ]; then
  "${CC_FUZZ:-clang}" -g -O2 "${SAN[@]}" -fsanitize=fuzzer-no-link -D_LZMA_SIZE_OPT -I/usr/include/lzma \
    -c "$ROOT/src/patch/lzma_decoder.c" -o "$lzma"
fi
OBJS+=("$lzma")

TARGETS=(fuzz_container fuzz_package fuzz_diff fuzz_compressed fuzz_extended fuzz_exe)
for t in "${TARGETS[@]}"; do
  tobj=$(compile "$ROOT/fuzz/$t.cpp")
  "$CXX" "${SAN[@]}" -fsanitize=fuzzer "$tobj" "${OBJS[@]}" -lz -lcrypto -ldeflate -o "$OUT/$t"
done

python3 "$ROOT/fuzz/make_seeds.py" "$ROOT" "$OUT/seeds"
echo "fuzz targets in $OUT: ${TARGETS[*]}"
