# What the journeys through docs/nginx.md and docs/apache.md share, sourced
# by scripts/journey.sh and scripts/journey-apache.sh. The functions use the
# sourcing script's $page, $work and fail().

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
