#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the program need. Idempotent:
# when everything is present it does nothing. Run as root (or through sudo).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript qml6-module-qttest qcoro-qt6-dev
  qml6-module-qtqml qml6-module-qtqml-models qt6-declarative-dev-tools qt6-svg-dev libqt6svg6
  libsecret-1-dev libfontconfig-dev gnome-keyring dbus libssl-dev openssl pkexec curl iproute2
  dpkg-dev fakeroot lintian file xvfb xdotool imagemagick fonts-dejavu-core
  desktop-file-utils appstream nginx-light
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
log=$(mktemp)
# Installing nginx enables and starts its system service on port 80. The demo runs its own
# unprivileged nginx, so keep the service from starting (Debian's policy-rc.d) and disable it
# afterwards; a service that was there before is left as it was.
nginx_was_installed=yes
dpkg-query -W -f='${Status}' nginx-common 2>/dev/null | grep -q 'install ok installed' || nginx_was_installed=no
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ "$nginx_was_installed" = no ] && ! [ -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by Orvanta Setup'"'"'s tools/deps.sh while it installs packages.\nexit 101\n' |
    "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=yes
fi
trap 'if [ "$own_policy" = yes ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi' EXIT
if ! { "${sudo_cmd[@]}" apt-get update -qq && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
if [ "$nginx_was_installed" = no ]; then
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now nginx.service >/dev/null 2>&1 || true
  else
    "${sudo_cmd[@]}" systemctl disable nginx.service >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" service nginx stop >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" update-rc.d nginx disable >/dev/null 2>&1 || true
  fi
fi
