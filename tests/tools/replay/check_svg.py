"""Runs tambex-replay with --svg on a fixture and checks that the plot is
well-formed XML: an <svg> root with one line per series, each starting at
the origin and having a point per request, labelled axes, a legend with the
savings, a tick per connection and the counts of what was left out and
skipped; that every label lies inside the picture, also for request counts
whose last axis step lies past the last request and for a long file name;
and that an unwritable plot path fails before anything is replayed."""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

tool, fixture = sys.argv[1], sys.argv[2]
ns = "{http://www.w3.org/2000/svg}"

# A sans-serif character is at most about 0.6 em wide on average over a
# label; a label's box is estimated from that and its anchor.
EM = 0.6


def plot(*inputs):
    with tempfile.TemporaryDirectory() as folder:
        path = folder + "/plot.svg"
        subprocess.run([tool, *inputs, "--svg", path], check=True,
                       stdout=subprocess.DEVNULL)
        return ElementTree.parse(path).getroot()


def labels_inside(root):
    width, height = float(root.get("width")), float(root.get("height"))
    base = float(root.get("font-size"))
    for parent in root.iter():
        size = float(parent.get("font-size") or base)
        for text in parent.findall(ns + "text"):
            if text.get("transform"):  # the rotated axis title
                continue
            x, y = float(text.get("x")), float(text.get("y"))
            own = float(text.get("font-size") or size)
            wide = len(text.text or "") * own * EM
            anchor = text.get("text-anchor") or "start"
            left = {"start": x, "middle": x - wide / 2, "end": x - wide}[anchor]
            assert 0 <= left and left + wide <= width, (text.text, left, wide)
            assert own <= y <= height, (text.text, y)


root = plot(fixture)
assert root.tag == ns + "svg", root.tag
lines = {p.get("class"): p.get("points").split()
         for p in root.iter(ns + "polyline")}
for series in ("plain", "protocol", "net", "hpack", "hpack-origin"):
    assert series in lines, series
    assert len(lines[series]) == 3, lines[series]  # the origin, 2 requests
texts = " ".join(t.text or "" for t in root.iter(ns + "text"))
for label in ("requests sent", "header bytes so far", "plain HTTP/1.1",
              "HPACK", "(saves ", "left out: 0 browser-cache hits, 0 server "
              "pushes,", "0 never sent, 0 not requests to an origin; 0 "
              "skipped"):
    assert label in texts, label
ticks = [g for g in root.iter(ns + "g") if g.get("class") == "connection-starts"]
assert len(ticks) == 1 and len(list(ticks[0])) == 1, ticks  # one connection
labels_inside(root)

# 13 requests (the axis steps by 2, so a label at 14 would lie outside),
# from a file with a long name, with entries left out and skipped.
with tempfile.TemporaryDirectory() as folder:
    entries = [{"startedDateTime": "2026-12-22T10:00:%02dZ" % i,
                "request": {"method": "GET", "url": "http://a.example/%d" % i,
                            "headers": [{"name": "Accept", "value": "*/*"}]}}
               for i in range(13)]
    entries.append({"startedDateTime": "2026-12-22T10:01:00Z",
                    "_was_pushed": 1, "request": entries[0]["request"]})
    entries.append({"startedDateTime": "2026-12-22T10:01:01Z",
                    "request": {"method": None, "url": "http://a.example/",
                                "headers": entries[0]["request"]["headers"]}})
    long_name = os.path.join(folder, "a-recording-with-a-rather-long-name-"
                             "from-the-performance-lab-2026-12-22.har")
    with open(long_name, "w") as f:
        json.dump({"log": {"entries": entries}}, f)
    root = plot(long_name)
labels_inside(root)
texts = " ".join(t.text or "" for t in root.iter(ns + "text"))
assert "1 server pushes" in texts and "1 skipped" in texts, texts
axis = [t.text for t in root.iter(ns + "text")
        if t.get("text-anchor") == "middle" and (t.text or "").isdigit()]
assert axis[-1] == "12", axis

# A plot that cannot be written fails first: no table, status 2.
bad = subprocess.run([tool, fixture, "--svg", "/nonexistent/dir/plot.svg"],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
assert bad.returncode == 2, bad.returncode
assert bad.stdout == "", bad.stdout
assert "cannot write the plot" in bad.stderr, bad.stderr
print("ok")
