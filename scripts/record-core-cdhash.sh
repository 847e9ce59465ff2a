#!/usr/bin/env bash
# Writes the digest of <core> (the first 20 bytes of its SHA-256, as 40 lower-case hexadecimal
# digits) into the allowed-core list of the built daemon <daemon>, in place. The list is the 181
# bytes after the marker, which must occur exactly once in the daemon.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: record-core-cdhash.sh <daemon> <core>" >&2
  exit 2
fi
daemon=$1
core=$2
marker='PALVEX-CORE-'"CDHASH:"
digest=$(sha256sum "$core" | cut -c1-40)
offsets=$(grep -obUaF -- "$marker" "$daemon" | cut -d: -f1 || true)
count=$(printf '%s' "$offsets" | grep -c . || true)
if [ "$count" -ne 1 ]; then
  echo "record-core-cdhash.sh: the marker occurs $count times in $daemon, expected once" >&2
  exit 1
fi
offset=$((offsets + ${#marker}))
{ printf '%s' "$digest"; head -c $((181 - ${#digest})) /dev/zero; } |
  dd of="$daemon" bs=1 seek="$offset" conv=notrunc status=none
