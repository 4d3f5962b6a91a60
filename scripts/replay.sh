#!/usr/bin/env bash
# The main job: what the protocol saves on your traffic. Builds the plug-in,
# the server library and tambex-replay, and replays FILE (HAR files or
# hpack-test-case stories; the bundled mobile page load without one)
# through them, against plain HTTP/1.1 and HPACK. Options after FILE go to
# the tool (--policy all, --json, --csv, --svg FILE, --connect HOST:PORT).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh build bench server
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tambex_replay tambex
exec build/tools/replay/tambex-replay "$@"
