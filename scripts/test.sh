#!/usr/bin/env bash
# Builds and runs every test:
#   1. the whole suite in a normal build;
#   2. the whole suite again under AddressSanitizer, LeakSanitizer and
#      UndefinedBehaviorSanitizer, where any report fails the run.
# Any failure stops the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTAMBEX_SANITIZE=ON -DTAMBEX_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== fuzzing, ${TAMBEX_FUZZ_SECONDS:-60}s per target"
scripts/fuzz.sh "${TAMBEX_FUZZ_SECONDS:-60}"
