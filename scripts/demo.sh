#!/usr/bin/env bash
# The main job: builds the plug-in and plays a short exchange with a
# cooperating server through it, as a host would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tambex_demo
exec build/tools/tambex_demo "$@"
