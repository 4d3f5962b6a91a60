#!/usr/bin/env bash
# Figures for the Apache module, measured side by side in one run: the
# instructions httpd executes per request (callgrind, httpd -X with the
# event MPM, counting only ap_run_process_connection, so that startup and
# shutdown are left out), with the module and for the same httpd without
# it (no LoadModule line), on
#   - the bundled page load, replayed by tambex-replay --connect with the
#     real client (the run without the module is the client's offers
#     answered without a dictionary, then plain HTTP/1.1);
#   - requests of 900 Cookie lines (LimitRequestFields 1000), compressed
#     (the other four headers as ids) against the same requests plain.
# Needs valgrind and the build in build/. Usage: apache/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/bench-common.sh
. scripts/bench-common.sh
cmake --build build --target mod_tambex tambex_replay tambex_server_tool >/dev/null
out=$(mktemp -d /tmp/tambex-apache-bench.XXXXXX)
chmod 755 "$out"
app_pid="" httpd_pid=""
cleanup() {
  [ -z "$httpd_pid" ] || kill "$httpd_pid" 2>/dev/null || true
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -n "${TAMBEX_BENCH_KEEP:-}" ] || rm -rf "$out"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

build/tools/server/tambex-server --plain --listen 127.0.0.1:0 >"$out/app.out" 2>&1 &
app_pid=$!
for _ in $(seq 50); do
  grep -q '^listening on ' "$out/app.out" && break
  sleep 0.1
done
app=$(sed -n 's/^listening on //p' "$out/app.out")

# Starts httpd -X under callgrind with the module loaded or not; waits for
# its port. Sets port and httpd_pid.
start_httpd() {  # name, on|off
  local dir=$out/$1 load=""
  mkdir -p "$dir"
  # httpd -X drops to www-data, and callgrind writes its file then
  chmod 777 "$dir"
  install -m 666 -o www-data /dev/null "$dir/callgrind.out"
  port=$(free_port)
  [ "$2" = off ] ||
    load="LoadModule tambex_module $PWD/build/apache/mod_tambex.so"
  cat >"$dir/httpd.conf" <<CONF
ServerRoot "$dir"
ServerName localhost
PidFile "$dir/httpd.pid"
Mutex file:$dir default
ErrorLog "$dir/error.log"
LogLevel info
Listen 127.0.0.1:$port
User www-data
Group www-data
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule proxy_module /usr/lib/apache2/modules/mod_proxy.so
LoadModule proxy_http_module /usr/lib/apache2/modules/mod_proxy_http.so
$load
MaxKeepAliveRequests 0
LimitRequestFields 1000
LimitRequestFieldSize 65536
<VirtualHost 127.0.0.1:$port>
  $( [ "$2" = off ] || echo "Tambex On" )
  ProxyPreserveHost On
  ProxyAddHeaders Off
  ProxyPass / http://$app/
</VirtualHost>
CONF
  setsid valgrind --tool=callgrind --toggle-collect=ap_run_process_connection \
    --callgrind-out-file="$dir/callgrind.out" \
    /usr/sbin/apache2 -f "$dir/httpd.conf" -X >"$dir/valgrind.log" 2>&1 &
  httpd_pid=$!
  for _ in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "httpd did not start: $(cat "$dir/error.log" "$dir/valgrind.log")" >&2
  exit 1
}
# Stops it and prints its instructions per request.
per_request() {  # name, requests
  kill -TERM "$httpd_pid"
  wait "$httpd_pid" 2>/dev/null || true
  httpd_pid=""
  local total
  total=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' \
    "$out/$1/callgrind.out" | head -n 1)
  echo $((total / $2))
}
page_load() {  # on|off: instructions per request of the bundled page load
  start_httpd "page.$1" "$1"
  build/tools/replay/tambex-replay tools/replay/sample/mobile_page_load.har \
    --connect "127.0.0.1:$port" --json >"$out/page.$1.json" || true
  local requests
  requests=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["totals"]["requests"])' \
    "$out/page.$1.json")
  per_request "page.$1" "$requests"
}
cookies() {  # compressed|plain: instructions per request of 900 Cookie lines
  start_httpd "cookies.$1" "$( [ "$1" = plain ] && echo off || echo on )"
  local requests
  requests=$(python3 apache/bench/cookie_lines.py 127.0.0.1 "$port" "$1" 900 21 |
    sed -n 's/^requests //p')
  per_request "cookies.$1" "$requests"
}

with=$(page_load on)
without=$(page_load off)
echo "== instructions per request, the bundled page load (httpd -X, event MPM)"
compare 3 "with the module:" "$with" "without the module:" "$without"
compressed=$(cookies compressed)
plain=$(cookies plain)
echo "== instructions per request, 900 Cookie lines"
compare 2 "compressed, with the module:" "$compressed" "plain, without the module:" "$plain"
