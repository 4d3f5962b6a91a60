"""The replay's command line as a user meets it: standard input for "-",
one line and status 2 when nothing can be replayed in any input, status 0
and the input named and counted when one input among others has nothing
replayed, per-file subtotals and a files array for several inputs, and the
file and entry index on every CSV row, with a row for each entry left out
or skipped."""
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
assert rows[0].endswith(",from_cache,proxied,left_out,why"), rows[0]
assert all(len(r.split(",")) == 17 for r in rows), rows
assert rows[4].startswith("4,%s,4," % cache), rows[4]
# The left-out entries follow, by file and entry, without byte counts.
left = [r.split(",") for r in rows[5:]]
assert [(r[0], r[2], r[-2], r[-1]) for r in left] == [
    ("", "1", "from_cache", "safari_fetch_type"),
    ("", "2", "from_cache", "chrome_from_cache"),
    ("", "3", "from_cache", "chrome_unknown_version")], left

# One input with nothing replayed beside others: named, counted, status 0;
# that input alone, or every input so: status 2.
skipped = os.path.join(fixtures, "all_skipped.har")
mixed = run(two, skipped)
assert mixed.returncode == 0, (mixed.returncode, mixed.stderr)
assert "  nothing replayed: of 3 entries" in mixed.stdout, mixed.stdout
assert "(1 of 2 inputs had nothing replayed)" in mixed.stdout, mixed.stdout
totals = json.loads(run(two, skipped, "--json").stdout)["totals"]
assert totals["files_with_nothing_replayed"] == 1, totals
for args in ((skipped,), (skipped, skipped)):
    alone = run(*args)
    assert alone.returncode == 2 and alone.stdout == "", alone
    assert "nothing to replay: of %d entries" % (3 * len(args)) in \
        alone.stderr, alone.stderr
print("ok")
