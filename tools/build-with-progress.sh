#!/usr/bin/env bash
# Builds BUILD_DIR (cmake --build) with the whole output in LOG, showing how far it is: a bar on a
# terminal, otherwise a line at every tenth of the steps. On failure it prints the log's end.
#
#   tools/build-with-progress.sh BUILD_DIR LOG
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR LOG" >&2; exit 2; }
dir=$1 log=$2
: >"$log"
terminal=no
[ -t 1 ] && terminal=yes
# Ninja starts each line it prints with [DONE/ALL].
cmake --build "$dir" 2>&1 | tee "$log" | awk -v terminal="$terminal" '
  match($0, /^\[[0-9]+\/[0-9]+\]/) {
    split(substr($0, 2, RLENGTH - 2), step, "/")
    done = step[1] + 0; all = step[2] + 0
    if (all == 0) next
    percent = int(100 * done / all)
    if (terminal == "yes") {
      width = 40; filled = int(width * done / all)
      bar = sprintf("%" filled "s", ""); gsub(/ /, "#", bar)
      printf "\r   [%-" width "s] %3d %% (%d of %d steps)", bar, percent, done, all
      fflush()
    } else if (int(10 * done / all) > shown || done == all) {
      shown = int(10 * done / all)
      printf "   %3d %% (%d of %d steps)\n", percent, done, all
      fflush()
    }
  }
  END { if (terminal == "yes" && all > 0) printf "\n" }'
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log" >&2
  echo "the build failed; the whole log is $log" >&2
fi
exit "$status"
