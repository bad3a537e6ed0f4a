#!/usr/bin/env bash
# A 1 GiB download from a loopback HTTP server with byte ranges, side by side in one run: the
# downloader against plain curl with the same arguments, the setup process's own CPU time and its
# peak memory over the idle program; then a transfer paused half-way and resumed, counting every
# byte the server sent. Each contender runs four times, interleaved; the best run of each counts.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_bench

file="$data/package-1g.pkg"
out="$data/received.pkg"
portfile="$data/server.out"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -f "$file" "$out" "$out.lock" "$portfile"
}
trap cleanup EXIT
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$file"
size=$(stat -c %s "$file")
cat "$file" >/dev/null

"$server" "$data" >"$portfile" &
server_pid=$!
for _ in $(seq 100); do grep -q '^port:' "$portfile" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^port: //p' "$portfile")
url="http://127.0.0.1:$port/package-1g.pkg"

curl_args=(-L -C - --fail --silent --show-error --connect-timeout 30 --speed-limit 1000 --speed-time 60)
ours=() plain=() cpu=() rss=() stall=()
run_plain() {
  rm -f "$out"; sync
  local start=$(now_ns)
  /usr/bin/curl "${curl_args[@]}" -o "$out" "$url"
  plain+=($(( $(now_ns) - start )))
  [ "$(stat -c %s "$out")" = "$size" ] || { echo "plain curl fell short" >&2; exit 1; }
}
run_ours() {
  rm -f "$out"; sync
  local start=$(now_ns)
  local result
  result=$("$bench" download "$url" "$out" "$size")
  ours+=($(( $(now_ns) - start )))
  cmp -s "$file" "$out" || { echo "the downloaded file differs" >&2; exit 1; }
  cpu+=("$(awk -v c="$(sed -n 's/^cpu_seconds: //p' <<<"$result")" -v s="$(sed -n 's/^seconds: //p' <<<"$result")" 'BEGIN { printf "%.2f", 100 * c / s }')")
  rss+=("$(sed -n 's/^rss_growth_mib: //p' <<<"$result")")
  stall+=("$(sed -n 's/^main_thread_longest_stall_ms: //p' <<<"$result")")
}
# Writing a gigabyte leaves the disk busy for a while: flush before each run and alternate
# which contender goes first, so that neither pays for the other's writes.
for round in 1 2 3 4; do
  if [ $((round % 2)) -eq 1 ]; then run_plain; run_ours; else run_ours; run_plain; fi
done

rm -f "$out"
paused=$("$bench" pause-resume "$file" "$out")
cmp -s "$file" "$out" || { echo "the resumed file differs" >&2; exit 1; }
served=$(sed -n 's/^served: //p' <<<"$paused")
kept=$(sed -n 's/^kept_at_pause: //p' <<<"$paused")

best_ours=$(least "${ours[@]}")
best_plain=$(least "${plain[@]}")
echo "plain_curl_gb_per_s: $(awk -v s="$size" -v t="$best_plain" 'BEGIN { printf "%.3f", s / t }')"
echo "download_gb_per_s: $(awk -v s="$size" -v t="$best_ours" 'BEGIN { printf "%.3f", s / t }')"
echo "download_main_thread_longest_stall_ms: $(greatest "${stall[@]}")"
echo "pause_kept_mib: $(awk -v k="$kept" 'BEGIN { printf "%.1f", k / 1048576 }')"
echo "download_wall_vs_curl: $(ratio "$best_ours" "$best_plain")"
echo "download_cpu_percent: $(greatest "${cpu[@]}")"
echo "rss_growth_mib: $(greatest "${rss[@]}")"
echo "pause_resume_extra_mib: $(awk -v s="$served" -v z="$size" 'BEGIN { printf "%.2f", (s - z) / 1048576 }')"
