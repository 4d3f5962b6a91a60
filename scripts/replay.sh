#!/usr/bin/env bash
# The main job: what the protocol saves on your traffic. Builds the plug-in,
# the server library and tambex-replay, and replays FILE (HAR files or
# hpack-test-case stories, gzipped or not, or a directory of HAR files for
# a study; the bundled mobile page load without one)
# through them, against plain HTTP/1.1 and HPACK. Options after FILE go to
# the tool (see docs/replay.md). The build's output goes to build/replay-build.log
# and is shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh build bench server
mkdir -p build
log=build/replay-build.log
if ! { cmake --preset tests && cmake --build --preset replay; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "replay: the build failed; its output is above and in $log" >&2
  exit 1
fi
exec build/tools/replay/tambex-replay "$@"
