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
  desktop-file-utils appstream nginx-light apache2
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
log=$(mktemp)
# Installing nginx or Apache enables and starts its system service on port 80. The demo and the
# tests run their own unprivileged servers, so keep the services from starting (Debian's
# policy-rc.d) and disable them afterwards; a service that was there before is left as it was.
# Each service is named with the package that brings its unit.
services=(nginx:nginx-common apache2:apache2)
new_services=()
for entry in "${services[@]}"; do
  dpkg-query -W -f='${Status}' "${entry#*:}" 2>/dev/null | grep -q 'install ok installed' || new_services+=("${entry%%:*}")
done
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ${#new_services[@]} -gt 0 ] && ! [ -e "$policy" ]; then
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
for service in ${new_services[@]+"${new_services[@]}"}; do
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now "$service.service" >/dev/null 2>&1 || true
  else
    "${sudo_cmd[@]}" systemctl disable "$service.service" >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" service "$service" stop >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
done
