#!/bin/sh
# Starts tambex-server on a free loopback port, runs tambex-check against
# it (with any further arguments) and stops the server by its process id;
# exits with the checker's status.
set -eu
server=$1
check=$2
out=$(mktemp)
"$server" --listen 127.0.0.1:0 >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$out"' EXIT
i=0
while ! grep -q '^listening on ' "$out"; do
  i=$((i + 1))
  if [ "$i" -gt 100 ]; then cat "$out"; exit 1; fi
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$out")
shift 2
"$check" "$@" "$address"
