#!/usr/bin/env bash
# Start-up to the first frame of the choice screen with no network (the embedded manifest is
# used), against a minimal Qt Quick window with one text item, both offscreen and timed the same
# way: from just before the process is started to the first frame it reports. Paired rounds,
# alternating which goes first; the figure is the median ratio with the smallest and largest.
# Then the longest main-thread stall while the window shows a download, a verification and the
# installing screen with the log open (ui_longest_stall_ms). PAIRS=N sets the rounds (at least 5).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_BUILD_BENCH=ON >/dev/null
ninja -C "$build" orvanta-ui-probe orvanta-minimal-window >/dev/null
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
echo "load_average_at_start: $(load_average)"

setup() { local start; start=$(now_ns); echo $(( $("$build/bin/orvanta-ui-probe" startup) - start )); }
minimal() { local start; start=$(now_ns); echo $(( $("$build/bin/orvanta-minimal-window") - start )); }
setup >/dev/null; minimal >/dev/null # warm the page cache for both
paired_rounds "$work/rounds" setup minimal
awk '{ printf "%.1f\n", $1 / 1e6 }' "$work/rounds/setup" | report startup_ms 1
awk '{ printf "%.1f\n", $1 / 1e6 }' "$work/rounds/minimal" | report minimal_window_ms 1
ratios "$work/rounds/setup" "$work/rounds/minimal" | report startup_vs_minimal_window 3

"$build/bin/orvanta-ui-probe" stall "${STALL_SECONDS:-5}"
