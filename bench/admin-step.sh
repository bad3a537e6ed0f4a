#!/usr/bin/env bash
# What the administrator step adds for a 2 GiB package in the page cache: the helper takes the
# package out of the user's reach (a rename, root's and read-only, a read lease), hashes it again
# as root and hands it back, up to its "EXITCODE:" marker. The installer it then runs refuses the
# file at once (it is not a Debian package), so the time is the helper's own. Side by side, in
# paired rounds (helper, then `openssl dgst -sha256` on the same file): the ratio of each pair,
# and the fixed part measured on a one-byte package. Needs root, as the helper does.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "run as root: the helper is what runs as root" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_BUILD_BENCH=ON >/dev/null
ninja -C "$build" orvanta-install-helper-for-tests orvanta-installer >/dev/null
helper="$build/tests/libexec/install-helper"

support="$data/admin-step/OrvantaSetup"
trap 'rm -rf "$data/admin-step"' EXIT
rm -rf "$data/admin-step"
mkdir -p "$support/payloads"
package="$support/payloads/Orvanta.pkg"
head -c $((2 * 1024 * 1024 * 1024)) /dev/urandom >"$package"
digest=$(openssl dgst -sha256 -r "$package" | cut -d' ' -f1)

# Runs the helper on `$1` and waits for the marker; prints the nanoseconds it took.
helper_run() {
  local file=$1 sum=$2 start out work
  start=$(now_ns)
  out=$("$helper" "$file" "$sum")
  work=$(sed -n 2p <<<"$out")
  until grep -q '^EXITCODE:' "$work/install.log" 2>/dev/null; do sleep 0.002; done
  echo $(( $(now_ns) - start ))
  [ -f "$file" ] || { echo "the package was not handed back" >&2; exit 1; }
}

tiny="$support/payloads/Tiny.pkg"
printf x >"$tiny"
tiny_digest=$(openssl dgst -sha256 -r "$tiny" | cut -d' ' -f1)

ours=() dgst=() ratios=() fixed=()
for pair in 1 2 3 4 5 6; do
  cat "$package" >/dev/null # pages idle for a minute are evicted here: warm them right before
  ours+=("$(helper_run "$package" "$digest")")
  start=$(now_ns)
  openssl dgst -sha256 "$package" >/dev/null
  dgst+=($(( $(now_ns) - start )))
  ratios+=("$(ratio "${ours[-1]}" "${dgst[-1]}")")
  fixed+=("$(helper_run "$tiny" "$tiny_digest")")
done
sleep 2 # the jobs remove their folders a moment after the marker

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
echo "admin_step_2gib_s (min/median/max): $(seconds "$(least "${ours[@]}")") / $(seconds "$(median "${ours[@]}")") / $(seconds "$(greatest "${ours[@]}")")"
echo "openssl_dgst_2gib_s (min/median/max): $(seconds "$(least "${dgst[@]}")") / $(seconds "$(median "${dgst[@]}")") / $(seconds "$(greatest "${dgst[@]}")")"
echo "admin_step_vs_openssl_dgst (per pair, min/median/max): $(least "${ratios[@]}") / $(median "${ratios[@]}") / $(greatest "${ratios[@]}")"
echo "admin_step_fixed_part_ms (one-byte package, min/median/max): $(ms "$(least "${fixed[@]}")") / $(ms "$(median "${fixed[@]}")") / $(ms "$(greatest "${fixed[@]}")")"
