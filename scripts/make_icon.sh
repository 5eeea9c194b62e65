#!/usr/bin/env bash
# Draws the programs' icon with ImageMagick and writes it as a Windows icon
# group of 32-bit images at 256, 64, 48, 40, 32, 24 and 16 pixels into
# platform/windows/resources/dulo.ico (committed; run again after a change).
# The picture: a page on a blue tile, its lower part a band of recovery
# blocks, one of them lit.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/platform/windows/resources/dulo.ico"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 256x256 xc:none \
  -fill '#1d4f91' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill '#f4f6f9' -draw 'polygon 64,36 156,36 196,76 196,220 64,220' \
  -fill '#c9d3e0' -draw 'polygon 156,36 156,76 196,76' \
  -fill '#8a9bb3' -draw 'rectangle 84,92 176,102' -draw 'rectangle 84,114 176,124' \
  -fill '#2e8b57' -draw 'rectangle 84,146 118,198' -draw 'rectangle 142,146 176,198' \
  -fill '#f2a516' -draw 'rectangle 122,146 138,198' \
  PNG32:"$work/master.png"

images=()
for size in 256 64 48 40 32 24 16; do
  convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" PNG32:"$work/$size.png"
  images+=("$work/$size.png")
done
convert "${images[@]}" "$out"
identify "$out"
