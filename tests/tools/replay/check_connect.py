"""Replays HAR files over real sockets, through tambex-replay --connect, to
a reference server this script starts on a free loopback port, and checks
that every request arrived as sent and that the bytes are those of the
replay in process with the same policy: the bundled sample, POSTs and a PUT
without bodies, a request through a proxy, an 18 KB beacon URL with a
9 KB cookie, and a HEAD, a conditional GET and a POST with "Expect:
100-continue" (also against a server that answers the conditional 304,
with the echo in a header). Then that a
server answering anything but the echo (414), and a stopped server, fail
the replay."""
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

replay, server, sample = sys.argv[1], sys.argv[2], sys.argv[3]
fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def run(fixture, *args):
    return subprocess.run([replay, fixture, "--json", *args],
                          stdout=subprocess.PIPE, text=True)


def totals(fixture, *args):
    done = run(fixture, *args)
    assert done.returncode == 0, (fixture, args, done.returncode, done.stdout)
    return json.loads(done.stdout)


def long_url_har(folder):
    """An 18 KB beacon URL and a 9 KB cookie, each longer than an HTTP
    library's usual line limit, on one connection."""
    entry = lambda i, url: {
        "startedDateTime": "2026-12-22T10:00:0%d.000Z" % i,
        "connection": "1",
        "request": {"method": "GET", "url": url, "httpVersion": "HTTP/1.1",
                    "headers": [{"name": "Host", "value": "a.example"},
                                {"name": "Cookie",
                                 "value": "sid=" + "c" * 9000},
                                {"name": "Accept", "value": "*/*"}]}}
    entries = [entry(0, "http://a.example/"),
               entry(1, "http://a.example/beacon?d=" + "b" * 18000),
               entry(2, "http://a.example/next")]
    path = os.path.join(folder, "long_url.har")
    with open(path, "w") as f:
        json.dump({"log": {"version": "1.2", "entries": entries}}, f)
    return path


def serve(*flags):
    process = subprocess.Popen([server, "--listen", "127.0.0.1:0", *flags],
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline().strip()
    assert line.startswith("listening on 127.0.0.1:"), line
    return process, line[len("listening on "):]


with tempfile.TemporaryDirectory() as folder:
    # The proxied request is rejected, sent again in full and stops the
    # protocol on its connection, over sockets as in process.
    head_304_expect = os.path.join(fixtures, "head_304_expect.har")
    inputs = [sample, os.path.join(fixtures, "post_empty_body.har"),
              os.path.join(fixtures, "proxied.har"), long_url_har(folder),
              head_304_expect]
    for policy in ("default", "all"):
        process, address = serve("--policy", policy)
        try:
            for fixture in inputs:
                report = totals(fixture, "--connect", address,
                                "--policy", policy)
                over = report["totals"]
                assert report["same_as_in_process"] is True, report
                assert over["not_rebuilt"] == 0, over
                assert over["failed"] == 0, over
                assert over["reconnects"] == 0, over
                local = totals(fixture, "--policy", policy)["totals"]
                assert over == local, (fixture, over, local)
        finally:
            process.terminate()
            process.wait(timeout=10)
    process, address = serve("--not-modified")
    try:
        report = totals(head_304_expect, "--connect", address)
        assert report["arrived_as_sent"] is True, report
        assert report["same_as_in_process"] is True, report
        assert report["totals"]["requests"] == 5, report["totals"]
    finally:
        process.terminate()
        process.wait(timeout=10)

# A server that answers 414 to everything: every request fails, with its
# status, and the replay exits 1.
class TooLong(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(414)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


refuser = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TooLong)
threading.Thread(target=refuser.serve_forever, daemon=True).start()
try:
    refused = run(sample, "--connect", "127.0.0.1:%d" % refuser.server_port)
finally:
    refuser.shutdown()
assert refused.returncode == 1, refused.returncode
refused_report = json.loads(refused.stdout)
assert refused_report["totals"]["failed"] == 32, refused_report["totals"]
assert "answered 414" in refused_report["skipped"][0]["reason"], refused_report
assert refused_report["skipped"][0]["failed"] is True

# With the server gone nothing comes back: the replay must fail, not report
# every request as arrived. The port is held here, bound but not listening,
# so that no other process can start listening on it in the meantime; when
# one already has, a port of our own stands in for it.
held = socket.socket()
try:
    held.bind(("127.0.0.1", int(address.rsplit(":", 1)[1])))
except OSError:
    held.bind(("127.0.0.1", 0))
gone = run(sample, "--connect", "127.0.0.1:%d" % held.getsockname()[1])
held.close()
assert gone.returncode == 1, gone.returncode
gone_totals = json.loads(gone.stdout)["totals"]
assert gone_totals["failed"] > 0, gone_totals
assert gone_totals["failed"] == gone_totals["skipped"], gone_totals
print("ok")
