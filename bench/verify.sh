#!/usr/bin/env bash
# SHA-256 verification of a 2 GiB file in the page cache, in paired rounds: each round runs the
# verifier and each reference once, alternating which goes first, and yields one ratio per
# reference; the figures are the median ratio with the smallest and largest. References:
#   - a one-thread 1 MiB EVP read loop in this driver, at the normal priority (like for like);
#   - `openssl dgst -sha256` on the same file;
#   - `openssl speed -evp sha256` with 1 MiB blocks: what the CPU can hash at all.
# Then the verifier against the EVP loop again while two other processes keep two cores busy:
# the hashing threads run at a lowered priority, and this shows what the lowering costs. In those
# rounds the program also runs idle for as long as the last verification took: the event loop's
# longest stall while nothing is hashed, the baseline for its stall during a verification.
# Wall times include process start for the verifier, the EVP loop and openssl dgst alike.
# PAIRS=N sets the rounds per comparison (at least 5), SIZE_MIB the file's size for a quick try.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_bench

work=$(mktemp -d "$data/verify.XXXXXX")
cleanup() {
  stop_busy_cores
  rm -rf "$work"
}
trap cleanup EXIT

file="$work/verify.bin"
head -c $((${SIZE_MIB:-2048} * 1024 * 1024)) /dev/urandom >"$file"
size=$(stat -c %s "$file")
cat "$file" >/dev/null # into the page cache
expected=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
echo "load_average_at_start: $(load_average)"

# Each contender prints its wall time in nanoseconds; the verifier's own figures go to files.
verifier() {
  local start out
  start=$(now_ns)
  out=$("$bench" verify "$file")
  last_verifier_ns=$(( $(now_ns) - start ))
  echo "$last_verifier_ns"
  [ "$(sed -n 's/^digest: //p' <<<"$out")" = "$expected" ] || { echo "the verifier's digest differs" >&2; exit 1; }
  sed -n 's/^main_thread_longest_stall_ms: //p' <<<"$out" >>"$work/stalls-$phase"
  sed -n 's/^main_thread_longest_stall_waiting_for_cpu_ms: //p' <<<"$out" >>"$work/stall-waits-$phase"
  sed -n 's/^rss_growth_mib: //p' <<<"$out" >>"$work/rss"
}
evp_loop() {
  local start out
  start=$(now_ns)
  out=$("$bench" evp-loop "$file")
  echo $(( $(now_ns) - start ))
  [ "$(sed -n 's/^digest: //p' <<<"$out")" = "$expected" ] || { echo "the EVP loop's digest differs" >&2; exit 1; }
}
idle_program() {
  local start
  start=$(now_ns)
  "$bench" idle "$(awk -v t="$last_verifier_ns" 'BEGIN { printf "%.3f", t / 1e9 }')" |
    sed -n 's/^main_thread_longest_stall_ms: //p' >>"$work/stalls-idle"
  echo $(( $(now_ns) - start ))
}
openssl_dgst() {
  local start
  start=$(now_ns)
  openssl dgst -sha256 "$file" >/dev/null
  echo $(( $(now_ns) - start ))
}
# openssl speed prints thousands of bytes per second for the block size asked for: the time the
# file would take at that rate.
compute_limit() {
  openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null |
    awk -v s="$size" '$1 == "sha256" { sub(/k$/, "", $NF); printf "%.0f\n", s / ($NF * 1000) * 1e9 }' | tail -n1
}

phase=quiet
paired_rounds "$work/quiet" verifier evp_loop openssl_dgst compute_limit
phase=loaded
start_busy_cores 2
echo "load_average_under_load: $(load_average)"
paired_rounds "$work/loaded" verifier evp_loop idle_program
stop_busy_cores

echo "pairs: $pairs"
gb_per_s "$size" "$work/quiet/verifier" | report verify_gb_per_s 3
gb_per_s "$size" "$work/quiet/evp_loop" | report evp_loop_gb_per_s 3
gb_per_s "$size" "$work/quiet/openssl_dgst" | report openssl_dgst_gb_per_s 3
gb_per_s "$size" "$work/quiet/compute_limit" | report compute_limit_gb_per_s 3
ratios "$work/quiet/evp_loop" "$work/quiet/verifier" | report verify_vs_evp_loop 2
ratios "$work/quiet/openssl_dgst" "$work/quiet/verifier" | report verify_vs_openssl_dgst 2
ratios "$work/quiet/compute_limit" "$work/quiet/verifier" | report verify_vs_compute_limit 2
gb_per_s "$size" "$work/loaded/verifier" | report verify_under_load_gb_per_s 3
gb_per_s "$size" "$work/loaded/evp_loop" | report evp_loop_under_load_gb_per_s 3
ratios "$work/loaded/evp_loop" "$work/loaded/verifier" | report verify_vs_evp_loop_under_load 2
report verify_main_thread_longest_stall_ms 0 <"$work/stalls-quiet"
report verify_under_load_main_thread_longest_stall_ms 0 <"$work/stalls-loaded"
report verify_under_load_main_thread_stall_waiting_for_cpu_ms 0 <"$work/stall-waits-loaded"
report idle_under_load_main_thread_longest_stall_ms 0 <"$work/stalls-idle"
echo "rss_growth_mib: $(sort -g "$work/rss" | tail -n1)"
echo "load_average_at_end: $(load_average)"
