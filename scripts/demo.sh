#!/usr/bin/env bash
# The main job: builds the plug-in and plays a short exchange with the
# server library through it, as a host would. Builds only the plug-in,
# the stand-in host and the demo, in build-demo/; needs only the compiler,
# CMake and Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh build
mkdir -p build-demo
log=build-demo/build.log
if ! { cmake --preset demo && cmake --build --preset demo; } >"$log" 2>&1; then
  cat "$log"
  echo "demo: the build failed" >&2
  exit 1
fi
exec build-demo/tools/tambex_demo "$@"
