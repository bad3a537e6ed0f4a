#!/usr/bin/env bash
# usage: end-to-end.sh SOURCE_DIR PACKAGE.deb      (as root, on a machine where Orvanta is not installed)
#
# The package as a desktop user meets it: installed with apt, the program started from its
# desktop entry's Exec line on a virtual display, the demo release's Full or Light package
# downloaded, verified and installed on this machine through the packaged administrator helper,
# the program quit; then the package removed with apt, leaving none of its files. The demo's
# Orvanta is removed again at the end. The package must be built for the demo site
# (tools/package.sh DIR -DORVANTA_RELEASE_SITE=http://127.0.0.1:PORT -DORVANTA_STORAGE_SITE=…).
# ORVANTA_DEMO_PORT: the site's port (default 47080).
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR PACKAGE.deb" >&2; exit 2; }
source_dir=$(cd "$1" && pwd) deb=$(realpath "$2")
[ "$(id -u)" -eq 0 ] || { echo "end-to-end.sh: installs packages on this machine, so it runs as root" >&2; exit 2; }
dpkg-query -W -f='${Status}' orvanta 2>/dev/null | grep -q 'install ok installed' &&
  { echo "end-to-end.sh: Orvanta is installed on this machine already; this run installs and removes it" >&2; exit 2; }
# A session bus of its own, as on a desktop.
if [ -z "${ORVANTA_PACKAGE_E2E_BUS:-}" ]; then
  exec env ORVANTA_PACKAGE_E2E_BUS=1 dbus-run-session -- "$0" "$@"
fi

port=${ORVANTA_DEMO_PORT:-47080}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-package-e2e.XXXXXX")
export HOME="$work/home"   # the program's files and settings, away from root's own
mkdir -p "$HOME"
started=$(date +%s)
note() { printf '[%3ss] %s\n' "$(($(date +%s) - started))" "$*"; }
fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$work/failure.png" 2>/dev/null && echo "screen: $work/failure.png" >&2
  [ -s "$work/program.log" ] && tail -n 30 "$work/program.log" >&2
  exit 1
}
pids=()
cleanup() {
  [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null
  "$source_dir/tools/demo/serve.sh" stop "$work/server" >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  dpkg-query -W -f='${Status}' orvanta 2>/dev/null | grep -q 'ok installed' && dpkg -r orvanta >/dev/null 2>&1
  dpkg-query -W -f='${Status}' orvanta-setup 2>/dev/null | grep -q 'ok installed' && apt-get remove -y -qq orvanta-setup >/dev/null 2>&1
  [ "$passed" = yes ] && rm -rf "$work"
}
passed=no
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt-install.log" 2>&1 || fail "apt could not install the package: $(cat "$work/apt-install.log")"
files=$(dpkg -L orvanta-setup)
note "installed $(dpkg-query -W -f='${Package} ${Version}' orvanta-setup)"

# The release is signed as every demo release is; a package built without a public key does not
# ask for the signature.
ORVANTA_DEMO_FULL_MB=12 ORVANTA_DEMO_LIGHT_MB=6 "$source_dir/tools/demo/build-release.sh" "$work/release" "http://127.0.0.1:$port" \
  "$work/release-key.pem" >/dev/null ||
  fail "the demo release did not build"
ORVANTA_DEMO_RATE=4m "$source_dir/tools/demo/serve.sh" start "$work/release" "$port" "$work/server" >/dev/null || fail "the demo server did not start"
access_log="$work/server/access.log"

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$number"

# As the applications menu starts it: the desktop entry's Exec line, found on the PATH.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/com.talvecor.OrvantaSetup.desktop)
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
QT_QPA_PLATFORM=xcb sh -c "exec $exec_line" >"$work/program.log" 2>&1 &
program_pid=$!
note "started the menu entry: Exec=$exec_line"
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "the window did not appear"
program_alive() { kill -0 "$program_pid" 2>/dev/null; }
press_return() {
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Return
}
installed() { [ "$(dpkg-query -W -f='${Status}' orvanta 2>/dev/null)" = "install ok installed" ]; }

# "Download", then "Install Orvanta" once verified: Return until the demo's Orvanta is installed.
limit=$(($(date +%s) + 300))
until installed; do
  [ "$(date +%s)" -lt "$limit" ] || fail "Orvanta was not installed"
  program_alive || fail "the program ended before Orvanta was installed"
  grep -q 'GET /orvanta-releases/' "$access_log" 2>/dev/null || { press_return; sleep 1; continue; }
  variant=$(grep -o 'Orvanta-[0-9.]*-[a-z]*\.deb' "$access_log" | head -n 1)
  payload="$HOME/.local/share/OrvantaSetup/payloads/$variant"
  if [ -f "$payload" ] && [ "$(stat -c %s "$payload")" = "$(stat -c %s "$work/release/orvanta-releases/$variant")" ] &&
     ! ls -d "$HOME"/.local/share/OrvantaSetup/OrvantaSetup-Install-* >/dev/null 2>&1; then
    press_return
  fi
  sleep 1
done
note "the program installed $(dpkg-query -W -f='${Package} ${Version}' orvanta) from $variant"
sh /usr/bin/orvanta --version | grep -q '^Orvanta 0.5.9' || fail "the installed Orvanta does not say its version"
sleep 2
import -window root "$work/installed.png" 2>/dev/null && note "installed screen: $work/installed.png"
press_return   # "Quit"
for _ in $(seq 1 100); do program_alive || break; sleep 0.1; done
program_alive && fail "Return on the installed screen did not quit"
program_pid=

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq orvanta-setup >"$work/apt-remove.log" 2>&1 || fail "apt could not remove the package: $(cat "$work/apt-remove.log")"
status=$(dpkg-query -W -f='${Status}' orvanta-setup 2>/dev/null)
[ -z "$status" ] || [ "$status" = "deinstall ok not-installed" ] || [ "$status" = "deinstall ok config-files" ] ||
  fail "after apt remove the package is '$status'"
left=$(for file in $files; do [ -f "$file" ] && echo "$file"; done)
[ -z "$left" ] || fail "apt remove left: $left"
[ ! -e /usr/libexec/orvanta-setup ] || fail "apt remove left /usr/libexec/orvanta-setup"
note "removed with apt; none of its files is left"
passed=yes
