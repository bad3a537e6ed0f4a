#!/usr/bin/env bash
# End-to-end run of the setup program as a user meets it: the demo release on a loopback web
# server, the window on a virtual display, and nothing but Return presses from the choice screen
# through download, verification and installation (into a private root) to the installed screen
# and its "Quit". Then the installed files, the removed resume state and the kept package are
# checked from outside.
#
#   blackbox.sh clean|drops SOURCE_DIR WORK_DIR PORT ROOT TEST_SERVER
#
# clean: the demo server itself (nginx). drops: the loopback test server, which cuts the package
# download off twice mid-transfer. PORT and ROOT are the ones the program under WORK_DIR/bin and
# its helper were built for. Screenshots and logs stay in WORK_DIR/run-<mode>/.
set -euo pipefail

[ $# -eq 6 ] || { echo "usage: $0 clean|drops SOURCE_DIR WORK_DIR PORT ROOT TEST_SERVER" >&2; exit 2; }
mode=$1 source_dir=$2 work=$3 port=$4 root=$5 test_server=$6

# The program installs as root when it is root; otherwise it asks the desktop's polkit agent,
# which a test cannot answer.
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: the end-to-end run installs as root (no desktop here answers the administrator prompt)"
  exit 77
fi
for tool in Xvfb xdotool import dbus-run-session curl dpkg-deb dpkg-query; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
done

# A network of its own: the fixed port is free there, and nothing outside the loopback is reachable.
# Where namespaces are not allowed, the machine's loopback is used and the port must be free.
if [ -z "${ORVANTA_BLACKBOX_STAGE:-}" ]; then
  if unshare --net true 2>/dev/null; then
    exec env ORVANTA_BLACKBOX_STAGE=netns unshare --net -- "$0" "$@"
  fi
  export ORVANTA_BLACKBOX_STAGE=shared
fi
if [ "$ORVANTA_BLACKBOX_STAGE" = netns ]; then
  ip link set lo up
fi
# A session bus of its own, as on a desktop.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ "$ORVANTA_BLACKBOX_STAGE" != bus ]; then
  exec env ORVANTA_BLACKBOX_STAGE=bus dbus-run-session -- "$0" "$@"
fi

program="$work/bin/orvanta-setup"
run="$work/run-$mode"
release="$work/release"
site="http://127.0.0.1:$port"
support="$HOME/.local/share/OrvantaSetup"
started=$(date +%s)
rm -rf "$run" "$root"
mkdir -p "$run" "$root"   # the helper installs into this folder; it must be there

note() { printf '[%3ss] %s\n' "$(($(date +%s) - started))" "$*"; }
fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$run/failure.png" 2>/dev/null && echo "screen: $run/failure.png" >&2
  for log in program.log server.log; do
    [ -s "$run/$log" ] && { echo "--- $log" >&2; tail -n 30 "$run/$log" >&2; }
  done
  exit 1
}
# until SECONDS DESCRIPTION COMMAND…: waits until COMMAND succeeds.
until_true() {
  local limit=$(($(date +%s) + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || fail "waited in vain for $what"
    program_alive || fail "the program ended while waiting for $what"
    sleep 0.2
  done
}
program_alive() { kill -0 "$program_pid" 2>/dev/null; }

pids=()
cleanup() {
  [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null
  [ "$mode" = clean ] && "$source_dir/tools/demo/serve.sh" stop "$run/server"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# Small packages: a few seconds of transfer, yet many chunks to cut.
# Signed with the key the program was built for (made when the build was configured).
ORVANTA_DEMO_FULL_MB=12 ORVANTA_DEMO_LIGHT_MB=6 "$source_dir/tools/demo/build-release.sh" "$release" "$site" "$work/release-key.pem"

# The virtual display, on a number it finds free itself.
mkfifo "$run/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run/display" >"$run/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$run/display" || fail "Xvfb did not start: $(cat "$run/xvfb.log")"
export DISPLAY=":$number"
empty_screen=$(import -window root rgb:- 2>/dev/null | md5sum)

# The server, and how its log names a package request.
case $mode in
  clean)
    ORVANTA_DEMO_RATE=4m "$source_dir/tools/demo/serve.sh" start "$release" "$port" "$run/server" >/dev/null
    server_log="$run/server/access.log"
    ;;
  drops)
    drop_args=()
    for deb in "$release"/orvanta-releases/*.deb; do
      drop_args+=(--drop "/orvanta-releases/$(basename "$deb")" 2000000 2)
    done
    "$test_server" "$release" --port "$port" "${drop_args[@]}" >"$run/server.log" 2>&1 &
    pids+=($!)
    server_log="$run/server.log"
    until_server() { grep -q '^port:' "$run/server.log" || ! kill -0 "${pids[-1]}" 2>/dev/null; }
    program_pid=$$ until_true 10 "the test server" until_server
    grep -q '^port:' "$run/server.log" || fail "the test server did not start: $(cat "$run/server.log")"
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
note "release served at $site ($mode), display $DISPLAY"

# In a sanitized build the window's leak report at exit names only style and platform plugins that
# Qt has already unloaded (no frame can be resolved); memory errors and undefined behaviour still
# end the run, and the unit tests keep the leak check.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" QT_QPA_PLATFORM=xcb "$program" >"$run/program.log" 2>&1 &
program_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1) ||
  fail "the window did not appear"
[ -n "$window" ] || fail "the window did not appear"
# Without a window manager nobody gives the window the keyboard: it is focused before each key.
press_return() {
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Return
}
# A screen has settled when two pictures half a second apart are the same (the loading and
# working screens animate) and the window has been drawn; it is then kept as FILE.
screenshot_when_still() {
  local previous="" current limit=$(($(date +%s) + 30))
  while [ "$(date +%s)" -lt "$limit" ]; do
    current=$(import -window root rgb:- 2>/dev/null | md5sum)
    if [ "$current" = "$previous" ] && [ "$current" != "$empty_screen" ]; then
      import -window root "$1"
      return
    fi
    previous=$current
    sleep 0.5
  done
  fail "the screen did not settle for $1"
}
manifest_fetched() {
  grep -q 'GET /download/Orvanta-manifest.json ' "$server_log" 2>/dev/null &&
    grep -q 'GET /download/Orvanta-manifest.json.sig ' "$server_log" 2>/dev/null
}
package_requested() { grep -q 'GET /orvanta-releases/Orvanta-.*\.deb' "$server_log" 2>/dev/null; }

# The choice screen: the release has been fetched and drawn.
until_true 30 "the manifest request" manifest_fetched
screenshot_when_still "$run/choice.png"
note "choice screen: $run/choice.png"

# "Download" (Return until the package is asked for: the first press may meet the loading screen).
for _ in $(seq 1 20); do
  package_requested && break
  press_return
  sleep 1
done
package_requested || fail "Return on the choice screen did not start the download"
variant=$(grep -o 'Orvanta-[0-9.]*-[a-z]*\.deb' "$server_log" | head -n 1)
package="$release/orvanta-releases/$variant"
payload="$support/payloads/$variant"
note "downloading $variant"

# Downloading and verifying have no default button; the verified screen's is "Install Orvanta".
# Return until the installer has prepared the root; never again after that, until the end.
installation_started() { [ -e "$root/var/lib/dpkg" ]; }
limit=$(($(date +%s) + 120))
until installation_started; do
  [ "$(date +%s)" -lt "$limit" ] || fail "the installation did not start"
  program_alive || fail "the program ended before installing"
  if [ -f "$payload" ] && [ "$(stat -c %s "$payload")" = "$(stat -c %s "$package")" ]; then
    press_return
    for _ in 1 2 3 4 5 6 7 8; do installation_started && break; sleep 0.2; done
  else
    sleep 0.2
  fi
done
note "installing"

installed() {
  [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' orvanta 2>/dev/null)" = "install ok installed" ] &&
    [ -f "$payload" ]
}
until_true 120 "the installation to end" installed
screenshot_when_still "$run/installed.png"
note "installed screen: $run/installed.png"

# "Quit".
press_return
for _ in $(seq 1 100); do program_alive || break; sleep 0.1; done
program_alive && fail "Return on the installed screen did not quit"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"

# What the package holds is in the root, byte for byte.
unpacked="$run/unpacked"
dpkg-deb -x "$package" "$unpacked"
diff -r "$unpacked/usr" "$root/usr" >/dev/null || fail "the private root's files differ from the package's: $(diff -rq "$unpacked/usr" "$root/usr" | head -n 5)"
rm -rf "$unpacked"
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' orvanta)" = 0.5.9 ] || fail "orvanta 0.5.9 is not in the root's package database"
sh "$root/usr/bin/orvanta" --version | grep -q '^Orvanta 0.5.9' || fail "the installed launcher does not say its version"
# No resume state is left; the package was kept, whole.
[ ! -e "$support/state.json" ] || fail "state.json is still there"
# The signed release was verified and is remembered as the newest accepted.
[ "$(cat "$support/accepted-release" 2>/dev/null)" = 0.5.9 ] || fail "the signed release was not recorded as accepted"
[ "$(sha256sum <"$payload" | cut -c1-64)" = "$(cut -c1-64 "$package.sha256")" ] || fail "the kept package is not the one served"

if [ "$mode" = drops ]; then
  # Two answers cut short, then the rest fetched from where each ended.
  gets=$(grep -c "GET /orvanta-releases/$variant" "$server_log" || true)
  resumed=$(grep -c "GET /orvanta-releases/$variant bytes=[1-9][0-9]*-" "$server_log" || true)
  [ "$gets" -ge 3 ] && [ "$resumed" -ge 2 ] || fail "expected three downloads, two of them resumed: $gets, $resumed resumed"
  note "the download was cut twice and resumed ($gets requests)"
fi
note "passed"
