# Shared by the benchmark scripts: builds the benchmark driver and the folder server in a build
# directory of their own, and offers a clock with nanoseconds.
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

now_ns() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The smallest of the numbers given.
least() { printf '%s\n' "$@" | sort -g | head -n1; }
greatest() { printf '%s\n' "$@" | sort -g | tail -n1; }
