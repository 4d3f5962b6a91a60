"""The study on Dask as docs/replay.md gives it: its recipe (the page's
python block), run as written on a local cluster of four worker processes
over a small corpus in shards of three files, gives the same merged figures
as one tambex-replay run over the same list.

usage: check_dask.py TAMBEX_REPLAY DOCS_REPLAY_MD FIXTURES (run by the
Python that has Debian's python3-distributed)."""
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

replay, page, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
with open(page) as f:
    blocks = re.findall(r"^```python\n(.*?)^```", f.read(), re.M | re.S)
assert blocks, "no python block in " + page

work = tempfile.mkdtemp()
try:
    recipe = os.path.join(work, "study_on_dask.py")
    with open(recipe, "w") as f:
        f.write(blocks[0])
    # The recorders' fixtures, one gzipped, and a file cut short.
    paths = sorted(glob.glob(os.path.join(fixtures, "recorders", "*.har")))
    with open(paths[0], "rb") as f, \
            gzip.open(os.path.join(work, "first.har.gz"), "wb") as g:
        g.write(f.read())
    paths[0] = os.path.join(work, "first.har.gz")
    with open(paths[1]) as f:
        cut = f.read()[:600]
    paths.insert(5, os.path.join(work, "cut.har"))
    with open(paths[5], "w") as f:
        f.write(cut)
    corpus = os.path.join(work, "corpus.txt")
    with open(corpus, "w") as f:
        f.write("".join(p + "\n" for p in paths))

    dask = subprocess.run([sys.executable, recipe, replay, corpus, "3"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=300)
    assert dask.returncode == 0, dask.stderr
    merged = json.loads(dask.stdout)
    local = subprocess.run([replay, "--files-from", corpus, "--jsonl"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    assert local.returncode == 3, (local.returncode, local.stderr)
    last = json.loads(local.stdout.splitlines()[-1])
    for key, value in merged["totals"].items():
        assert last["totals"][key] == value, (key, value, last["totals"][key])
    assert merged["files_failed"] == last["files_failed"], merged
    assert merged["totals"]["files"] == len(paths), merged
    assert merged["totals"]["files_failed"] == 1, merged
    print(json.dumps(merged["totals"], sort_keys=True))
finally:
    shutil.rmtree(work)
