#!/usr/bin/env bash
# Builds and runs every test stage, one summary line each; a failed stage
# prints its whole output and stops the script with a non-zero status.
#
#   tests      the whole suite in a normal build;
#   docs       the examples of README.md and docs/ run as they are written,
#              each printing what the document says (scripts/check-docs.py);
#   journey    docs/nginx.md walked as an operator walks it, as root: the
#              packages of build/ installed, the page's site served by
#              Debian's nginx, replayed through, reloaded, removed, purged
#              (scripts/journey.sh); fails when it cannot install packages;
#   sanitized  the whole suite again under AddressSanitizer, LeakSanitizer
#              and UndefinedBehaviorSanitizer, where any report fails it;
#   nginx-1.26 the nginx module's tests again against Debian 13's nginx 1.26,
#              built from its source package (cached in build-nginx-1.26/);
#              fails when the source package cannot be had;
#   arm64      the plug-in, the stand-in host and the suite cross-built for
#              64-bit ARM and run under qemu-user;
#   libcxx     the same built by clang against LLVM's libc++;
#   aosp       the same compiled against AOSP's liblog and libcutils headers
#              and linked with AOSP's liblog, as Debian packages them;
#   fuzz       each fuzz target for TAMBEX_FUZZ_SECONDS seconds (default 60;
#              0 skips fuzzing).
#
# The arm64, libcxx and aosp stages install the packages of the group
# `device` first (scripts/ensure-deps.sh); a stage that cannot have them
# says so and fails.
#
# TAMBEX_JOBS sets the parallel jobs (default: every core). The stages' full
# output is kept in build-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh build test bench fuzz server nginx-source package
jobs=${TAMBEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
fuzz_seconds=${TAMBEX_FUZZ_SECONDS:-60}
logs=build-logs
mkdir -p "$logs"
passed_total=0
failed_total=0

# Runs a stage's function with its output in build-logs/<stage>.log and
# prints "<stage>: N passed, N failed" from the CTest summary in it.
ctest_stage() {  # stage name, function that builds and runs it
  local name=$1 log=$logs/$1.log
  if ! "$2" >"$log" 2>&1; then
    cat "$log"
    echo "$name: failed; the output above is in $log" >&2
    exit 1
  fi
  local line total failed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" |
         tail -n 1) || true
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ -z "$line" ] || [ "$total" -eq 0 ]; then
    cat "$log"
    echo "$name: no test ran" >&2
    exit 1
  fi
  echo "$name: $((total - failed)) passed, $failed failed"
  passed_total=$((passed_total + total - failed))
  failed_total=$((failed_total + failed))
}

tests() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMBEX_BUILD_TESTS=ON
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

sanitized() {
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTAMBEX_SANITIZE=ON -DTAMBEX_BUILD_TESTS=ON -DTAMBEX_BUILD_BENCH=OFF
  cmake --build build-sanitize -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
}

# The server library, the module and the nginx tests (with the tools they
# drive) against Debian 13's nginx, built from its source package.
nginx_126_build=build-nginx-1.26
nginx_126() {
  local nginx=$nginx_126_build/debian-nginx/trixie
  cmake -S . -B "$nginx_126_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMBEX_BUILD_TESTS=ON -DTAMBEX_BUILD_BENCH=OFF \
    -DTAMBEX_NGINX_DEV="$PWD/$nginx/dev" -DTAMBEX_NGINX="$PWD/$nginx/sbin/nginx"
  cmake --build "$nginx_126_build" -j "$jobs" --target tambex_nginx_test
  ctest --test-dir "$nginx_126_build" --output-on-failure -j "$jobs" \
    -R '^nginx\.'
}

# Installs the group `device`, or says in one line that it cannot and stops.
device_packages() {  # stage name
  if ! scripts/ensure-deps.sh device >"$logs/$1-packages.log" 2>&1; then
    echo "$1: failed; its packages cannot be installed" \
         "(scripts/ensure-deps.sh device, see $logs/$1-packages.log)" >&2
    exit 1
  fi
}

# Builds in `dir` with the given configure options and runs the suite there.
device_build() {  # build folder, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

arm64() {
  device_build build-arm64 \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
}

libcxx() {
  device_build build-libcxx -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/clang-libcxx.cmake"
}

aosp() {
  device_build build-aosp -DTAMBEX_AOSP_PLATFORM=ON -DTAMBEX_BUILD_TOOLS=OFF \
    -DTAMBEX_BUILD_BENCH=OFF -DTAMBEX_BUILD_NGINX=OFF
}

# Runs the documents' examples after the tests stage has built build/.
docs_stage() {
  local log=$logs/docs.log
  if ! scripts/check-docs.py >"$log" 2>&1; then
    cat "$log"
    echo "docs: failed; the output above is in $log" >&2
    exit 1
  fi
  echo "docs: $(grep -c '^docs: .*: `' "$log") examples as written"
}

# Walks docs/nginx.md with the packages of build/ (scripts/journey.sh),
# printing its last line; a journey that cannot start says why in one line.
journey() {
  local log=$logs/journey.log
  if ! scripts/journey.sh >"$log" 2>&1; then
    if [ "$(wc -l <"$log")" -le 1 ]; then
      cat "$log" >&2
    else
      cat "$log"
      echo "journey: failed; the output above is in $log" >&2
    fi
    exit 1
  fi
  tail -n 1 "$log"
}

ctest_stage tests tests
docs_stage
journey
ctest_stage sanitized sanitized
# Without the source package the stage fails with the one line that says so.
if ! TAMBEX_JOBS=$jobs nginx/build_debian_nginx.sh \
    "$nginx_126_build/debian-nginx" trixie >/dev/null 2>"$logs/nginx-1.26.log"; then
  head -n -1 "$logs/nginx-1.26.log" >&2
  echo "nginx-1.26: failed: $(tail -n 1 "$logs/nginx-1.26.log")" >&2
  exit 1
fi
ctest_stage nginx-1.26 nginx_126
for stage in arm64 libcxx aosp; do
  device_packages "$stage"
  ctest_stage "$stage" "$stage"
done
scripts/fuzz.sh "$fuzz_seconds"
echo "all: $passed_total passed, $failed_total failed"
