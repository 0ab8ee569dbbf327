#!/usr/bin/env bash
# Draws the product mark (an amber ring with a spark on a dark rounded tile) and writes the
# icon sizes into resources/icons. Run once when the artwork changes; the PNGs are committed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/icons"
mkdir -p "$out"
magick=/usr/bin/convert
[ -x "$magick" ] || magick=convert

master="$(mktemp --suffix=.png)"
trap 'rm -f "$master"' EXIT
# Drawn at 1024 px and scaled down, which gives every size smooth edges.
"$magick" -size 1024x1024 xc:none \
  -fill 'rgb(4,5,6)' -draw 'roundrectangle 0,0 1023,1023 200,200' \
  -fill none -stroke '#FFB020' -strokewidth 150 -draw 'circle 512,540 512,230' \
  -stroke none -fill '#FFD27A' -draw 'circle 845,195 845,118' \
  "PNG32:$master"

write() {  # size name
  "$magick" "$master" -filter Lanczos -resize "$1x$1" -strip -interlace none \
    -define png:exclude-chunks=date,time -define png:color-type=6 -define png:bit-depth=8 \
    "PNG32:$out/$2"
}
for size in 16 24 32 48 64 128 256; do write "$size" "${size}x${size}.png"; done
write 256 "128x128@2x.png"
