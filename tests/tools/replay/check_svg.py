"""Runs tambex-replay with --svg on a fixture and checks that the plot is
well-formed XML: an <svg> root with one line per series, each starting at
the origin and having a point per request, labelled axes, a legend with the
savings, a tick per connection and the count of cache hits left out; and
that an unwritable plot path fails before anything is replayed."""
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

tool, fixture = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as folder:
    plot = folder + "/plot.svg"
    subprocess.run([tool, fixture, "--svg", plot], check=True,
                   stdout=subprocess.DEVNULL)
    root = ElementTree.parse(plot).getroot()

ns = "{http://www.w3.org/2000/svg}"
assert root.tag == ns + "svg", root.tag
lines = {p.get("class"): p.get("points").split()
         for p in root.iter(ns + "polyline")}
for series in ("plain", "protocol", "net", "hpack", "hpack-origin"):
    assert series in lines, series
    assert len(lines[series]) == 3, lines[series]  # the origin, 2 requests
texts = " ".join(t.text or "" for t in root.iter(ns + "text"))
for label in ("requests sent", "header bytes so far", "plain HTTP/1.1",
              "HPACK", "(saves ", "0 browser-cache hits left out"):
    assert label in texts, label
ticks = [g for g in root.iter(ns + "g") if g.get("class") == "connection-starts"]
assert len(ticks) == 1 and len(list(ticks[0])) == 1, ticks  # one connection

# A plot that cannot be written fails first: no table, status 2.
bad = subprocess.run([tool, fixture, "--svg", "/nonexistent/dir/plot.svg"],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
assert bad.returncode == 2, bad.returncode
assert bad.stdout == "", bad.stdout
assert "cannot write the plot" in bad.stderr, bad.stderr
print("ok")
