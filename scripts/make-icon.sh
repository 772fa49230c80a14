#!/usr/bin/env bash
# Draws the updater's icon (src/resources/wymupd.ico, 16 and 32 pixels, PNG):
# a blue page with a green arrow, "the files move on to the next version".
# Run again only to change the image; the .ico is committed.
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 48x48 xc:none \
  -fill '#2f6fc8' -stroke '#18407a' -strokewidth 2 -draw 'roundrectangle 6,3 36,44 4,4' \
  -fill '#ffffff' -stroke none -draw 'rectangle 11,10 31,12' -draw 'rectangle 11,16 31,18' \
  -draw 'rectangle 11,22 25,24' \
  -fill '#2fb34a' -stroke '#17662a' -strokewidth 2 \
  -draw 'polygon 22,30 34,30 34,24 46,35 34,46 34,40 22,40' \
  "$tmp/48.png"
convert "$tmp/48.png" -resize 32x32 "$tmp/32.png"
convert "$tmp/48.png" -resize 16x16 "$tmp/16.png"
# Each image is stored as PNG inside the .ico (read by Windows since Vista and
# by Wine): 1.8 KB in place of 5.4 KB of bitmaps in the 0x2A000-byte image.
for s in 16 32; do convert "$tmp/$s.png" -strip -define png:compression-level=9 "PNG8:$tmp/p$s.png"; done
python3 - "$tmp/p16.png" "$tmp/p32.png" src/resources/wymupd.ico <<'PY'
import struct, sys
*images, out = sys.argv[1:]
data = [open(p, "rb").read() for p in images]
offset = 6 + 16 * len(data)
entries = b""
for d in data:
    w, h = struct.unpack(">II", d[16:24])
    entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(d), offset)
    offset += len(d)
open(out, "wb").write(struct.pack("<HHH", 0, 1, len(data)) + entries + b"".join(data))
PY
echo "wrote src/resources/wymupd.ico"
