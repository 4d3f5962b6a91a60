"""The replay's command line as a user meets it: standard input for "-",
one line and status 2 when nothing can be replayed, per-file subtotals and
a files array for several inputs, and the file and entry index on every
CSV row."""
import json
import os
import subprocess
import sys

replay, fixtures = sys.argv[1], sys.argv[2]
two = os.path.join(fixtures, "two_requests.har")


def run(*args, stdin=None):
    return subprocess.run([replay, *args], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


# "-" reads standard input, with the same figures as the file.
with open(two) as f:
    piped = run("-", "--json", stdin=f.read())
assert piped.returncode == 0, piped.stderr
from_file = json.loads(run(two, "--json").stdout)
from_stdin = json.loads(piped.stdout)
assert from_stdin["totals"] == from_file["totals"], from_stdin
assert from_stdin["files"][0]["name"] == "standard input", from_stdin["files"]

# Nothing to replay: status 2 and one line saying why.
for text, why in (
        ('{"log": {"entries": []}}', "no entries in the input"),
        (open(os.path.join(fixtures, "all_skipped.har")).read(),
         "of 3 entries, 2 cannot go on a wire and 1 are browser-cache hits")):
    empty = run("-", stdin=text)
    assert empty.returncode == 2, (empty.returncode, empty.stdout)
    assert empty.stdout == "", empty.stdout
    assert empty.stderr.count("\n") == 1 and why in empty.stderr, empty.stderr

# Several files: a row per file with its own grouping rule and totals that
# add up, and the file and log.entries index on each CSV row.
cache = os.path.join(fixtures, "cache_hits.har")
both = json.loads(run(two, cache, "--json").stdout)
files = both["files"]
assert [f["name"] for f in files] == [two, cache], files
assert files[1]["totals"]["from_cache"] == 3, files[1]
assert files[1]["grouping"].startswith("up to 6 connections per origin"), files
assert both["totals"]["from_cache"] == 3, both["totals"]
for key in ("requests", "plain_bytes", "protocol_bytes", "hpack_bytes",
            "hpack_per_origin_bytes"):
    assert sum(f["totals"][key] for f in files) == both["totals"][key], key
t = both["totals"]
net = t["protocol_bytes"] + t["response_protocol_bytes"]
assert abs(t["saved"] - (1 - net / t["plain_bytes"])) < 1e-12, t
table = run(two, cache).stdout
assert "subtotal cache_hits.har " in table, table
assert "browser-cache hits: 3 left out" in table, table
rows = run(two, cache, "--csv").stdout.splitlines()
assert rows[0].startswith("request,file,entry,"), rows[0]
assert rows[-1].startswith("4,%s,4," % cache), rows[-1]
print("ok")
