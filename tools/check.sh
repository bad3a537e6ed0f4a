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
# ORVANTA_CTEST_RETRY: names of tests that may run once more after failing (the sanitized CI stage
# names the one with a known report at exit; see .ci/run). Any other failure fails at once.
run_tests() { ctest --test-dir "$dir" --output-on-failure --timeout 900 -j2 "$@" >"$log" 2>&1; }
failed_tests() { sed -n '/^The following tests FAILED:/,/^Errors while running/s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log"; }
status=0 retried=
run_tests || status=$?
# What was skipped for want of root, from every test's output (the retry below rewrites the file).
test_output="$dir/Testing/Temporary/LastTest.log"
root_only=$( { sed -n 's/^SKIP   : \([A-Za-z0-9_]*\)::.* needs root: .*/\1/p' "$test_output"
               sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$log"; } 2>/dev/null | sort | uniq -c |
             awk '{ printf "%s%s%s", (NR > 1 ? ", " : ""), $2, ($1 > 1 ? " (" $1 " cases)" : "") }')
if [ "$status" -ne 0 ] && [ -n "${ORVANTA_CTEST_RETRY:-}" ]; then
  failed=$(failed_tests)
  retry=()
  for name in $failed; do
    [[ " $ORVANTA_CTEST_RETRY " == *" $name "* ]] || { retry=(); break; }
    retry+=("$name")
  done
  if [ ${#retry[@]} -gt 0 ]; then
    first_run=$(cat "$log")
    status=0
    run_tests -R "^($(IFS='|'; echo "${retry[*]}"))\$" || { status=$?; printf '%s\n' "$first_run" >&2; }
    summary=$(printf '%s\n' "$first_run" | grep -E 'tests passed')
    printf '%s\n' "$first_run" >"$log"
    retried="== $dir: $summary; ${retry[*]} failed and then passed when run once more (ORVANTA_CTEST_RETRY)"
  fi
fi
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  exit 1
fi
# A build directory configured without tests (the production line leaves ORVANTA_BUILD_TESTS=OFF
# in its cache) is turned back on above; a run that still executed nothing is a failure, not a pass.
if ! grep -qE '^[0-9]+% tests passed, [0-9]+ tests failed out of [1-9]' "$log"; then
  cat "$log" >&2
  echo "no test ran in $dir" >&2
  exit 1
fi
echo "${retried:-== $dir: $(grep -E 'tests passed' "$log")}"
# What needs root is skipped for anyone else, and said here in one line. Where everything must
# run (CI, as root: ORVANTA_REQUIRE_ALL_TESTS=1), a skip for want of root fails the run.
if [ -n "$root_only" ]; then
  if [ "${ORVANTA_REQUIRE_ALL_TESTS:-0}" = 1 ]; then
    echo "not run for want of root, which this run requires: $root_only" >&2
    exit 1
  fi
  echo "== not run here, since they need root (CI runs them as root): $root_only"
elif [ "${ORVANTA_REQUIRE_ALL_TESTS:-0}" = 1 ]; then
  echo "== nothing was skipped for want of root"
fi
not_run=$(sed -n '/^The following tests did not run/,/^$/p' "$log" | grep -E '^[[:space:]]*[0-9]+ - ' | grep -v '(Skipped)$' || true)
[ -z "$not_run" ] || printf 'The following tests did not run:\n%s\n' "$not_run"
