#!/usr/bin/env bash
# An operator's journey through docs/apache.md, on this machine, as root:
# makes the Debian packages of build/ with the page's cpack command,
# installs the module's and the tools' with the page's apt-get line, writes
# the page's log format and example site into /etc/apache2 and enables them
# with the page's commands (a2enmod tambex among them), then:
#
#   - apache2ctl configtest passes with Debian's apache2.conf and the
#     page's files;
#   - Debian's apache2, from /etc/apache2 (its pid file, run folder and logs
#     in a folder of this script's), serves the page's site with the
#     installed reference server as the application, and the installed
#     tambex-replay --connect through it arrives exactly as sent, with the
#     figures of its run in process;
#   - the access log has each request once, with the notes;
#   - replays under two graceful restarts lose nothing;
#   - after the page's removal steps apache2ctl configtest passes; purging
#     leaves nothing of the package behind.
#
# The configuration blocks and commands are read out of the page. The site
# listens on a free loopback port instead of 80, its application is the
# reference server's port. The machine is left as it was found, on failure
# too: only the packages, files and modules this script installed or
# enabled are removed or disabled again, and only the httpd and the server
# it started are stopped (by their process ids). It refuses to start when
# any of its packages or files is there already.
# Usage: scripts/journey-apache.sh (after the tests stage built build/).
set -euo pipefail
cd "$(dirname "$0")/.."
page=docs/apache.md
packages=(libapache2-mod-tambex tambex-tools)
site_files=(/etc/apache2/conf-available/tambex-log.conf
            /etc/apache2/sites-available/tambex-example.conf
            /etc/apache2/conf-enabled/tambex-log.conf
            /etc/apache2/sites-enabled/tambex-example.conf)
apt_options=(-y -q -o DPkg::Lock::Timeout=300)

