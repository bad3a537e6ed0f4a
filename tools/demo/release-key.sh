#!/usr/bin/env bash
# The demo release's signing key: creates the Ed25519 private key KEY (owner-only) unless it is
# there already, and prints its public key as the build takes it (ORVANTA_MANIFEST_PUBLIC_KEY):
# the 32 raw key bytes in base64, 44 characters.
#
# usage: release-key.sh KEY
#
# Keep KEY in a build folder, never in the repository nor in the folder the release is served from.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 KEY" >&2; exit 2; }
key=$1
if [ ! -s "$key" ]; then
  mkdir -p "$(dirname "$key")"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$key.new" && mv "$key.new" "$key")
fi
# The DER form of an Ed25519 public key is a fixed 12-byte header followed by the 32 key bytes.
public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w0)
[ ${#public} -eq 44 ] || { echo "release-key.sh: $key is not an Ed25519 key" >&2; exit 1; }
printf '%s\n' "$public"
