#!/usr/bin/env bash
# Runs the libFuzzer targets (tests/fuzz, built with clang-16, AddressSanitizer and UBSan), each
# for SECONDS (default 600) from its seed corpus in tests/fuzz/corpus, JOBS at a time (default 2).
# Arguments name targets (manifest, log_lines, …); none means all. Prints per target the
# executions, the corpus it grew to and the findings; each finding's input is left in
# OUT/NAME/ (default build-fuzz/runs) to be kept as a regression case in tests/fuzz/corpus/NAME/,
# which the ordinary test run replays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
out=${OUT:-$build/runs}
seconds=${SECONDS_PER_TARGET:-${SECONDS:-600}}
jobs=${JOBS:-2}

command -v clang++-16 >/dev/null || apt-get install -y -q clang-16 libclang-rt-16-dev >/dev/null
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_FUZZ=ON "${launcher[@]}" >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(cd "$root/tests/fuzz/corpus" && ls)
ninja -C "$build" "${targets[@]/#/fuzz_}" >/dev/null

# The payloads folder and the like follow HOME; nothing a target does may touch the real one.
export HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share" XDG_CONFIG_HOME="$out/home/.config"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$HOME"

run_one() {
  local name=$1 folder="$out/$1"
  rm -rf "$folder" && mkdir -p "$folder/corpus"
  cp "$root/tests/fuzz/corpus/$name"/* "$folder/corpus/"
  # A finding ends a run; the next run starts again until the time is used up, so one finding
  # does not hide the others.
  local deadline=$(( $(date +%s) + seconds )) left
  while left=$(( deadline - $(date +%s) )); [ "$left" -gt 0 ]; do
    "$build/fuzz/fuzz_$name" -max_total_time="$left" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$folder/" "$folder/corpus" >>"$folder/log" 2>&1 || true
  done
  local execs corpus findings
  execs=$(awk '/stat::number_of_executed_units/ { n += $NF } END { print n + 0 }' "$folder/log")
  corpus=$(find "$folder/corpus" -type f | wc -l)
  findings=$(find "$folder" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf 'fuzz_%s_seconds: %s\nfuzz_%s_executions: %s\nfuzz_%s_corpus: %s\nfuzz_%s_findings: %s\n' \
    "$name" "$seconds" "$name" "$execs" "$name" "$corpus" "$name" "$findings" >"$folder/summary"
}

echo "load_average_at_start: $(cut -d' ' -f1 /proc/loadavg)"
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
for name in "${targets[@]}"; do cat "$out/$name/summary"; done
for name in "${targets[@]}"; do
  find "$out/$name" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) \
    -printf 'finding: %p\n'
done