# shellcheck source=scripts/journey-common.sh
. scripts/journey-common.sh
step() { echo "journey-apache: $*"; }
fail() { echo "journey-apache: FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "journey-apache: failed: it installs Debian packages, which needs root and apt-get" >&2
  exit 1
fi
installed apache2 || fail "Debian's apache2 is not installed (scripts/ensure-deps.sh server)"
for package in "${packages[@]}"; do
  ! installed "$package" ||
    fail "$package is installed already; the journey installs and purges it itself"
done
for file in "${site_files[@]}"; do
  [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file exists already"
done
[ -f build/CPackConfig.cmake ] || fail "no build/: run the tests stage first"

work=$(mktemp -d /tmp/tambex-journey-apache.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/run" "$work/lock" "$work/log"
pid_file=$work/run/apache2.pid
we_installed=()
app_pid=""
# the modules the page enables that were off before, to disable again
modules_before=$(cd /etc/apache2/mods-enabled && ls)

# httpd under Debian's envvars, with this script's folders in place of
# /var/run, /var/lock and /var/log.
httpd() {
  (
    set +u
    export APACHE_CONFDIR=/etc/apache2
    # shellcheck disable=SC1091
    . /etc/apache2/envvars
    set -u
    export APACHE_PID_FILE=$pid_file APACHE_RUN_DIR=$work/run \
      APACHE_LOCK_DIR=$work/lock APACHE_LOG_DIR=$work/log
    /usr/sbin/apache2 -d /etc/apache2 -f "$work/apache2.conf" "$@"
  )
}
stop_httpd() {
  local pid
  [ -s "$pid_file" ] || return 0
  pid=$(cat "$pid_file")
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  local status=$?
  set +e
  stop_httpd
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null
  local present=()
  for package in "${we_installed[@]}"; do
    installed "$package" && present+=("$package")
  done
  if [ ${#present[@]} -gt 0 ]; then
    apt-get "${apt_options[@]}" purge "${present[@]}" >"$work/cleanup-purge.log" 2>&1 ||
      { cat "$work/cleanup-purge.log"; echo "journey-apache: could not purge ${present[*]}" >&2; }
  fi
  rm -f "${site_files[@]}"
  for load in /etc/apache2/mods-enabled/*.load; do
    module=$(basename "$load" .load)
    if ! grep -qx "$module.load" <<<"$modules_before"; then
      a2dismod -q -f "$module" >/dev/null 2>&1
    fi
  done
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs a command line of the page: apt-get without questions, and
# `systemctl reload apache2` as a graceful restart of this script's httpd
# (or nothing before it runs).
run_doc_line() {  # line, log file
  local line=$1
  line=${line//apt-get install/apt-get ${apt_options[*]} install}
  line=${line//apt-get remove/apt-get ${apt_options[*]} remove}
  if [ -s "$pid_file" ]; then
    line=${line//systemctl reload apache2/kill -USR1 $(cat "$pid_file")}
  else
    line=${line//systemctl reload apache2/true}
  fi
  echo "\$ $1" >>"$2"
  bash -c "$line" >>"$2" 2>&1
}

step "packages: $(grep -m1 -o 'cpack -G DEB [^>]*' "$page")"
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
[ -L /etc/apache2/mods-enabled/tambex.load ] ||
  fail "the package did not enable the module"
step "enabled by the package: $(readlink /etc/apache2/mods-enabled/tambex.load)"

step "site: $(doc files apache | tr '\n' ' ')"
while read -r line; do
  run_doc_line "$line" "$work/enable.log" ||
    { cat "$work/enable.log"; fail "the page's command: $line"; }
done < <(doc commands "Configure a site")
grep -E '^(Module|Enabling|Considering|Site|Conf)' "$work/enable.log" | head -n 4 |
  sed 's/^/journey-apache:   /'
grep -q "Syntax OK" "$work/enable.log" ||
  { cat "$work/enable.log"; fail "apache2ctl configtest with the page's site"; }
step "apache2ctl configtest: Syntax OK"

/usr/bin/tambex-server --plain --listen 127.0.0.1:0 >"$work/app.out" 2>&1 &
app_pid=$!
for _ in $(seq 50); do
  grep -q '^listening on ' "$work/app.out" && break
  sleep 0.1
done
app=$(sed -n 's/^listening on //p' "$work/app.out")
[ -n "$app" ] || fail "tambex-server did not start: $(cat "$work/app.out")"
port=$(free_port)
site=/etc/apache2/sites-available/tambex-example.conf
sed -i -e "s|<VirtualHost \*:80>|<VirtualHost 127.0.0.1:$port>|" \
       -e "s|http://127.0.0.1:8080/|http://$app/|" "$site"
grep -q "127.0.0.1:$port>" "$site" && grep -q "http://$app/" "$site" ||
  fail "the page's site has no '<VirtualHost *:80>' or 'http://127.0.0.1:8080/' to move"
# Debian's apache2.conf as it stands, listening on that port alone and
# serving the page's site only (Debian's default site takes port 80).
sed -e "s|^Include ports.conf|Listen 127.0.0.1:$port|" \
    -e 's|^IncludeOptional sites-enabled/\*.conf|IncludeOptional sites-enabled/tambex-*.conf|' \
    /etc/apache2/apache2.conf >"$work/apache2.conf"
grep -q "^Listen 127.0.0.1:$port" "$work/apache2.conf" ||
  fail "/etc/apache2/apache2.conf has no 'Include ports.conf' to replace"
httpd -k start >"$work/start.log" 2>&1 || { cat "$work/start.log"; fail "apache2 does not start"; }
wait_for_port "$port"
step "apache2: Debian's apache2.conf on 127.0.0.1:$port, the application on $app"

sample=/usr/share/tambex/mobile_page_load.har
replay_through "$sample" "127.0.0.1:$port" sample >"$work/replay-sample.line"
step "replay of the sample: $(cat "$work/replay-sample.line")"

sent=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["totals"]["requests"])' \
  "$work/replay-sample.json")
format='^127\.0\.0\.1 "[A-Z]+ [^ ]+ HTTP/1\.1" [0-9]{3} (plain|offer|compressed|stop|rejected) [0-9]+ -?[0-9]+ "[^"]*"$'
if grep -Evq "$format" "$work/log/access.log"; then
  grep -Ev "$format" "$work/log/access.log" | head -n 5
  fail "the access log has lines in another format (above)"
fi
lines=$(wc -l <"$work/log/access.log")
rejected=$(grep -c ' rejected ' "$work/log/access.log" || true)
[ "$lines" -eq $((sent + rejected)) ] ||
  fail "the access log has $lines lines for $sent requests and $rejected rejections"
grep -Eq '" 200 compressed [1-9][0-9]* [1-9][0-9]* ""$' "$work/log/access.log" ||
  fail "the access log shows no compressed request with ids and bytes saved"
step "access log: $lines lines for $sent requests, for example:"
grep -m1 ' offer ' "$work/log/access.log" | sed 's/^/journey-apache:   /'
grep -m1 ' compressed ' "$work/log/access.log" | sed 's/^/journey-apache:   /'

round=0
while [ ! -e "$work/restarted" ] || [ "$round" -lt 3 ]; do
  round=$((round + 1))
  /usr/bin/tambex-replay "$sample" --connect "127.0.0.1:$port" --json \
    >"$work/restart-$round.json" 2>&1 || true
done &
traffic=$!
for _ in 1 2; do
  sleep 0.3
  kill -USR1 "$(cat "$pid_file")"
done
sleep 0.5
touch "$work/restarted"
wait "$traffic"
python3 - "$work"/restart-*.json <<'EOF' || fail "requests lost or altered across graceful restarts"
import json, sys
requests = reconnects = 0
for name in sys.argv[1:]:
    totals = json.load(open(name))["totals"]
    assert totals["failed"] == 0 and totals["not_rebuilt"] == 0, (name, totals)
    requests += totals["requests"]
    reconnects += totals["reconnects"]
print("journey-apache: graceful restarts under traffic: %d requests, none "
      "failed or altered, %d on connections opened again" % (requests, reconnects))
EOF

while read -r line; do
  run_doc_line "$line" "$work/remove.log" ||
    { cat "$work/remove.log"; fail "the page's command: $line"; }
done < <(doc commands "Remove")
[ "$(dpkg-query -W -f='${db:Status-Status}' libapache2-mod-tambex)" = config-files ] ||
  fail "the module is still installed"
[ ! -e /etc/apache2/mods-enabled/tambex.load ] || fail "the module is still enabled"
grep -q "Syntax OK" "$work/remove.log" || { cat "$work/remove.log"; fail "configtest after removal"; }
step "removed: $(grep -m1 -o 'Removing libapache2-mod-tambex[^ ]*' "$work/remove.log"), apache2ctl configtest: Syntax OK"
stop_httpd

apt-get "${apt_options[@]}" purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge"; }
left=$(ls /etc/apache2/mods-available/tambex.* /etc/apache2/mods-enabled/tambex.* \
  /usr/lib/apache2/modules/mod_tambex.so /var/lib/apache2/module/*/tambex 2>/dev/null || true)
[ -z "$left" ] || fail "purge left $left"
step "purged: nothing of libapache2-mod-tambex is left"
