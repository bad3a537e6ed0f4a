#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test (the end-to-end runs
# on a virtual display included). Quiet unless something fails; run it again at any time.
#
#   tools/check.sh [BUILD_DIR [cmake options…]]     BUILD_DIR defaults to build
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
tools/deps.sh

# The keyring tests run inside a private D-Bus session with a real, unlocked GNOME Keyring that
# CTest starts for each of them (tests/with-keyring.sh); nothing of the machine's own session is used.
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (packages dbus and gnome-keyring)" >&2; exit 1; }
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_WERROR=ON -DORVANTA_BUILD_TESTS=ON "${launcher[@]}" "$@" && cmake --build "$dir"; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# ORVANTA_CTEST_REPEAT: passed to ctest's --repeat (the sanitized CI stage sets it; see .ci/run).
repeat=()
[ -n "${ORVANTA_CTEST_REPEAT:-}" ] && repeat=(--repeat "$ORVANTA_CTEST_REPEAT")
if ! ctest --test-dir "$dir" --output-on-failure --timeout 900 -j2 "${repeat[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# A build directory configured without tests (the production line leaves ORVANTA_BUILD_TESTS=OFF
# in its cache) is turned back on above; a run that still executed nothing is a failure, not a pass.
if ! grep -qE '^[0-9]+% tests passed, 0 tests failed out of [1-9]' "$log"; then
  cat "$log" >&2
  echo "no test ran in $dir" >&2
  exit 1
fi
echo "== $dir: $(grep -E 'tests passed' "$log")"
grep -E '^The following tests did not run' -A 20 "$log" || true
