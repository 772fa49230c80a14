#!/usr/bin/env bash
# Draws the updater's icon (src/resources/wymupd.ico, 16 and 32 pixels):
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
convert "$tmp/16.png" "$tmp/32.png" src/resources/wymupd.ico
echo "wrote src/resources/wymupd.ico"
