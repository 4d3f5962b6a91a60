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
name=journey page=docs/nginx.md server=nginx stop_signal=QUIT
packages=(libnginx-mod-http-tambex libtambex-server0 libtambex-server-dev
          tambex-tools)
site_files=(/etc/nginx/conf.d/tambex-log.conf
            /etc/nginx/sites-available/tambex-example
            /etc/nginx/sites-enabled/tambex-example)
logs=(/var/log/nginx/access.log /var/log/nginx/error.log)

# shellcheck source=scripts/journey-common.sh
. scripts/journey-common.sh

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null ||
    ! command -v dpkg-query >/dev/null; then
  echo "journey: failed: it installs Debian packages, which needs root and apt-get" >&2
  exit 1
fi
check_fresh

work=$(mktemp -d /tmp/tambex-journey.XXXXXX)
conf=$work/nginx.conf pid_file=$work/nginx.pid
we_installed=()
declare -A log_size=()
for log in "${logs[@]}"; do
  [ -f "$log" ] && log_size[$log]=$(stat -c %s "$log")
done
app_pid=""

restore() {  # cuts the nginx logs back to their size before, or removes them
  for log in "${logs[@]}"; do
    if [ -n "${log_size[$log]:-}" ]; then
      truncate -s "${log_size[$log]}" "$log"
    else
      rm -f "$log"
    fi
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

reload_line() { echo "nginx -c $conf -s reload"; }  # reloads this script's nginx
reload_nginx() {
  nginx -c "$conf" -s reload >>"$work/reload.log" 2>&1 ||
    { cat "$work/reload.log"; fail "nginx -s reload"; }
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
rm -rf build/packages
make_and_install

step "site: $(doc files nginx | tr '\n' ' ')"
run_section "Configure a site" "$work/enable.log" "the page's command"
nginx -t >"$work/nginx-t.log" 2>&1 ||
  { cat "$work/nginx-t.log"; fail "nginx -t with Debian's nginx.conf and the page's site"; }
step "nginx -t: $(tail -n 1 "$work/nginx-t.log")"

# The page's site on loopback ports, the installed reference server behind.
start_app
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
check_access_log "$work/access.log" "$sent" ": a second access_log" \
  "offer or no compressed request with ids and bytes saved" \
  '" 200 offer 0 0 ""$' '" 200 compressed [1-9][0-9]* [1-9][0-9]* ""$'

# Replays while nginx reloads twice: nothing fails, nothing arrives altered
# (connections nginx closes are opened again, so figures may drift).
replays_under_reloads reloads 0.3 reload_nginx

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
run_section Remove "$work/removal.log" "the page's removal step" "removal step"
stop_server
start_nginx
step "after the removal steps nginx starts (master $(cat "$pid_file"))"
stop_server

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
