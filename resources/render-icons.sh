#!/usr/bin/env bash
# Renders the PNG pictures from orvanta-setup.svg: the window's logo (AppLogo.png, 256 px), the
# same logo at the header's size for 1x and 2x screens (AppLogo-header.png, 42 px, and
# AppLogo-header@2x.png, 84 px: decoded at start-up at the size they are drawn, without scaling)
# and the fixed sizes of the hicolor icon theme. Run it after changing the SVG and commit what it writes;
# the build itself needs no SVG renderer. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg="$here/orvanta-setup.svg"
command -v rsvg-convert >/dev/null || { echo "render-icons.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
rsvg-convert --width 256 --height 256 --output "$here/AppLogo.png" "$svg"
rsvg-convert --width 42 --height 42 --output "$here/AppLogo-header.png" "$svg"
rsvg-convert --width 84 --height 84 --output "$here/AppLogo-header@2x.png" "$svg"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "$here/icons/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --output "$here/icons/${size}x${size}/orvanta-setup.png" "$svg"
done
