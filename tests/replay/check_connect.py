"""Replays a HAR file over real sockets, through tambex-replay --connect, to
a reference server this script starts on a free loopback port, and checks
that every request arrived as sent and that the bytes are those of the
replay in process with the same policy; then that a replay to the stopped
server's address fails."""
import json
import socket
import subprocess
import sys

replay, server, fixture = sys.argv[1], sys.argv[2], sys.argv[3]


def totals(*args):
    out = subprocess.run([replay, fixture, "--json", *args], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)["totals"]


process = subprocess.Popen([server, "--listen", "127.0.0.1:0"],
                           stdout=subprocess.PIPE, text=True)
try:
    line = process.stdout.readline().strip()
    assert line.startswith("listening on 127.0.0.1:"), line
    address = line[len("listening on "):]
    over_sockets = totals("--connect", address)
finally:
    process.terminate()
    process.wait(timeout=10)

in_process = totals()
assert over_sockets["not_rebuilt"] == 0, over_sockets
assert over_sockets["failed"] == 0, over_sockets
assert over_sockets["skipped"] == 0, over_sockets
assert over_sockets == in_process, (over_sockets, in_process)

# With the server gone nothing comes back: the replay must fail, not report
# every request as arrived. The port is held here, bound but not listening,
# so that no other process can start listening on it in the meantime; when
# one already has, a port of our own stands in for it.
held = socket.socket()
try:
    held.bind(("127.0.0.1", int(address.rsplit(":", 1)[1])))
except OSError:
    held.bind(("127.0.0.1", 0))
address = "127.0.0.1:%d" % held.getsockname()[1]
gone = subprocess.run([replay, fixture, "--json", "--connect", address],
                      stdout=subprocess.PIPE, text=True)
held.close()
assert gone.returncode == 1, gone.returncode
gone_totals = json.loads(gone.stdout)["totals"]
assert gone_totals["failed"] > 0, gone_totals
assert gone_totals["failed"] == gone_totals["skipped"], gone_totals
print("ok", over_sockets)
