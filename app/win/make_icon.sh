#!/bin/sh
# Draws the program icon: one 64 x 64, 32-bit image (the platform scales it
# for the small icon).  The .ico is committed; run this by hand after a change.
# Needs ImageMagick.
set -e
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
    -fill '#323232' -draw 'roundrectangle 4,4 251,251 40,40' \
    -fill '#3D3D3D' -draw 'roundrectangle 20,20 235,235 28,28' \
    -stroke '#D6D6D6' -strokewidth 22 -fill none \
    -draw 'stroke-linejoin round stroke-linecap round polyline 70,62 128,196 186,62' \
    -stroke none -fill 'rgb(50,177,108)' -draw 'circle 186,194 186,168' \
    -resize 64x64 -depth 8 PNG32:icon64.png
convert icon64.png -define icon:auto-resize=64 vesk.ico
rm -f icon64.png
