#!/usr/bin/env bash
# Builds the demo release of Orvanta from this project's own sources:
#
#   OUT/download/Orvanta-manifest.json                the release manifest
#   OUT/download/Orvanta-manifest.json.sig            its Ed25519 signature, base64
#   OUT/orvanta-releases/Orvanta-VERSION-full.deb    the Full package, and its .sha256 sidecar
#   OUT/orvanta-releases/Orvanta-VERSION-light.deb   the Light package, and its .sha256 sidecar
#
# usage: build-release.sh OUT STORAGE_SITE KEY
#   STORAGE_SITE: scheme://host[:port] the packages are served from
#   KEY: the demo's Ed25519 private key (PEM), made by release-key.sh when it is not there yet; keep
#        it in a build folder outside OUT. The program is built with its public key
#        (-DORVANTA_MANIFEST_PUBLIC_KEY=$(release-key.sh KEY)).
#
# Each package is a real Debian package of a placeholder Orvanta application (a launcher that
# shows its version, a desktop entry, an icon) plus filler data standing in for the models, so
# that a download takes long enough to watch. Sizes in MB (10^6 bytes):
#   ORVANTA_DEMO_FULL_MB  (default 400)   ORVANTA_DEMO_LIGHT_MB (default 150)
# The packages are byte-for-byte reproducible: the same sizes give the same digests, and an
# unchanged package is not built again.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 OUT STORAGE_SITE KEY" >&2; exit 2; }
out=$1
site=${2%/}
key=$3
here=$(cd "$(dirname "$0")" && pwd)
icon="$here/../../resources/orvanta-setup.svg"
version=0.5.9
full_mb=${ORVANTA_DEMO_FULL_MB:-400}
light_mb=${ORVANTA_DEMO_LIGHT_MB:-150}
for value in "$full_mb" "$light_mb"; do
  [[ $value =~ ^[1-9][0-9]*$ ]] || { echo "build-release.sh: package sizes are whole MB above 0, not '$value'" >&2; exit 2; }
done

# Every file time inside the packages and the archive members' own times.
export SOURCE_DATE_EPOCH=1767225600
export LC_ALL=C
umask 022

# filler FILE BYTES KEY: incompressible bytes that the same key always repeats.
filler() {
  local key
  key=$(printf '%s' "$3" | sha256sum | cut -c1-32)
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$key" -iv 00000000000000000000000000000000 > "$1"
}

