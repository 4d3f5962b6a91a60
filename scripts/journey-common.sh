# What the journeys through docs/nginx.md and docs/apache.md share, sourced
# by scripts/journey.sh and scripts/journey-apache.sh. The functions use the
# sourcing script's $name (the prefix of its lines), $page, $server (the
# Debian package and systemd unit of the web server), $packages,
# $site_files, $work, $pid_file (the server's master), $stop_signal (what
# stops it), $app_pid, $we_installed, and its reload_line and restore.

apt_options=(-y -q -o DPkg::Lock::Timeout=300)

step() { echo "$name: $*"; }  # prints a line of the journey
fail() { echo "$name: FAIL: $*" >&2; exit 1; }  # stops the journey with status 1

# installed PACKAGE: whether dpkg knows it in any state but not-installed.
installed() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != not-installed ]
}

# The page's blocks: `doc files LANG` writes each LANG block that starts
# with a "# /etc/..." line to that file, as written, and prints its path;
# `doc commands SECTION` prints the command lines of the sh blocks in that
# section.
doc() {
  python3 - "$page" "$@" <<'EOF'
import re, sys
page, what = sys.argv[1], sys.argv[2]
section, lang, body, found = None, None, [], []
for line in open(page):
    line = line.rstrip("\n")
    if lang is None and line.startswith("## "):
        section = line[3:]
    elif lang is None and re.match(r"^```\w*$", line):
        lang, body = line[3:], []
    elif lang is not None and line.startswith("```"):
        found.append((section, lang, body))
        lang = None
    elif lang is not None:
        body.append(line)
if what == "files":
    for section, lang, body in found:
        if lang == sys.argv[3] and body and re.match(r"^# /etc/\S+$", body[0]):
            with open(body[0][2:], "x") as out:
                out.write("\n".join(body) + "\n")
            print(body[0][2:])
elif what == "commands":
    for section, lang, body in found:
        if lang == "sh" and section == sys.argv[3]:
            print("\n".join(body))
EOF
}

# check_fresh: fails unless $server is installed, no package of $packages
# and no file of $site_files is there, and build/ can make the packages.
check_fresh() {
  local package file
  installed "$server" || fail "Debian's $server is not installed (scripts/ensure-deps.sh server)"
  for package in "${packages[@]}"; do
    ! installed "$package" ||
      fail "$package is installed already; the journey installs and purges it itself"
  done
  for file in "${site_files[@]}"; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file exists already"
  done
  [ -f build/CPackConfig.cmake ] || fail "no build/: run the tests stage first"
}

