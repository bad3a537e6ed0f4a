#!/usr/bin/env bash
# SHA-256 verification of a 2 GiB file in the page cache, side by side in one run: the verifier
# against `openssl dgst -sha256` on the same file and against `openssl speed -evp sha256` with
# 1 MiB blocks (what the CPU can hash at all), and the verifier's peak memory over the idle
# program. Each contender runs three times, interleaved; the best run of each counts.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_bench

file="$data/verify-2g.bin"
trap 'rm -f "$file"' EXIT
head -c $((2 * 1024 * 1024 * 1024)) /dev/urandom >"$file"
size=$(stat -c %s "$file")
cat "$file" >/dev/null # into the page cache

ours=() dgst=() rss=() stall=()
expected=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
for round in 1 2 3; do
  start=$(now_ns)
  out=$("$bench" verify "$file")
  ours+=($(( $(now_ns) - start )))
  [ "$(sed -n 's/^digest: //p' <<<"$out")" = "$expected" ] || { echo "digest mismatch" >&2; exit 1; }
  rss+=("$(sed -n 's/^rss_growth_mib: //p' <<<"$out")")
  stall+=("$(sed -n 's/^main_thread_longest_stall_ms: //p' <<<"$out")")
  start=$(now_ns)
  openssl dgst -sha256 "$file" >/dev/null
  dgst+=($(( $(now_ns) - start )))
done
# openssl speed prints thousands of bytes per second for the block size asked for.
limit_kbs=$(openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | awk '$1 == "sha256" { sub(/k$/, "", $NF); print $NF }' | tail -n1)

best_ours=$(least "${ours[@]}")
best_dgst=$(least "${dgst[@]}")
ours_gbs=$(awk -v s="$size" -v t="$best_ours" 'BEGIN { printf "%.3f", s / t }')
dgst_gbs=$(awk -v s="$size" -v t="$best_dgst" 'BEGIN { printf "%.3f", s / t }')
limit_gbs=$(awk -v k="$limit_kbs" 'BEGIN { printf "%.3f", k * 1000 / 1e9 }')

echo "verify_gb_per_s: $ours_gbs"
echo "openssl_dgst_gb_per_s: $dgst_gbs"
echo "compute_limit_gb_per_s: $limit_gbs"
echo "verify_main_thread_longest_stall_ms: $(greatest "${stall[@]}")"
echo "verify_vs_openssl_dgst: $(ratio "$ours_gbs" "$dgst_gbs")"
echo "verify_vs_compute_limit: $(ratio "$ours_gbs" "$limit_gbs")"
echo "rss_growth_mib: $(greatest "${rss[@]}")"
