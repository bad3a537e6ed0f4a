#!/usr/bin/env bash
# A 2 GiB download from a loopback HTTP server with byte ranges, in paired rounds: each round runs
# the downloader and plain curl with the same arguments once, alternating which goes first, and
# yields one wall-time ratio; the figures are the median ratio with the smallest and largest.
# The setup process's own CPU time (curl's is not part of it) and its peak memory over the idle
# program come from the same runs, which carry nothing of the bench's own; the main thread's
# longest stall comes from separate runs that watch the event loop. Last, a transfer paused
# half-way and resumed, counting every byte the server sent. Every download hashes the package as
# it arrives, as the program does. Then the model's own way from download to `verified`: the wait
# from the last byte on disk to the verified phase against a full hash of the same file in the same
# round, and that wait again after the program was killed at 60 % and started again.
# PAIRS=N sets the rounds per comparison (at least 5), FLOW_ROUNDS the rounds of the model's way
# (default PAIRS), SIZE_MIB the package's size (default 2048) for a quick try.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_bench

work=$(mktemp -d "$data/download.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

served="$work/served"
mkdir "$served"
file="$served/package.pkg"
out="$work/received/package.pkg"
# The program's files (the download checkpoint, the model's record and package) go to a private
# home, a fresh one for every run of the model.
home="$work/home"
package="$home/.local/share/OrvantaSetup/payloads/package.pkg"
fresh_home() {
  rm -rf "$home"
  mkdir -p "$home/.local/share" "$home/.config"
  sync
}
in_home() { HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" "$@"; }
fresh_home
head -c $((${SIZE_MIB:-2048} * 1024 * 1024)) /dev/urandom >"$file"
size=$(stat -c %s "$file")
cat "$file" >/dev/null
echo "load_average_at_start: $(load_average)"

"$server" "$served" >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q '^port:' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^port: //p' "$work/server.out")
url="http://127.0.0.1:$port/package.pkg"

# A fresh destination folder for every run: nothing of an earlier run (partial file, lock) is seen.
fresh_destination() {
  rm -rf "$work/received"
  mkdir "$work/received"
  sync
}
curl_args=(-L -C - --fail --silent --show-error --connect-timeout 30 --speed-limit 1000 --speed-time 60)
# Each contender prints its wall time in nanoseconds; the downloader's own figures go to files.
plain_curl() {
  fresh_destination
  local start
  start=$(now_ns)
  /usr/bin/curl "${curl_args[@]}" -o "$out" "$url"
  echo $(( $(now_ns) - start ))
  [ "$(stat -c %s "$out")" = "$size" ] || { echo "plain curl fell short" >&2; exit 1; }
}
downloader() {
  fresh_destination
  local start result
  start=$(now_ns)
  result=$(in_home "$bench" download "$url" "$out" "$size")
  echo $(( $(now_ns) - start ))
  cmp -s "$file" "$out" || { echo "the downloaded file differs" >&2; exit 1; }
  awk -v c="$(sed -n 's/^cpu_seconds: //p' <<<"$result")" -v s="$(sed -n 's/^seconds: //p' <<<"$result")" \
    'BEGIN { printf "%.3f\n", 100 * c / s }' >>"$work/cpu"
  sed -n 's/^rss_growth_mib: //p' <<<"$result" >>"$work/rss"
}

# Writing a gigabyte leaves the disk busy for a while: each run starts after a flush, and the
# order alternates so that neither contender pays for the other's writes more often.
paired_rounds "$work/wall" plain_curl downloader

for _ in 1 2 3; do
  fresh_destination
  in_home "$bench" download-stalls "$url" "$out" "$size" | sed -n 's/^main_thread_longest_stall_ms: //p' >>"$work/stalls"
done

fresh_destination
paused=$(in_home "$bench" pause-resume "$file" "$out")
cmp -s "$file" "$out" || { echo "the resumed file differs" >&2; exit 1; }
served_bytes=$(sed -n 's/^served: //p' <<<"$paused")
kept=$(sed -n 's/^kept_at_pause: //p' <<<"$paused")

# The model fetches a manifest beside the package.
sha=$(sha256sum "$file" | cut -d' ' -f1)
printf '{"version":"1.0","full":{"url":"%s","sizeBytes":%s,"sha256":"%s","displayName":"Full","summary":"f"},"light":{"url":"%s","sizeBytes":%s,"sha256":"%s","displayName":"Light","summary":"l"}}' \
  "$url" "$size" "$sha" "$url" "$size" "$sha" >"$served/manifest.json"
manifest="http://127.0.0.1:$port/manifest.json"
flow_rounds=${FLOW_ROUNDS:-$pairs}
for _ in $(seq "$flow_rounds"); do
  fresh_home
  result=$(in_home "$bench" flow "$manifest")
  wait_ms=$(sed -n 's/^verify_wait_ms: //p' <<<"$result")
  full_ms=$(sed -n 's/^full_hash_ms: //p' <<<"$result")
  echo "$wait_ms" >>"$work/verify_wait"
  echo "$full_ms" >>"$work/full_hash"
  awk -v w="$wait_ms" -v f="$full_ms" 'BEGIN { printf "%.4f\n", w / f }' >>"$work/verify_ratio"
done
# Killed outright once 60 % is on disk, then started again: it resumes the partial file and takes
# up the hash state saved before the kill.
for _ in $(seq "$flow_rounds"); do
  fresh_home
  # A simple command, so that $! is the program itself and the kill reaches it.
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" "$bench" flow "$manifest" >/dev/null 2>&1 &
  flow_pid=$!
  while [ "$(stat -c %s "$package" 2>/dev/null || echo 0)" -lt $((size * 6 / 10)) ]; do sleep 0.01; done
  kill -9 "$flow_pid"
  wait "$flow_pid" 2>/dev/null || true
  result=$(in_home "$bench" flow "$manifest")
  sed -n 's/^verify_wait_ms: //p' <<<"$result" >>"$work/verify_wait_restart"
done

echo "pairs: $pairs"
echo "flow_rounds: $flow_rounds"
gb_per_s "$size" "$work/wall/plain_curl" | report plain_curl_gb_per_s 3
gb_per_s "$size" "$work/wall/downloader" | report download_gb_per_s 3
ratios "$work/wall/downloader" "$work/wall/plain_curl" | report download_wall_vs_curl 2
report download_cpu_percent 2 <"$work/cpu"
report download_main_thread_longest_stall_ms 0 <"$work/stalls"
echo "rss_growth_mib: $(sort -g "$work/rss" | tail -n1)"
echo "pause_kept_mib: $(awk -v k="$kept" 'BEGIN { printf "%.1f", k / 1048576 }')"
echo "pause_resume_extra_mib: $(awk -v s="$served_bytes" -v z="$size" 'BEGIN { printf "%.2f", (s - z) / 1048576 }')"
report verify_wait_ms 1 <"$work/verify_wait"
report full_hash_ms 1 <"$work/full_hash"
report verify_wait_vs_full_hash 4 <"$work/verify_ratio"
report verify_wait_after_restart_ms 1 <"$work/verify_wait_restart"
echo "load_average_at_end: $(load_average)"
