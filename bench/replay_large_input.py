#!/usr/bin/env python3
"""The replay on a large HAR: generates one of about SIZE megabytes (default
250) in a temporary folder, from the bundled sample's requests with their
URLs and cookies varied and response bodies of a real export's size, runs
tambex-replay on it under /usr/bin/time -v, and prints its wall time and
peak memory (maximum resident set size) beside the file's size. The file is
deleted afterwards.

    bench/replay_large_input.py build/tools/replay/tambex-replay [SIZE]

A further tambex-replay after the first (an older build, say) runs on the
same file, side by side."""
import json
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "tools", "replay", "sample",
                      "mobile_page_load.har")


def generate(path, megabytes):
    with open(SAMPLE) as f:
        sample = json.load(f)["log"]["entries"]
    rng = random.Random(16)
    target = megabytes * 1000 * 1000
    with open(path, "w") as out:
        out.write('{"log": {"version": "1.2", "creator": {"name": "bench", '
                  '"version": "1"}, "entries": [\n')
        written, n = 0, 0
        while written < target:
            entry = json.loads(json.dumps(sample[n % len(sample)]))
            page = n // len(sample)
            entry["request"]["url"] += ("&" if "?" in entry["request"]["url"]
                                        else "?") + "p=%d" % page
            for header in entry["request"]["headers"]:
                if header["name"].lower() == "cookie":
                    header["value"] += "; seq=%d" % page
            # A response body as browsers export it: base64 text of a few
            # kilobytes, some much larger.
            size = int(rng.expovariate(1 / 8000)) + 200
            entry["response"]["content"] = {
                "size": size, "mimeType": "application/octet-stream",
                "encoding": "base64",
                "text": "QUJD" * (size // 4)}
            text = ("" if n == 0 else ",\n") + json.dumps(entry)
            out.write(text)
            written += len(text)
            n += 1
        out.write("\n]}}\n")
    return n


def measure(tool, path):
    done = subprocess.run(["/usr/bin/time", "-v", tool, path, "--json"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (tool, done.returncode,
                                          done.stderr[-2000:]))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)",
                     done.stderr)
    hours = int(wall.group(1) or 0)
    seconds = hours * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                           done.stderr).group(1))
    requests = json.loads(done.stdout)["totals"]["requests"]
    return seconds, rss_kb * 1024, requests


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tools = [a for a in sys.argv[1:] if not a.isdigit()]
    sizes = [int(a) for a in sys.argv[1:] if a.isdigit()]
    megabytes = sizes[0] if sizes else 250
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "large.har")
        entries = generate(path, megabytes)
        file_bytes = os.path.getsize(path)
        print("input: %.1f MB, %d entries" % (file_bytes / 1e6, entries))
        for tool in tools:
            seconds, peak, requests = measure(tool, path)
            print("%s: %d requests, %.2f s wall, peak %.0f MB (%.2f x the "
                  "file)" % (tool, requests, seconds, peak / 1e6,
                             peak / file_bytes))


if __name__ == "__main__":
    main()
