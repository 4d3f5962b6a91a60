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
name=journey-apache page=docs/apache.md server=apache2 stop_signal=TERM
packages=(libapache2-mod-tambex tambex-tools)
site_files=(/etc/apache2/conf-available/tambex-log.conf
            /etc/apache2/sites-available/tambex-example.conf
            /etc/apache2/conf-enabled/tambex-log.conf
            /etc/apache2/sites-enabled/tambex-example.conf)

# shellcheck source=scripts/journey-common.sh
. scripts/journey-common.sh

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "journey-apache: failed: it installs Debian packages, which needs root and apt-get" >&2
  exit 1
fi
check_fresh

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
restore() {  # disables the modules the page enabled that were off before
  for load in /etc/apache2/mods-enabled/*.load; do
    module=$(basename "$load" .load)
    if ! grep -qx "$module.load" <<<"$modules_before"; then
      a2dismod -q -f "$module" >/dev/null 2>&1
    fi
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# a graceful restart of this script's httpd
reload_line() { echo "kill -USR1 $(cat "$pid_file")"; }

make_and_install
[ -L /etc/apache2/mods-enabled/tambex.load ] ||
  fail "the package did not enable the module"
step "enabled by the package: $(readlink /etc/apache2/mods-enabled/tambex.load)"

step "site: $(doc files apache | tr '\n' ' ')"
run_section "Configure a site" "$work/enable.log" "the page's command"
grep -E '^(Module|Enabling|Considering|Site|Conf)' "$work/enable.log" | head -n 4 |
  sed 's/^/journey-apache:   /'
grep -q "Syntax OK" "$work/enable.log" ||
  { cat "$work/enable.log"; fail "apache2ctl configtest with the page's site"; }
step "apache2ctl configtest: Syntax OK"

start_app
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
check_access_log "$work/log/access.log" "$sent" "" \
  "compressed request with ids and bytes saved" \
  '" 200 compressed [1-9][0-9]* [1-9][0-9]* ""$'

replays_under_reloads "graceful restarts" 0.5 kill -USR1 "$(cat "$pid_file")"

run_section Remove "$work/remove.log" "the page's command"
[ "$(dpkg-query -W -f='${db:Status-Status}' libapache2-mod-tambex)" = config-files ] ||
  fail "the module is still installed"
[ ! -e /etc/apache2/mods-enabled/tambex.load ] || fail "the module is still enabled"
grep -q "Syntax OK" "$work/remove.log" || { cat "$work/remove.log"; fail "configtest after removal"; }
step "removed: $(grep -m1 -o 'Removing libapache2-mod-tambex[^ ]*' "$work/remove.log"), apache2ctl configtest: Syntax OK"
stop_server

apt-get "${apt_options[@]}" purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge"; }
left=$(ls /etc/apache2/mods-available/tambex.* /etc/apache2/mods-enabled/tambex.* \
  /usr/lib/apache2/modules/mod_tambex.so /var/lib/apache2/module/*/tambex 2>/dev/null || true)
[ -z "$left" ] || fail "purge left $left"
step "purged: nothing of libapache2-mod-tambex is left"
