#!/usr/bin/env bash
# Figures for the nginx module, measured side by side in one run:
#   - header bytes of the bundled page load through nginx;
#   - instructions nginx executes per request (callgrind, counting only
#     its event loop, so startup and shutdown are left out) with the
#     module and for the same nginx without it;
#   - memory each client connection's protocol state holds in nginx;
#   - instructions per request for requests of 900 Cookie lines, sent
#     compressed (the other headers as ids) and the same requests plain,
#     side by side: the module's share of a large head;
#   - wall time per request of both, as the client sees it: medians of 5
#     runs without valgrind, with and without the module taking turns.
# Needs valgrind. Usage: nginx/bench.sh [connections] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/bench-common.sh
. scripts/bench-common.sh
scripts/ensure-deps.sh
connections=${1:-10}
rounds=${2:-2}
cmake --preset nginx-bench >/dev/null
cmake --build --preset nginx-bench >/dev/null
driver=build-nginx-bench/nginx/bench/nginx_page_load
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Runs a driver with nginx under callgrind, counting nginx's event loop
# only, and prints its instructions per request (the driver prints the
# "requests N" line).
per_request() {  # name of the run, driver and its arguments...
  local name=$1
  shift
  TAMBEX_NGINX_WRAPPER="valgrind --tool=callgrind \
--toggle-collect=ngx_process_events_and_timers \
--callgrind-out-file=$out/callgrind.$name" "$@" >"$out/figures.$name"
  local total requests
  total=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' \
    "$out/callgrind.$name" | head -n 1)
  requests=$(sed -n 's/^requests //p' "$out/figures.$name")
  echo $((total / requests))
}

instructions() {  # module on|off: prints instructions per request
  per_request "$1" "$driver" --module "$1" --connections "$connections" \
    --rounds "$rounds"
}

with=$(instructions on)
without=$(instructions off)
echo "== instructions per request in nginx's event loop"
compare 3 "with the module:" "$with" "without the module:" "$without"

echo "== header bytes, $connections connections x $rounds page loads"
cat "$out/figures.on"

echo "== protocol state per connection when it closes (bytes)"
"$driver" --module on --connections "$connections" --rounds "$rounds" \
  --log-level debug --keep >"$out/memory"
prefix=$(sed -n 's/^prefix //p' "$out/memory")
sed -n 's/.*tambex connection state: \([0-9]*\) bytes.*/\1/p' \
  "$prefix/error.log" | sort -n | uniq -c
rm -rf "$prefix"

echo "== instructions per request, 900 Cookie lines (nginx's event loop)"
cookie_instructions() {  # compressed|plain: prints instructions per request
  per_request "cookies.$1" build-nginx-bench/nginx/bench/nginx_cookie_lines \
    --mode "$1" --cookies 900 --requests 20
}
compressed=$(cookie_instructions compressed)
plain=$(cookie_instructions plain)
compare 2 "compressed:" "$compressed" "plain:" "$plain"

# Wall time: the median of 5 runs each, the two kinds of run taking turns so
# that the machine's load falls on both alike.
median_ns() {  # file of ns_per_request lines: prints their median
  sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
wall_times() {  # name, then the two runs' arguments split by "--"
  local name=$1 a=() b=() side=a
  shift
  for arg in "$@"; do
    if [ "$arg" = "--" ]; then side=b; continue; fi
    if [ $side = a ]; then a+=("$arg"); else b+=("$arg"); fi
  done
  : >"$out/wall.$name.a"
  : >"$out/wall.$name.b"
  for _ in 1 2 3 4 5; do
    "${a[@]}" | sed -n 's/^ns_per_request //p' >>"$out/wall.$name.a"
    "${b[@]}" | sed -n 's/^ns_per_request //p' >>"$out/wall.$name.b"
  done
  local ta tb
  ta=$(median_ns "$out/wall.$name.a")
  tb=$(median_ns "$out/wall.$name.b")
  echo "$ta $tb"
}
echo "== wall time per request, medians of 5 runs side by side (ns)"
read -r with_ns without_ns < <(wall_times page \
  "$driver" --module on --connections "$connections" --rounds "$rounds" -- \
  "$driver" --module off --connections "$connections" --rounds "$rounds")
compare 2 "page load, with the module:" "$with_ns" \
  "page load, without the module:" "$without_ns"
cookies=build-nginx-bench/nginx/bench/nginx_cookie_lines
read -r compressed_ns plain_ns < <(wall_times cookies \
  "$cookies" --mode compressed --cookies 900 --requests 20 -- \
  "$cookies" --mode plain --cookies 900 --requests 20)
compare 2 "900 Cookie lines, compressed:" "$compressed_ns" \
  "900 Cookie lines, plain:" "$plain_ns"