# build_package VARIANT NAME MB: builds OUT/orvanta-releases/Orvanta-VERSION-VARIANT.deb.
build_package() {
  local variant=$1 name=$2 mb=$3
  local deb="$out/orvanta-releases/Orvanta-$version-$variant.deb"
  local stamp="$deb.inputs"
  local inputs
  inputs="$version $variant $mb $(cat "$0" "$icon" | sha256sum | cut -c1-64)"
  if [ -f "$deb" ] && [ -f "$deb.sha256" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$inputs" ]; then
    return
  fi
  rm -f "$deb" "$deb.sha256" "$stamp"

  local root
  root=$(mktemp -d "$out/.package.XXXXXX")
  chmod 755 "$root"
  mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" \
    "$root/usr/share/icons/hicolor/scalable/apps" "$root/usr/share/orvanta/models"

  cat > "$root/usr/bin/orvanta" <<LAUNCHER
#!/bin/sh
# Orvanta demo placeholder: says which release and package is installed.
text="Orvanta $version ($name) — placeholder application of the demo release"
if [ "\${1:-}" != "--version" ] && [ ! -t 1 ] && [ -n "\${DISPLAY:-}\${WAYLAND_DISPLAY:-}" ]; then
  if command -v zenity >/dev/null; then exec zenity --info --title=Orvanta --text="\$text"; fi
  if command -v kdialog >/dev/null; then exec kdialog --title Orvanta --msgbox "\$text"; fi
  # xmessage draws Latin-1 only (a dash would come out as octal escapes and widen the line past
  # the window): two short ASCII lines instead.
  if command -v xmessage >/dev/null; then
    exec xmessage -center -buttons OK:0 -default OK "Orvanta $version ($name)
Placeholder application of the demo release"
  fi
fi
echo "\$text"
LAUNCHER
  chmod 755 "$root/usr/bin/orvanta"

  cat > "$root/usr/share/applications/com.talvecor.Orvanta.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Orvanta
Comment=Placeholder of the Orvanta demo release ($name)
Exec=orvanta
Icon=com.talvecor.Orvanta
Terminal=false
Categories=Utility;
DESKTOP
  cp "$icon" "$root/usr/share/icons/hicolor/scalable/apps/com.talvecor.Orvanta.svg"

  # The Full package carries the large chat model; both carry the small embedding model.
  local total=$((mb * 1000000)) embedding=$((mb * 1000000 / 4))
  [ "$variant" = light ] && embedding=$total
  filler "$root/usr/share/orvanta/models/embedding-small.bin" "$embedding" "embedding"
  if [ "$variant" = full ]; then
    filler "$root/usr/share/orvanta/models/chat-large.bin" $((total - embedding)) "chat"
  fi

  cat > "$root/DEBIAN/control" <<CONTROL
Package: orvanta
Version: $version
Architecture: all
Maintainer: Orvanta demo release <demo@orvanta.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Section: misc
Priority: optional
Description: Orvanta desktop AI application ($name, demo placeholder)
 A stand-in for Orvanta built by Orvanta Setup's demo release: a launcher
 that shows its version, a desktop entry, an icon and filler data in place
 of the models.
CONTROL

  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  # The filler is incompressible: compressing it would only cost time.
  fakeroot dpkg-deb --build -Znone "$root" "$deb" >/dev/null
  rm -rf "$root"
  (cd "$(dirname "$deb")" && sha256sum "$(basename "$deb")") > "$deb.sha256"
  printf '%s\n' "$inputs" > "$stamp"
}

mkdir -p "$out/download" "$out/orvanta-releases"
rm -rf "$out"/.package.*
"$here/release-key.sh" "$key" >/dev/null
build_package full Full "$full_mb"
build_package light Light "$light_mb"

# entry VARIANT NAME SUMMARY NOTES: one package object of the manifest.
entry() {
  local deb="$out/orvanta-releases/Orvanta-$version-$1.deb"
  printf '  "%s": {\n' "$1"
  printf '    "url": "%s/orvanta-releases/%s",\n' "$site" "$(basename "$deb")"
  printf '    "sizeBytes": %s,\n' "$(stat -c %s "$deb")"
  printf '    "sha256": "%s",\n' "$(cut -c1-64 "$deb.sha256")"
  printf '    "displayName": "%s",\n' "$2"
  printf '    "summary": "%s",\n' "$3"
  printf '    "notes": "%s"\n' "$4"
  printf '  }'
}
{
  printf '{\n  "version": "%s",\n' "$version"
  entry full Full "All models bundled — installs fully offline." \
    "Demo release: the placeholder application, the small embedding model and the large chat model (filler data)."
  printf ',\n'
  entry light Light "Smaller install — chat models download on first launch." \
    "Demo release: the placeholder application and the small embedding model; the large chat models are downloaded on demand."
  printf '\n}\n'
} > "$out/download/Orvanta-manifest.json.new"
# Signed as a real release is (see the README): over the file's exact bytes.
openssl pkeyutl -sign -rawin -inkey "$key" -in "$out/download/Orvanta-manifest.json.new" | base64 -w0 \
  > "$out/download/Orvanta-manifest.json.sig.new"
mv "$out/download/Orvanta-manifest.json.new" "$out/download/Orvanta-manifest.json"
mv "$out/download/Orvanta-manifest.json.sig.new" "$out/download/Orvanta-manifest.json.sig"
