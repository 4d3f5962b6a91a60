#!/usr/bin/env python3
"""The replay on a study of a crawl: generates PAGES page loads (default
5000), one HAR file each, in a temporary folder (half of them gzipped, as
crawls store them), then replays the folder with --jsonl at one job and at
JOBS jobs (default: every core) under /usr/bin/time -v, and prints for each
the wall time, pages a second, pages a second per core, and the peak memory
of the largest process (the tool or one of its workers) beside the largest
file. The folder is deleted afterwards; nothing generated is kept.

    bench/replay_study.py build-release/tools/replay/tambex-replay [PAGES [JOBS]]

The pages: requests per page drawn around a median of 70 (log-normal),
spread over 10 to 30 hosts, with a browser's headers (User-Agent, Accept,
Accept-Language, Referer) and cookies of the sizes real sites set: a few
hundred bytes as a rule, up to 6 kB, each host's cookie kept for the page
with one crumb that changes now and then; connection ids as Chrome writes
them, six per host at most."""
import gzip
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

UA = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 "
      "(KHTML, like Gecko) Chrome/124.0.6367.82 Mobile Safari/537.36")
KINDS = [("script", "*/*", ".js"), ("style", "text/css,*/*;q=0.1", ".css"),
         ("image", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8",
          ".webp"), ("fetch", "application/json", "")]


def cookie(rng, size):
    crumbs, text = [], ""
    while len(text) < size:
        name = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_")
                       for _ in range(rng.randint(3, 10)))
        value = "%x" % rng.getrandbits(4 * rng.randint(8, 64))
        crumbs.append(name + "=" + value)
        text = "; ".join(crumbs)
    return text[:size]


def page(rng, number):
    site = "www.site%d.example" % number
    hosts = [site] + ["cdn%d.host%d.example" % (i, rng.randint(0, 400))
                      for i in range(rng.randint(9, 29))]
    requests = max(5, int(rng.lognormvariate(math.log(70), 0.5)))
    cookies = {}
    for host in hosts:
        if host == site or rng.random() < 0.35:
            # Log-normal around 350 bytes, up to 6 kB.
            cookies[host] = cookie(
                rng, min(6000, int(rng.lognormvariate(math.log(350), 1.1))))
    entries, clock = [], 0.0
    for i in range(requests):
        host = site if i == 0 or rng.random() < 0.3 else rng.choice(hosts)
        kind, accept, ext = rng.choice(KINDS) if i else ("document",
                                                         "text/html", "")
        path = "/" + "/".join("%x" % rng.getrandbits(24)
                              for _ in range(rng.randint(1, 4))) + ext
        if rng.random() < 0.3:
            path += "?v=%x&cb=%d" % (rng.getrandbits(32), rng.randint(0, 99))
        headers = [{"name": ":authority", "value": host},
                   {"name": ":method", "value": "GET"},
                   {"name": ":path", "value": path},
                   {"name": ":scheme", "value": "https"},
                   {"name": "accept", "value": accept},
                   {"name": "accept-encoding", "value": "gzip, deflate, br"},
                   {"name": "accept-language", "value": "en-GB,en;q=0.9"},
                   {"name": "user-agent", "value": UA},
                   {"name": "sec-fetch-dest", "value": kind},
                   {"name": "sec-fetch-mode",
                    "value": "navigate" if i == 0 else "no-cors"}]
        if i:
            headers.append({"name": "referer", "value": "https://%s/" % site})
        if host in cookies:
            if rng.random() < 0.1:
                cookies[host] += "; _t=%d" % rng.randint(0, 1 << 30)
            headers.append({"name": "cookie", "value": cookies[host]})
        clock += rng.expovariate(1 / 15.0)
        wait = rng.expovariate(1 / 40.0) + 5
        entries.append({
            "startedDateTime": "2024-05-01T10:%02d:%06.3fZ" % (
                int(clock // 60000) % 60, (clock / 1000) % 60),
            "time": wait + 3,
            "request": {"method": "GET", "url": "https://%s%s" % (host, path),
                        "httpVersion": "h2", "headers": headers,
                        "queryString": [], "cookies": [], "headersSize": -1,
                        "bodySize": 0},
            "response": {"status": 200, "statusText": "", "httpVersion": "h2",
                         "headers": [{"name": "content-type",
                                      "value": "text/plain"}],
                         "cookies": [], "content": {"size": 1000,
                                                    "mimeType": "text/plain"},
                         "redirectURL": "", "headersSize": -1,
                         "bodySize": 1000, "_transferSize": 1200},
            "cache": {},
            "timings": {"blocked": 1, "dns": -1, "connect": -1, "send": 0.2,
                        "wait": wait, "receive": 1.8, "ssl": -1},
            "connection": str(1000 + hosts.index(host) * 6 + rng.randint(0, 5))
            if host != site else "1000"})
    return {"log": {"version": "1.2",
                    "creator": {"name": "WebInspector", "version": "537.36"},
                    "pages": [], "entries": entries}}


def generate(folder, pages):
    rng = random.Random(37)
    largest = 0
    for n in range(pages):
        text = json.dumps(page(rng, n), indent=1).encode()
        sub = os.path.join(folder, "%03d" % (n // 1000))
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, "page%06d.har" % n)
        if n % 2:
            with gzip.open(path + ".gz", "wb", compresslevel=3) as f:
                f.write(text)
        else:
            with open(path, "wb") as f:
                f.write(text)
        largest = max(largest, len(text))
    return largest


def measure(tool, folder, jobs):
    done = subprocess.run(
        ["/usr/bin/time", "-v", tool, folder, "--jsonl", "--quiet",
         "-j", str(jobs)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    if done.returncode != 0:
        sys.exit("replay failed (%d): %s" % (done.returncode,
                                              done.stderr[-2000:]))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)",
                     done.stderr)
    seconds = (int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 +
               float(wall.group(3)))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                        done.stderr).group(1))
    totals = json.loads(done.stdout.splitlines()[-1])["totals"]
    return seconds, rss, totals


def main():
    tool = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count()
    folder = tempfile.mkdtemp(prefix="replay-study-")
    try:
        largest = generate(folder, pages)
        print("%d pages, largest file %.2f MB (uncompressed)" %
              (pages, largest / 1e6))
        print("| jobs | wall | pages/s | pages/s per job | requests | "
              "peak memory, largest process |")
        print("|---|---|---|---|---|---|")
        base = None
        for j in sorted({1, jobs}):
            seconds, rss, totals = measure(tool, folder, j)
            rate = pages / seconds
            base = base or rate
            print("| %d | %.2f s | %.0f | %.0f | %d | %.1f MB |" % (
                j, seconds, rate, rate / j, totals["requests"], rss / 1000))
            spread = totals["saved_per_page"]["saved"]
        print("saving per page, the protocol: p10 %.3f median %.3f p90 %.3f"
              % (spread["p10"], spread["median"], spread["p90"]))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
