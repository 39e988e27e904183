#!/usr/bin/env bash
# Draws Sundrix's icon, a file cut into two pieces along a dashed line, and
# writes it as a Windows icon with 256, 64, 48, 32 and 16 pixel images.
# Usage: make-icon.sh OUTPUT.ico   (needs ImageMagick's convert)
set -euo pipefail
output=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 256x256 xc:none \
  -fill '#2F6FD0' -stroke '#1D4E9E' -strokewidth 6 \
  -draw 'roundrectangle 52,14 204,116 18,18' \
  -draw 'roundrectangle 52,140 204,242 18,18' \
  -stroke white -strokewidth 10 \
  -draw 'line 80,48 176,48' -draw 'line 80,80 150,80' \
  -draw 'line 80,174 176,174' -draw 'line 80,206 150,206' \
  -stroke '#F08A24' -fill none \
  -draw 'stroke-dasharray 18 12 line 14,128 242,128' \
  -depth 8 "$work/icon.png"
convert "$work/icon.png" -depth 8 -define icon:auto-resize=256,64,48,32,16 "$output"
