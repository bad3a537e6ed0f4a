#!/bin/sh
# Runs a command in a private D-Bus session bus that has a real, unlocked GNOME Keyring (secrets
# component only) on it, so keyring tests never touch the user's own keyring. Use it inside
# run-isolated.sh, which gives the daemon a private home to keep its keyring files in.
#   with-keyring.sh COMMAND…                       a bus with an unlocked keyring
#   with-keyring.sh --without-secret-service COMMAND…   a bus on which no Secret Service can start
#   with-keyring.sh --without-bus COMMAND…          no session bus at all
set -eu
here=$(cd "$(dirname "$0")" && pwd)
case "${1-}" in
--inside)
    shift
    # The password unlocks the private test keyring only; gnome-keyring reads it from stdin, so it
    # never appears on a command line.
    eval "$(printf '%s' orvanta-test-keyring | gnome-keyring-daemon --unlock --components=secrets | sed 's/^/export /')"
    # The daemon claims its bus name a moment after it returns; a test that came first would start
    # a second one through bus activation.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { echo "with-keyring.sh: the keyring daemon did not start" >&2; exit 1; }
        sleep 0.05
    done
    status=0
    "$@" || status=$?
    # The daemon usually leaves with the bus, but not when the bus goes away while it is still
    # starting; end it by its own process id, which the bus knows.
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
          sed -n 's/.*uint32 //p')
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    exit "$status"
    ;;
--without-secret-service)
    shift
    # Only the bus itself: no service directories, so nothing is activated on demand.
    config=$(mktemp "${TMPDIR:-/tmp}/session-bus.XXXXXX")
    trap 'rm -f "$config"' EXIT
    cat >"$config" <<'CONFIG'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONFIG
    dbus-run-session --config-file="$config" -- "$@"
    ;;
--without-bus)
    shift
    unset DBUS_SESSION_BUS_ADDRESS
    exec "$@"
    ;;
*)
    exec dbus-run-session -- "$here/with-keyring.sh" --inside "$@"
    ;;
esac
