"""The replay's command line as a user meets it: standard input for "-",
one line naming the input and status 2 when nothing can be replayed, and
a study of several inputs: per-file records and a files array, the file
and entry index on every CSV row with a row for each entry left out or
skipped, directories and --files-from, gzip, bad inputs that cost only
themselves (status 3), the same output whatever the jobs, --jsonl, the
rows per header in every form, progress off a terminal, and the plot's
size."""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile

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

# Nothing to replay: status 2 and one line naming the input and why.
for text, why in (
        ('{"log": {"entries": []}}',
         "standard input: nothing to replay: no entries in the input"),
        (open(os.path.join(fixtures, "all_skipped.har")).read(),
         "of 3 entries, 2 cannot go on a wire and 1 are browser-cache hits")):
    empty = run("-", stdin=text)
    assert empty.returncode == 2, (empty.returncode, empty.stdout)
    assert empty.stdout == "", empty.stdout
    assert empty.stderr.count("\n") == 1 and why in empty.stderr, empty.stderr

# Several files: a record per file with its own grouping rule and totals
# that add up, and the file and log.entries index on each CSV row.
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
assert table.startswith("2 files: 4 requests"), table
assert "  2 replayed, 0 with nothing to replay, 0 failed" in table, table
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

# One input with nothing replayed beside others: counted, status 0; that
# input alone, or every input so: status 2.
skipped = os.path.join(fixtures, "all_skipped.har")
mixed = run(two, skipped)
assert mixed.returncode == 0, (mixed.returncode, mixed.stderr)
assert "1 replayed, 1 with nothing to replay, 0 failed" in mixed.stdout, \
    mixed.stdout
totals = json.loads(run(two, skipped, "--json").stdout)["totals"]
assert totals["files_with_nothing_replayed"] == 1, totals
alone = run(skipped)
assert alone.returncode == 2 and alone.stdout == "", alone
assert "all_skipped.har: nothing to replay: of 3 entries" in alone.stderr, \
    alone.stderr
both_skipped = run(skipped, skipped)
assert both_skipped.returncode == 2, both_skipped
assert "nothing to replay in any of the 2 inputs" in both_skipped.stderr, \
    both_skipped.stderr

