#!/usr/bin/env bash
# What the administrator step adds for a package in the page cache (2 GiB; SIZE_MIB=…), on both of
# the helper's paths, up to the job's "EXITCODE:" marker. The installer it then runs refuses the
# file at once (it is not a Debian package), so the time is the helper's own.
#  - rename: the support folder on the machine's disk, a file system the helper trusts: the package
#    is renamed out of the user's reach, made root's and read-only, leased, hashed, handed back.
#  - copy: the support folder on a disk image that its user (nobody) owns, loop-mounted as the
#    desktop's disk tool would: the job copies the package into the helper's copies folder,
#    hashing it as it copies, and deletes the copy.
# In paired rounds, each against `openssl dgst -sha256` on the same file, and the copy path also
# against `cp` into the copies folder's file system followed by `openssl dgst` on the copy (the
# target: one pass costs no more than those two, ratio <= 1.0). Needs root, as the helper does.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "run as root: the helper is what runs as root" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_BUILD_BENCH=ON >/dev/null
ninja -C "$build" orvanta-install-helper-for-tests orvanta-installer >/dev/null
helper="$build/tests/libexec/install-helper"
copies="$build/tests/helper-copies"
size_mib=${SIZE_MIB:-2048}
user=$(id -u nobody)

place="$data/admin-step"
loop=
cleanup() {
  mountpoint -q "$place/image-home" && umount "$place/image-home"
  [ -z "$loop" ] || losetup -d "$loop"
  rm -rf "$place"
}
trap cleanup EXIT
cleanup
mkdir -p "$place/disk/OrvantaSetup/payloads" "$place/image-home"
install -d -m 700 "$copies"

# The rename path: root's own package on the machine's disk.
renamed="$place/disk/OrvantaSetup/payloads/Orvanta.pkg"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$renamed"
digest=$(openssl dgst -sha256 -r "$renamed" | cut -d' ' -f1)

# The copy path: the same bytes on an image of nobody's.
image="$place/disk.img"
truncate -s $((size_mib + size_mib / 4 + 64))M "$image"
mkfs.ext4 -q -F "$image"
chown "$user" "$image"
loop=$(losetup -f --show "$image")
mount "$loop" "$place/image-home"
chmod 755 "$place"
mkdir -p "$place/image-home/OrvantaSetup/payloads"
copied="$place/image-home/OrvantaSetup/payloads/Orvanta.pkg"
cp "$renamed" "$copied"
chown -R "$user" "$place/image-home"
sync

# Runs the helper on `$1` (for user `$3`, empty: root) and waits for the marker; prints the
# nanoseconds it took.
helper_run() {
  local file=$1 sum=$2 uid=$3 start out work
  start=$(now_ns)
  if [ -n "$uid" ]; then out=$(PKEXEC_UID=$uid "$helper" "$file" "$sum"); else out=$("$helper" "$file" "$sum"); fi
  work=$(sed -n 2p <<<"$out")
  until grep -q '^EXITCODE:' "$work/install.log" 2>/dev/null; do sleep 0.002; done
  echo $(( $(now_ns) - start ))
  [ -f "$file" ] || { echo "the package was not handed back" >&2; exit 1; }
}
dgst_run() {
  local start
  start=$(now_ns)
  openssl dgst -sha256 "$1" >/dev/null
  echo $(( $(now_ns) - start ))
}
# cp into the copies folder's file system, then openssl dgst on that copy.
cp_dgst_run() {
  local start
  start=$(now_ns)
  cp "$copied" "$copies/bench-copy"
  openssl dgst -sha256 "$copies/bench-copy" >/dev/null
  echo $(( $(now_ns) - start ))
  rm -f "$copies/bench-copy"
}

rename_helper() { cat "$renamed" >/dev/null; helper_run "$renamed" "$digest" ""; }
rename_dgst() { cat "$renamed" >/dev/null; dgst_run "$renamed"; }
copy_helper() { cat "$copied" >/dev/null; helper_run "$copied" "$digest" "$user"; sync; }
copy_dgst() { cat "$copied" >/dev/null; dgst_run "$copied"; }
copy_cp_dgst() { cat "$copied" >/dev/null; cp_dgst_run; sync; }

rounds="$place/rounds"
# Pages idle for a minute may be evicted here: each contender warms its file right before.
paired_rounds "$rounds/rename" rename_helper rename_dgst
paired_rounds "$rounds/copy" copy_helper copy_dgst copy_cp_dgst
sleep 2 # the jobs remove their folders a moment after the marker

seconds() { awk '{ printf "%.4f\n", $1 / 1e9 }' "$1"; }
seconds "$rounds/rename/rename_helper" | report admin_step_rename_s 3
seconds "$rounds/rename/rename_dgst" | report openssl_dgst_s 3
ratios "$rounds/rename/rename_helper" "$rounds/rename/rename_dgst" | report admin_step_rename_vs_openssl_dgst 3
seconds "$rounds/copy/copy_helper" | report admin_step_copy_s 3
seconds "$rounds/copy/copy_cp_dgst" | report cp_then_openssl_dgst_s 3
ratios "$rounds/copy/copy_helper" "$rounds/copy/copy_dgst" | report admin_step_copy_vs_openssl_dgst 3
ratios "$rounds/copy/copy_helper" "$rounds/copy/copy_cp_dgst" | report admin_step_copy_vs_cp_then_openssl_dgst 3
echo "load_average: $(load_average)"
