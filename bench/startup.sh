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

# Each prints the wall time to the first frame and the CPU time the process used until then (ns):
# the CPU time does not count the waits for a core that a loaded machine adds to the wall time.
timed() { local start frame cpu; start=$(now_ns); read -r frame cpu < <("$@"); echo "$(( frame - start )) $cpu"; }
setup() { timed "$build/bin/orvanta-ui-probe" startup; }
minimal() { timed "$build/bin/orvanta-minimal-window"; }
setup >/dev/null; minimal >/dev/null # warm the page cache for both
paired_rounds "$work/rounds" setup minimal
awk '{ printf "%.1f\n", $1 / 1e6 }' "$work/rounds/setup" | report startup_ms 1
awk '{ printf "%.1f\n", $1 / 1e6 }' "$work/rounds/minimal" | report minimal_window_ms 1
paste "$work/rounds/setup" "$work/rounds/minimal" | awk '{ printf "%.4f\n", $1 / $3 }' | report startup_vs_minimal_window 3
awk '{ printf "%.1f\n", $2 / 1e6 }' "$work/rounds/setup" | report startup_cpu_ms 1
awk '{ printf "%.1f\n", $2 / 1e6 }' "$work/rounds/minimal" | report minimal_window_cpu_ms 1
paste "$work/rounds/setup" "$work/rounds/minimal" | awk '{ printf "%.4f\n", $2 / $4 }' | report startup_cpu_vs_minimal_window 3
echo "load_average_after_startup: $(load_average)"

"$build/bin/orvanta-ui-probe" stall "${STALL_SECONDS:-5}"
