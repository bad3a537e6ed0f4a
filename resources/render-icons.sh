#!/usr/bin/env bash
# Renders the PNG pictures from orvanta-setup.svg: the window's logo (AppLogo.png, 256 px), the
# same logo at the header's size for 1x and 2x screens (AppLogo-header.png, 42 px, and
# AppLogo-header@2x.png, 84 px: decoded at start-up at the size they are drawn, without scaling)
# the header logo's glow for both densities (AppLogo-glow.png, 90 px, and AppLogo-glow@2x.png: the
# logo's shape in the accent colour at opacity 0.55, blurred by radius 12, with room for the blur)
# and the fixed sizes of the hicolor icon theme. Run it after changing the SVG and commit what it
# writes; the build itself needs no SVG renderer. Needs rsvg-convert (Debian: librsvg2-bin) and
# ImageMagick's convert (Debian: imagemagick).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg="$here/orvanta-setup.svg"
command -v rsvg-convert >/dev/null || { echo "render-icons.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
command -v convert >/dev/null || { echo "render-icons.sh: convert is missing (apt-get install imagemagick)" >&2; exit 1; }
rsvg-convert --width 256 --height 256 --output "$here/AppLogo.png" "$svg"
rsvg-convert --width 42 --height 42 --output "$here/AppLogo-header.png" "$svg"
rsvg-convert --width 84 --height 84 --output "$here/AppLogo-header@2x.png" "$svg"
# The glow: a blur radius of 12 is a Gaussian of standard deviation 6 (at 1x).
glow() {
  local logo=$1 canvas=$2 sigma=$3 out=$4 mask
  mask=$(mktemp --suffix=.png)
  convert "$logo" -alpha extract -background black -gravity center -extent "${canvas}x${canvas}" \
    -blur "0x$sigma" -evaluate multiply 0.55 "$mask"
  convert -size "${canvas}x${canvas}" "xc:rgb(255,46,135)" "$mask" -alpha off -compose CopyOpacity -composite "$out"
  rm -f "$mask"
}
glow "$here/AppLogo-header.png" 90 6 "$here/AppLogo-glow.png"
glow "$here/AppLogo-header@2x.png" 180 12 "$here/AppLogo-glow@2x.png"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "$here/icons/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --output "$here/icons/${size}x${size}/orvanta-setup.png" "$svg"
done
