#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan, UBSan and LeakSanitizer on)
# and runs each for a bounded time, starting from the seeds in
# fuzz/corpus/<target>. Any crash, leak or broken invariant fails the run;
# the input that caused it is left in build-fuzz/findings/.
#
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(response_fuzzer plugin_fuzzer server_fuzzer)

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMBEX_BUILD_FUZZ=ON -DTAMBEX_BUILD_TESTS=OFF -DTAMBEX_BUILD_BENCH=OFF \
  -DTAMBEX_BUILD_TOOLS=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/${target%_fuzzer}
  work=build-fuzz/corpus/${target%_fuzzer}
  mkdir -p "$work"
  echo "== $target for ${seconds}s"
  log=build-fuzz/findings/$target.log
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/findings/"$target"- "$work" "$seeds" \
      >"$log" 2>&1 || status=$?
  grep -v '^#' "$log" | tail -n 40 || true
  if [ "$status" -ne 0 ]; then
    echo "$target failed with status $status; see $log" >&2
    exit 1
  fi
done
