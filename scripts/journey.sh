#!/usr/bin/env bash
# An operator's journey through docs/nginx.md, on this machine, as root:
# makes the four Debian packages of build/ with the page's cpack command,
# installs them with the page's apt-get line, writes the page's log format
# and example site into /etc/nginx and enables it with the page's commands,
# then with Debian's own nginx (from /etc/nginx, under a pid file of its own)
# and the installed reference server as the application:
#
#   - nginx -t passes with Debian's nginx.conf and the page's files;
#   - the installed tambex-replay --connect through that nginx arrives
#     exactly as sent, with the figures of its run in process, on the
#     installed sample and on a HAR with range requests, POSTs and cookies;
#   - the access log has each request once, with the $tambex variables;
#   - replays under two reloads lose nothing;
#   - removing the module while the site still uses it names the files;
#   - after the page's removal steps nginx starts; purging leaves no link.
#
# The configuration blocks and commands are read out of the page, so the
# page cannot drift from what is tested. The site listens on a free loopback
# port instead of 80, and its upstream is the reference server's port.
#
# The machine is left as it was found, on failure too: only the packages
# and files this script installed are removed, only the nginx and the server
# it started are stopped (by their process ids), and the nginx logs are cut
# back to their size before. It refuses to start when any of them is there
# already. Usage: scripts/journey.sh (after the tests stage built build/).
set -euo pipefail
cd "$(dirname "$0")/.."
page=docs/nginx.md
packages=(libnginx-mod-http-tambex libtambex-server0 libtambex-server-dev
          tambex-tools)
site_files=(/etc/nginx/conf.d/tambex-log.conf
            /etc/nginx/sites-available/tambex-example
            /etc/nginx/sites-enabled/tambex-example)
logs=(/var/log/nginx/access.log /var/log/nginx/error.log)
apt_options=(-y -q -o DPkg::Lock::Timeout=300)

