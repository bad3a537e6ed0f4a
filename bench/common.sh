# Shared by the benchmark scripts: builds the benchmark driver and the folder server in a build
# directory of their own, and offers a clock with nanoseconds, busy cores and paired statistics.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
data="$build/bench-data"

build_bench() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_BUILD_BENCH=ON >/dev/null
  ninja -C "$build" orvanta-bench orvanta-test-server >/dev/null
  bench="$build/bin/orvanta-bench"
  [ -x "$bench" ] || bench=$(find "$build" -name orvanta-bench -type f -perm -u+x | head -n1)
  server=$(dirname "$bench")/orvanta-test-server
  [ -x "$server" ] || server=$(find "$build" -name orvanta-test-server -type f -perm -u+x | head -n1)
  mkdir -p "$data"
}

# Rounds per comparison: each round runs every contender once, in alternating order, and yields
# one ratio; the median of those ratios is the figure. Noise on a shared machine hits both halves
# of a round alike, which best-over-best across rounds does not allow for.
pairs=${PAIRS:-5}
[ "$pairs" -ge 5 ] || { echo "PAIRS must be at least 5" >&2; exit 2; }

now_ns() { date +%s%N; }
load_average() { cut -d' ' -f1 /proc/loadavg; }
greatest() { printf '%s\n' "$@" | sort -g | tail -n1; }

# paired_rounds FOLDER COMMAND...: runs each command once per round, in the order given in odd
# rounds and in reverse in even ones; each prints its wall time in nanoseconds, which goes to one
# line of FOLDER/COMMAND per round.
paired_rounds() {
  local folder=$1 round command
  shift
  mkdir -p "$folder"
  for round in $(seq "$pairs"); do
    local order=("$@")
    [ $((round % 2)) -eq 1 ] || mapfile -t order < <(printf '%s\n' "$@" | tac)
    for command in "${order[@]}"; do
      "$command" >>"$folder/$command"
    done
  done
}
# Per-round ratios FIRST / SECOND of two files of numbers, one per line.
ratios() { paste "$1" "$2" | awk '{ printf "%.4f\n", $1 / $2 }'; }
# GB/s for each line of a file of wall times in nanoseconds, for SIZE bytes.
gb_per_s() { awk -v s="$1" '{ printf "%.4f\n", s / $1 }' "$2"; }

# Prints `name: median`, then `name_min:` and `name_max:`, for the numbers read from standard input.
report() {
  local name=$1 digits=$2
  sort -g | awk -v name="$name" -v d="$digits" '
    { v[NR] = $1 }
    END {
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s: %.*f\n%s_min: %.*f\n%s_max: %.*f\n", name, d, median, name, d, v[1], name, d, v[NR]
    }'
}

# Processes that keep a core each busy until stop_busy_cores. Started from this session, they share
# the contenders' scheduling group, where CPU time is shared out by the threads' nice values: this
# is where a lowered priority shows what it costs.
busy_pids=()
start_busy_cores() {
  local _
  for _ in $(seq "$1"); do
    bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
  sleep 1
}
stop_busy_cores() {
  local pid
  for pid in "${busy_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy_pids=()
}
