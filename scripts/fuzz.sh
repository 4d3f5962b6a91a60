#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan, UBSan and LeakSanitizer on)
# and runs each for a bounded time, starting from the seeds in
# fuzz/corpus/<target without _fuzzer>. Prints one line of statistics per
# target. Any crash, leak or broken invariant fails the run: the fuzzer's
# report is printed and the input that caused it is left in
# build-fuzz/findings/.
#
# Usage: scripts/fuzz.sh [seconds per target, default 60; 0 skips] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

# Every fuzz target, run when none is named.
all_targets=(response_fuzzer plugin_fuzzer server_fuzzer pair_fuzzer)

seconds=${1:-60}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds per target] [target ...]" >&2
  exit 2
fi
if [ "$seconds" -eq 0 ]; then
  echo "fuzz: skipped (0 seconds per target)"
  exit 0
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

scripts/ensure-deps.sh build fuzz
mkdir -p build-fuzz/findings
build_log=build-fuzz/findings/build.log
if ! { cmake --preset fuzz &&
       cmake --build --preset fuzz --target "${targets[@]}"; } >"$build_log" 2>&1; then
  cat "$build_log"
  echo "fuzz: building the fuzz targets failed" >&2
  exit 1
fi

# The fuzzer's log without its progress lines and recommended dictionary.
report() {
  awk '/^###### Recommended dictionary/ { skip = 1 }
       !skip && !/^#[0-9]+\t/ && !/^\tNEW_FUNC/ { print }
       /^###### End of recommended dictionary/ { skip = 0 }' "$1"
}

# One line from the final statistics (-print_final_stats).
summary() {
  awk -v target="$1" '
    /^#[0-9]+\tDONE/ { for (i = 1; i < NF; i++) if ($i == "cov:" || $i == "corp:") stat[$i] = $(i + 1) }
    /^Done [0-9]+ runs in/ { runs = $2; secs = $5 }
    /^stat::average_exec_per_sec:/ { rate = $2 }
    /^stat::new_units_added:/ { added = $2 }
    /^stat::slowest_unit_time_sec:/ { slowest = $2 }
    /^stat::peak_rss_mb:/ { rss = $2 }
    END {
      split(stat["corp:"], corpus, "/")
      printf "%s: %s runs in %s s (%s/s), coverage %s, corpus %s inputs (%s), %s added, slowest input %s s, peak RSS %s MB\n",
             target, runs, secs, rate, stat["cov:"], corpus[1], corpus[2], added, slowest, rss
    }' "$2"
}

for target in "${targets[@]}"; do
  binary=$(find build-fuzz -type f -name "$target" -perm -u+x | head -n 1)
  if [ -z "$binary" ]; then
    echo "fuzz: no $target in build-fuzz" >&2
    exit 1
  fi
  seeds=fuzz/corpus/${target%_fuzzer}
  work=build-fuzz/corpus/${target%_fuzzer}
  log=build-fuzz/findings/$target.log
  mkdir -p "$work"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$target"- \
      "$work" "$seeds" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    report "$log"
    echo "fuzz: $target failed with status $status; its log is $log" >&2
    exit 1
  fi
  summary "$target" "$log"
done