# shellcheck source=scripts/journey-common.sh
. scripts/journey-common.sh
step() { echo "journey: $*"; }
fail() { echo "journey: FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null ||
    ! command -v dpkg-query >/dev/null; then
  echo "journey: failed: it installs Debian packages, which needs root and apt-get" >&2
  exit 1
fi
installed nginx || fail "Debian's nginx is not installed (scripts/ensure-deps.sh server)"
for package in "${packages[@]}"; do
  ! installed "$package" ||
    fail "$package is installed already; the journey installs and purges it itself"
done
for file in "${site_files[@]}"; do
  [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file exists already"
done
[ -f build/CPackConfig.cmake ] || fail "no build/: run the tests stage first"

work=$(mktemp -d /tmp/tambex-journey.XXXXXX)
conf=$work/nginx.conf pid_file=$work/nginx.pid
we_installed=()
declare -A log_size=()
for log in "${logs[@]}"; do
  [ -f "$log" ] && log_size[$log]=$(stat -c %s "$log")
done
app_pid=""

stop_nginx() {  # stops the nginx whose master the pid file names
  local pid
  [ -s "$pid_file" ] || return 0
  pid=$(cat "$pid_file")
  kill -QUIT "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  local status=$?
  set +e
  stop_nginx
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null
  local present=()
  for package in "${we_installed[@]}"; do
    installed "$package" && present+=("$package")
  done
  if [ ${#present[@]} -gt 0 ]; then
    apt-get "${apt_options[@]}" purge "${present[@]}" >"$work/cleanup-purge.log" 2>&1 ||
      { cat "$work/cleanup-purge.log"; echo "journey: could not purge ${present[*]}" >&2; }
  fi
  rm -f "${site_files[@]}"
  for log in "${logs[@]}"; do
    if [ -n "${log_size[$log]:-}" ]; then
      truncate -s "${log_size[$log]}" "$log"
    else
      rm -f "$log"
    fi
  done
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs a command line of the page: apt-get without questions, and
# `systemctl reload nginx` as a reload of this script's nginx (or nothing
# before it runs).
run_doc_line() {  # line, log file
  local line=$1
  line=${line//apt-get install/apt-get ${apt_options[*]} install}
  line=${line//apt-get remove/apt-get ${apt_options[*]} remove}
  if [ -s "$pid_file" ]; then
    line=${line//systemctl reload nginx/nginx -c $conf -s reload}
  else
    line=${line//systemctl reload nginx/true}
  fi
  echo "\$ $1" >>"$2"
  bash -c "$line" >>"$2" 2>&1
}
# Debian's nginx.conf as it stands, with its own pid file, serving the
# page's site only (Debian's default site would take port 80).
write_nginx_conf() {
  sed -e "s|^pid .*|pid $pid_file;|" \
      -e 's|include /etc/nginx/sites-enabled/\*;|include /etc/nginx/sites-enabled/tambex-*;|' \
      /etc/nginx/nginx.conf >"$conf"
  grep -q "^pid $pid_file;" "$conf" &&
    grep -q 'sites-enabled/tambex-\*;' "$conf" ||
    fail "/etc/nginx/nginx.conf has no pid line or sites-enabled include to point elsewhere"
}
start_nginx() {
  nginx -c "$conf" >"$work/nginx-start.log" 2>&1 ||
    { cat "$work/nginx-start.log"; fail "nginx does not start"; }
  for _ in $(seq 50); do
    [ -s "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nginx did not write its pid file"
}

started=$SECONDS
step "packages: $(grep -m1 -o 'cpack -G DEB [^>]*' "$page")"
rm -rf build/packages
cpack -G DEB -B build/packages --config build/CPackConfig.cmake >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }

install_line=$(doc commands "Install the package" | grep -m1 '^apt-get install ')
[ -n "$install_line" ] || fail "$page gives no apt-get install line"
step "install: $install_line"
we_installed=("${packages[@]}")
run_doc_line "$install_line" "$work/install.log" ||
  { cat "$work/install.log"; fail "the page's apt-get install line"; }
for package in "${packages[@]}"; do
  installed "$package" || fail "$package is not installed after the page's line"
done

step "site: $(doc files nginx | tr '\n' ' ')"
while read -r line; do
  run_doc_line "$line" "$work/enable.log" ||
    { cat "$work/enable.log"; fail "the page's command: $line"; }
done < <(doc commands "Configure a site")
nginx -t >"$work/nginx-t.log" 2>&1 ||
  { cat "$work/nginx-t.log"; fail "nginx -t with Debian's nginx.conf and the page's site"; }
step "nginx -t: $(tail -n 1 "$work/nginx-t.log")"

# The page's site on loopback ports, the installed reference server behind.
/usr/bin/tambex-server --plain --listen 127.0.0.1:0 >"$work/app.out" 2>&1 &
app_pid=$!
for _ in $(seq 50); do
  grep -q '^listening on ' "$work/app.out" && break
  sleep 0.1
done
app=$(sed -n 's/^listening on //p' "$work/app.out")
[ -n "$app" ] || fail "tambex-server did not start: $(cat "$work/app.out")"
port=$(free_port)
site=/etc/nginx/sites-available/tambex-example
sed -i -e "s|^\( *\)listen 80;|\1listen 127.0.0.1:$port;|" \
       -e "s|server 127.0.0.1:8080;|server $app;|" "$site"
grep -q "listen 127.0.0.1:$port;" "$site" && grep -q "server $app;" "$site" ||
  fail "the page's site has no 'listen 80;' or 'server 127.0.0.1:8080;' to move"
write_nginx_conf
log_before=$(stat -c %s /var/log/nginx/access.log 2>/dev/null || echo 0)
start_nginx
wait_for_port "$port"
step "nginx: Debian's nginx.conf on 127.0.0.1:$port, the application on $app"

sample=/usr/share/tambex/mobile_page_load.har
ranges=tests/tools/replay/fixtures/ranges_posts_cookies.har
replay_through "$sample" "127.0.0.1:$port" sample >"$work/replay-sample.line"
step "replay of the sample: $(cat "$work/replay-sample.line")"
replay_through "$ranges" "127.0.0.1:$port" ranges >"$work/replay-ranges.line"
step "replay of ranges, POSTs, cookies: $(cat "$work/replay-ranges.line")"

# Each request once in the access log, in the page's format.
sent=$(python3 -c 'import json, sys
print(sum(json.load(open(f))["totals"]["requests"] for f in sys.argv[1:]))' \
  "$work/replay-sample.json" "$work/replay-ranges.json")
tail -c +$((log_before + 1)) /var/log/nginx/access.log >"$work/access.log"
format='^127\.0\.0\.1 "[A-Z]+ [^ ]+ HTTP/1\.1" [0-9]{3} (plain|offer|compressed|stop|rejected) [0-9]+ -?[0-9]+ "[^"]*"$'
if grep -Evq "$format" "$work/access.log"; then
  grep -Ev "$format" "$work/access.log" | head -n 5
  fail "the access log has lines in another format (above): a second access_log"
fi
lines=$(wc -l <"$work/access.log")
rejected=$(grep -c ' rejected ' "$work/access.log" || true)
[ "$lines" -eq $((sent + rejected)) ] ||
  fail "the access log has $lines lines for $sent requests and $rejected rejections"
grep -Eq '" 200 offer 0 0 ""$' "$work/access.log" &&
  grep -Eq '" 200 compressed [1-9][0-9]* [1-9][0-9]* ""$' "$work/access.log" ||
  fail "the access log shows no offer or no compressed request with ids and bytes saved"
step "access log: $lines lines for $sent requests, for example:"
grep -m1 ' offer ' "$work/access.log" | sed 's/^/journey:   /'
grep -m1 ' compressed ' "$work/access.log" | sed 's/^/journey:   /'

# Replays while nginx reloads twice: nothing fails, nothing arrives altered
# (connections nginx closes are opened again, so figures may drift).
round=0
while [ ! -e "$work/reloaded" ] || [ "$round" -lt 3 ]; do
  round=$((round + 1))
  /usr/bin/tambex-replay "$sample" --connect "127.0.0.1:$port" --json \
    >"$work/reload-$round.json" 2>&1 || true
done &
traffic=$!
for _ in 1 2; do
  sleep 0.3
  nginx -c "$conf" -s reload >>"$work/reload.log" 2>&1 ||
    { cat "$work/reload.log"; fail "nginx -s reload"; }
done
sleep 0.3
touch "$work/reloaded"
wait "$traffic"
python3 - "$work"/reload-*.json <<'EOF' || fail "requests lost or altered across reloads"
import json, sys
requests = reconnects = 0
for name in sys.argv[1:]:
    totals = json.load(open(name))["totals"]
    assert totals["failed"] == 0 and totals["not_rebuilt"] == 0, (name, totals)
    requests += totals["requests"]
    reconnects += totals["reconnects"]
print("journey: reloads under traffic: %d requests, none failed or altered, "
      "%d on connections opened again" % (requests, reconnects))
EOF

# Removal while the site still uses the module names the files.
apt-get "${apt_options[@]}" remove libnginx-mod-http-tambex >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "apt-get remove libnginx-mod-http-tambex"; }
for file in "/etc/nginx/sites-enabled/tambex-example (/etc/nginx/sites-available/tambex-example):" \
            "/etc/nginx/conf.d/tambex-log.conf:"; do
  grep -qF "  $file" "$work/remove.log" ||
    { cat "$work/remove.log"; fail "the removal does not name $file"; }
done
step "removal with the site in place says:"
grep -A3 'still uses the module' "$work/remove.log" | sed 's/^/journey:   /'

# The page's removal steps, with the module installed again.
module_deb=$(ls build/packages/libnginx-mod-http-tambex_*.deb)
apt-get "${apt_options[@]}" install "./$module_deb" >"$work/reinstall.log" 2>&1 ||
  { cat "$work/reinstall.log"; fail "installing the module again"; }
[ -L /etc/nginx/modules-enabled/50-mod-http-tambex.conf ] ||
  fail "installing the module again did not enable it"
while read -r line; do
  step "removal step: $line"
  run_doc_line "$line" "$work/removal.log" ||
    { cat "$work/removal.log"; fail "the page's removal step: $line"; }
done < <(doc commands "Remove")
stop_nginx
start_nginx
step "after the removal steps nginx starts (master $(cat "$pid_file"))"
stop_nginx

package_files=$(dpkg-query -L "${packages[@]}" 2>/dev/null | sort -u)
apt-get "${apt_options[@]}" purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge"; }
for link in /etc/nginx/modules-enabled/50-mod-http-tambex.conf{,.removed}; do
  [ ! -e "$link" ] && [ ! -L "$link" ] || fail "purge left $link"
done
while read -r file; do
  [ -z "$file" ] || [ -d "$file" ] || [ ! -e "$file" ] ||
    fail "purge left $file"
done <<<"$package_files"
step "purge: no link in /etc/nginx/modules-enabled, no file of the packages left"
step "passed in $((SECONDS - started)) s"