# stop_server: stops the server $pid_file names with $stop_signal, with KILL
# when it still runs 10 s later; nothing when it does not run.
stop_server() {
  local pid
  [ -s "$pid_file" ] || return 0
  pid=$(cat "$pid_file")
  kill "-$stop_signal" "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# cleanup: the EXIT trap; leaves the machine as found (server and
# application stopped, $we_installed purged, $site_files removed, then the
# script's restore, $work removed) and exits with the journey's status.
cleanup() {
  local status=$? package present=()
  set +e
  stop_server
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null
  for package in "${we_installed[@]}"; do
    installed "$package" && present+=("$package")
  done
  if [ ${#present[@]} -gt 0 ]; then
    apt-get "${apt_options[@]}" purge "${present[@]}" >"$work/cleanup-purge.log" 2>&1 ||
      { cat "$work/cleanup-purge.log"; echo "$name: could not purge ${present[*]}" >&2; }
  fi
  rm -f "${site_files[@]}"
  restore
  rm -rf "$work"
  exit $status
}

# run_doc_line LINE LOG: runs a command line of the page into LOG, apt-get
# without questions and `systemctl reload $server` as the script's
# reload_line (or nothing before the server runs); returns its status.
run_doc_line() {
  local line=$1
  line=${line//apt-get install/apt-get ${apt_options[*]} install}
  line=${line//apt-get remove/apt-get ${apt_options[*]} remove}
  if [ -s "$pid_file" ]; then
    line=${line//systemctl reload $server/$(reload_line)}
  else
    line=${line//systemctl reload $server/true}
  fi
  echo "\$ $1" >>"$2"
  bash -c "$line" >>"$2" 2>&1
}
# run_section SECTION LOG WHAT [SAY]: runs the page's command lines of
# SECTION into LOG, each announced as "SAY: line" when SAY is given; fails
# with "WHAT: line" (LOG shown) at the first that fails.
run_section() {
  local line
  while read -r line; do
    [ -z "${4:-}" ] || step "$4: $line"
    run_doc_line "$line" "$2" || { cat "$2"; fail "$3: $line"; }
  done < <(doc commands "$1")
}

# make_and_install: makes the packages of build/ with the page's cpack
# command and installs them with its apt-get line; fails unless each of
# $packages is installed then (and cleanup purges them).
make_and_install() {
  local install_line package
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
}

# start_app: starts the installed reference server on a loopback port;
# sets app_pid and app (its address), or fails.
start_app() {
  /usr/bin/tambex-server --plain --listen 127.0.0.1:0 >"$work/app.out" 2>&1 &
  app_pid=$!
  for _ in $(seq 50); do
    grep -q '^listening on ' "$work/app.out" && break
    sleep 0.1
  done
  app=$(sed -n 's/^listening on //p' "$work/app.out")
  [ -n "$app" ] || fail "tambex-server did not start: $(cat "$work/app.out")"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {  # port
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nothing answers on 127.0.0.1:$1"
}

# The replay through the server: exits 0, every request arrived as sent,
# the figures of the run in process. Prints the totals' line. Not to be run
# in a command substitution, where its failure would not stop the script.
replay_through() {  # HAR, address, name
  local out=$work/replay-$3.json status=0
  /usr/bin/tambex-replay "$1" --connect "$2" --json >"$out" 2>"$work/replay-$3.err" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out" "$work/replay-$3.err"
    fail "tambex-replay --connect on $1 exits $status"
  fi
  python3 - "$out" <<'EOF'
import json, sys
report = json.load(open(sys.argv[1]))
totals = report["totals"]
assert report["same_as_in_process"] is True, report.get("difference")
assert totals["failed"] == 0 and totals["not_rebuilt"] == 0, totals
print("%d requests on %d connections, %d plain bytes, %d with the protocol "
      "(%.0f%% saved), the same as in process" %
      (totals["requests"], totals["connections"], totals["plain_bytes"],
       totals["protocol_bytes"] + totals["response_protocol_bytes"],
       100 * totals["saved"]))
EOF
}

# check_access_log LOG SENT HINT MISSING PATTERN...: fails unless each line
# of LOG is in the page's format (HINT ends that failure), LOG has a line
# for each of SENT requests and each rejection, and each PATTERN matches
# (else it "shows no MISSING"); then prints the count and two examples.
check_access_log() {
  local log=$1 sent=$2 hint=$3 missing=$4 lines rejected pattern
  shift 4
  local format='^127\.0\.0\.1 "[A-Z]+ [^ ]+ HTTP/1\.1" [0-9]{3} (plain|offer|compressed|stop|rejected) [0-9]+ -?[0-9]+ "[^"]*"$'
  if grep -Evq "$format" "$log"; then
    grep -Ev "$format" "$log" | head -n 5
    fail "the access log has lines in another format (above)$hint"
  fi
  lines=$(wc -l <"$log")
  rejected=$(grep -c ' rejected ' "$log" || true)
  [ "$lines" -eq $((sent + rejected)) ] ||
    fail "the access log has $lines lines for $sent requests and $rejected rejections"
  for pattern in "$@"; do
    grep -Eq "$pattern" "$log" || fail "the access log shows no $missing"
  done
  step "access log: $lines lines for $sent requests, for example:"
  grep -m1 ' offer ' "$log" | sed "s/^/$name:   /"
  grep -m1 ' compressed ' "$log" | sed "s/^/$name:   /"
}

# replays_under_reloads WHAT SETTLE RELOAD...: replays the sample through
# 127.0.0.1:$port while RELOAD runs twice, 0.3 s apart, and for SETTLE s
# after; fails unless no request failed or arrived altered, and prints the
# figures as "WHAT under traffic: ...".
replays_under_reloads() {
  local what=$1 settle=$2 round=0 traffic
  shift 2
  while [ ! -e "$work/reloaded" ] || [ "$round" -lt 3 ]; do
    round=$((round + 1))
    /usr/bin/tambex-replay "$sample" --connect "127.0.0.1:$port" --json \
      >"$work/reload-$round.json" 2>&1 || true
  done &
  traffic=$!
  for _ in 1 2; do
    sleep 0.3
    "$@"
  done
  sleep "$settle"
  touch "$work/reloaded"
  wait "$traffic"
  python3 - "$name" "$what" "$work"/reload-*.json <<'EOF' ||
import json, sys
requests = reconnects = 0
for name in sys.argv[3:]:
    totals = json.load(open(name))["totals"]
    assert totals["failed"] == 0 and totals["not_rebuilt"] == 0, (name, totals)
    requests += totals["requests"]
    reconnects += totals["reconnects"]
print("%s: %s under traffic: %d requests, none failed or altered, "
      "%d on connections opened again" % (sys.argv[1], sys.argv[2], requests, reconnects))
EOF
    fail "requests lost or altered across $what"
}