# A study of a directory: the good files (one gzipped, one in a
# subdirectory) replayed, each bad one named in one line on stderr,
# counted with its reason, and status 3. No message quotes a header value.
work = tempfile.mkdtemp()
try:
    secret = "sid=" + "c0ffee" * 150
    with open(two) as f:
        har = json.load(f)
    har["log"]["entries"][0]["request"]["headers"].append(
        {"name": "Cookie", "value": secret})
    text = json.dumps(har, indent=1)
    os.makedirs(os.path.join(work, "crawl", "b"))
    bad = {
        "cut.har": text[:text.index(secret) + 200],
        "empty.har": "",
        "entry.har": json.dumps(har["log"]["entries"][0]),
        "not_array.har": '{"log": {"entries": {}}}',
        "bad_utf8.har": text.replace(secret, secret + "\xff"),
        "broken.har.gz": "not gzip at all",
    }
    for name, content in bad.items():
        with open(os.path.join(work, "crawl", name), "w",
                  encoding="latin-1") as f:
            f.write(content)
    shutil.copy(two, os.path.join(work, "crawl", "a.har"))
    with gzip.open(os.path.join(work, "crawl", "b", "c.har.gz"), "wt") as f:
        f.write(text)
    with open(os.path.join(work, "crawl", "notes.txt"), "w") as f:
        f.write("not an input")
    crawl = os.path.join(work, "crawl")
    study = run(crawl, "--json", "-j", "3")
    assert study.returncode == 3, (study.returncode, study.stderr)
    doc = json.loads(study.stdout)
    names = [os.path.relpath(f["name"], crawl) for f in doc["files"]]
    assert names == ["a.har", "b/c.har.gz", "bad_utf8.har", "broken.har.gz",
                     "cut.har", "empty.har", "entry.har", "not_array.har"], \
        names
    failed = {os.path.relpath(f["name"], crawl): f["reason"]
              for f in doc["files_failed"]}
    assert sorted(failed) == ["bad_utf8.har", "broken.har.gz", "cut.har",
                              "empty.har", "entry.har", "not_array.har"], \
        failed
    assert doc["totals"]["files_failed"] == 6, doc["totals"]
    assert doc["totals"]["files_replayed"] == 2, doc["totals"]
    lines = study.stderr.splitlines()
    assert len(lines) == 6, lines
    for line in lines:
        assert line.startswith("tambex-replay: " + crawl + "/"), line
        assert "c0ffee" not in line and len(line) < 300, line
    assert "empty.har: not JSON: the file is empty" in study.stderr
    assert "not_array.har: log.entries: missing or not an array" in \
        study.stderr

    # The same figures from --files-from on standard input, and the same
    # output whatever the number of jobs.
    listing = "\n".join(os.path.join(crawl, n) for n in names) + "\n"
    listed = run("--files-from", "-", "--json", "-j", "1", stdin=listing)
    assert listed.stdout == study.stdout, listed.stdout
    for form in ((), ("--csv",), ("--jsonl",), ("--csv", "--by-header")):
        one = run(crawl, "-j", "1", *form)
        many = run(crawl, "-j", "4", *form)
        assert one.stdout == many.stdout and one.returncode == 3, form

    # --jsonl: a record per file in input order, then the totals line,
    # whose figures are the sums of the records'.
    jsonl = [json.loads(line) for line in
             run(crawl, "--jsonl").stdout.splitlines()]
    assert [r.get("name") for r in jsonl[:-1]] == \
        [os.path.join(crawl, n) for n in names], jsonl
    replayed = [r for r in jsonl[:-1] if r["status"] == "replayed"]
    assert all(r["headers"] for r in replayed), replayed
    last = jsonl[-1]
    assert last["totals"]["plain_bytes"] == sum(
        r["totals"]["plain_bytes"] for r in replayed), last
    assert last["totals"]["saved_per_page"]["pages"] == 2, last

    # Header names folded: a file spelling Cookie in lower case adds to the
    # same row, in every form.
    lower = json.loads(text)
    for header in lower["log"]["entries"][0]["request"]["headers"]:
        header["name"] = header["name"].lower()
    lower_path = os.path.join(work, "lower.har")
    with open(lower_path, "w") as f:
        json.dump(lower, f)
    upper_path = os.path.join(work, "upper.har")
    with open(upper_path, "w") as f:
        f.write(text)
    rows = run(upper_path, lower_path, "--csv", "--by-header").stdout
    cookie_rows = [r for r in rows.splitlines()
                   if r.lower().startswith("cookie,")]
    assert len(cookie_rows) == 1, rows
    assert rows.splitlines()[0].startswith("header,requests,plain_bytes"), \
        rows
    headers = json.loads(run(upper_path, lower_path, "--json").stdout)[
        "headers"]
    assert len([h for h in headers if h["name"].lower() == "cookie"]) == 1
    assert "Cookie" in run(upper_path, lower_path, "--by-header").stdout
    single = run(two, "--csv", "--by-header").stdout
    assert single.splitlines()[0].startswith("header,"), single

    # Progress off a terminal, when asked for often; --quiet silences it.
    noisy = run(crawl, "--progress", "0", "-j", "1")
    assert "tambex-replay: 8 of 8 files, " in noisy.stderr, noisy.stderr
    assert " pages a second, " in noisy.stderr and " s left" in noisy.stderr
    quiet = run(crawl, "--progress", "0", "--quiet")
    assert "files," not in quiet.stderr, quiet.stderr

    # The study's plot: the distribution per page, small whatever the pages.
    plot = os.path.join(work, "study.svg")
    many_pages = [two] * 300
    run(*many_pages, "--svg", plot, "--quiet")
    size = os.path.getsize(plot)
    assert 2000 < size < 40000, size
    with open(plot) as f:
        assert "Saving per page" in f.read()
finally:
    shutil.rmtree(work)
print("ok")
