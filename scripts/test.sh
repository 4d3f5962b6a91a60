#!/usr/bin/env bash
# Builds and runs the test stages, one summary line each; a failed stage
# prints its whole output and stops the script with a non-zero status.
#
#   scripts/test.sh               every stage of the default run, in order
#                                 (what .ci/run runs)
#   scripts/test.sh STAGE ...     those stages alone, in the order given
#
# Stages, each built from its preset in CMakePresets.json:
#
#   tests      the whole suite in a normal build (build/), then the plug-in
#              as it ships (preset device) checked by scripts/check-plugin.sh;
#   docs       the examples of README.md, docs/ and server/README.md run as
#              they are written (scripts/check-docs.py); needs build/, which
#              the tests stage leaves;
#   apache     the Apache module's tests (CTest label apache) in build/ again,
#              with httpd under valgrind as one process (apache.under_valgrind);
#              then a module with a buffer one byte short must be reported
#              by valgrind; needs build/, which the tests stage leaves;
#   journey    docs/nginx.md walked as an operator walks it, as root: the
#              packages of build/ installed, the page's site served by
#              Debian's nginx, replayed through, reloaded, removed, purged
#              (scripts/journey.sh); then docs/apache.md the same way with
#              Debian's apache2 (scripts/journey-apache.sh); fails when it
#              cannot install packages;
#   sanitized  the whole suite again under AddressSanitizer, LeakSanitizer
#              and UndefinedBehaviorSanitizer, where any report fails it;
#   nginx-1.26 the nginx module's tests again against Debian 13's nginx 1.26,
#              built from its source package (cached in build-nginx-1.26/);
#              fails when the source package cannot be had;
#   nginx-asan the nginx module's tests inside that nginx built with
#              AddressSanitizer and UndefinedBehaviorSanitizer, the module
#              and the server library too; any report fails it, and a module
#              with a buffer one byte short must be reported;
#   arm64      the plug-in, the stand-in host and the suite cross-built for
#              64-bit ARM and run under qemu-user, twice: the plug-in's switch
#              read through libcutils, then through the C library
#              (TAMBEX_SYSTEM_PROPERTIES); then the plug-in as it ships
#              (preset device-arm64) checked by scripts/check-plugin.sh;
#   libcxx     the same built by clang against LLVM's libc++;
#   aosp       the same compiled against AOSP's liblog and libcutils headers
#              and linked with AOSP's liblog, as Debian packages them, twice
#              as in arm64;
#   fuzz       each fuzz target for TAMBEX_FUZZ_SECONDS seconds (default 60;
#              0 skips fuzzing);
#   format     every C++ file as clang-format 14 lays it out
#              (scripts/format.sh --check); run first, it takes seconds.
#
# A stage is a function stage_<name> (dashes and dots as underscores) that builds and
# runs it, printing to its log; lines it prints as "summary: ..." become its
# summary line, else CTest's count does. Adding a stage is one function and
# one entry in default_stages (or optional_stages).
#
# The arm64, libcxx and aosp stages install the packages of the group
# `device` first (scripts/ensure-deps.sh), and the stages that run the nginx
# tests (tests, nginx-1.26, nginx-asan) those of the group `caches`; a stage
# that cannot have them says so and fails.
#
# TAMBEX_JOBS sets the parallel jobs (default: every core). The stages' full
# output is kept in build-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

# The default run, in this order.
default_stages=(format tests apache docs journey sanitized nginx-1.26 nginx-asan arm64 libcxx aosp fuzz)
# Run only when named.
optional_stages=()

jobs=${TAMBEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
fuzz_seconds=${TAMBEX_FUZZ_SECONDS:-60}
logs=build-logs
passed_total=0
failed_total=0

# Configures, builds and tests one preset; extra arguments go to ctest.
preset() {  # preset name, ctest arguments...
  local name=$1
  shift
  cmake --preset "$name"
  cmake --build --preset "$name" -j "$jobs"
  ctest --preset "$name" -j "$jobs" "$@"
}

# The suite, then the plug-in as it ships (the device preset: optimised,
# stripped), checked by scripts/check-plugin.sh.
stage_tests() {
  cache_packages tests
  preset tests
  shipped_plugin device
}

# Builds the plug-in of a device preset and checks it as it ships.
shipped_plugin() {  # preset, check-plugin.sh options...
  local name=$1
  shift
  cmake --preset "$name"
  cmake --build --preset "$name" -j "$jobs"
  scripts/check-plugin.sh "$@" "build-$name/libtambex.so"
}

stage_docs() {
  scripts/check-docs.py
  echo "summary: $(grep -c '^docs: .*: `' "$logs/docs.log") examples as written"
}

# Walks docs/nginx.md with the packages of build/, which the tests stage
# leaves; its last line is the summary.
stage_apache() {
  cmake --build --preset tests -j "$jobs"
  ctest --test-dir build -L "^apache$" -j "$jobs" --output-on-failure
  apache_valgrind_must_report
}

# Runs one test under valgrind with the module whose answer's Cache-Control
# buffer is one byte short (apache/tests/CMakeLists.txt builds it): the test
# must fail with valgrind's invalid write in that buffer, which shows that
# apache.under_valgrind sees what it looks for.
apache_valgrind_must_report() {
  local short=build/apache/tests/short/mod_tambex.so
  local report=build/apache/tests/short/report.txt
  if ! command -v valgrind >/dev/null || [ ! -f "$short" ]; then
    echo "apache: no valgrind, or no module with a short buffer in build/" >&2
    return 1
  fi
  if TAMBEX_APACHE_MODULE=$PWD/$short \
      TAMBEX_APACHE_WRAPPER="valgrind --error-exitcode=97 --trace-children=no" \
      build/apache/tests/tambex_apache_test \
      --gtest_filter=ModuleTest.CompressedRequestsReachTheApplicationInFull \
      >"$report" 2>&1; then
    echo "apache: the module with a short buffer passed under valgrind" >&2
    return 1
  fi
  if ! grep -A1 'Invalid write of size 1' "$report" |
      grep -q 'tambex_make_private'; then
    cat "$report"
    echo "apache: valgrind did not report the short buffer" >&2
    return 1
  fi
  echo "apache: the module with a short buffer was reported by valgrind, as it must be"
}

stage_journey() {
  scripts/journey.sh
  scripts/journey-apache.sh
  echo "summary: $(grep '^journey: ' "$logs/journey.log" | tail -n 1 | sed "s/^journey: //"); $(tail -n 1 "$logs/journey.log" | sed "s/^journey-apache: //")"
}

stage_sanitized() {
  preset sanitized
}

# The server library, the module and the nginx tests (with the tools they
# drive) against Debian 13's nginx, built from its source package.
stage_nginx_1_26() {
  if ! TAMBEX_JOBS=$jobs nginx/build_debian_nginx.sh \
      build-nginx-1.26/debian-nginx trixie >/dev/null; then
    echo "nginx-1.26: the nginx source package could not be built (above)"
    return 1
  fi
  cache_packages nginx-1.26
  preset nginx-1.26
}

# The nginx tests (label nginx, but the package check and the valgrind run)
# inside Debian 13's nginx built with the sanitizers, and the module and the
# server library built with them too. Any report fails the stage:
# AddressSanitizer's go to files in one folder the workers (an unprivileged
# user) can write, UndefinedBehaviorSanitizer's to nginx's error log, so the
# tests keep every nginx prefix and the stage reads them all. Then a module
# with one byte taken from the buffer an expanded header line is parsed in
# must make a test report a heap-buffer-overflow, which shows that the
# stage sees what it looks for (NGX_DEBUG_PALLOC gives each pool allocation
# a block of its own, so the overrun is past a block's end).
stage_nginx_asan() {
  local nginx=build-nginx-1.26/debian-nginx/trixie-sanitize
  if ! TAMBEX_JOBS=$jobs nginx/build_debian_nginx.sh --sanitize \
      build-nginx-1.26/debian-nginx trixie >/dev/null; then
    echo "nginx-asan: the sanitized nginx could not be built (above)"
    return 1
  fi
  cache_packages nginx-asan
  cmake --preset nginx-asan
  cmake --build --preset nginx-asan -j "$jobs"
  # The reports and nginx prefixes go where the workers' unprivileged user
  # can reach them, whatever the modes of the folders above this tree.
  local runs
  runs=$(mktemp -d /tmp/tambex-nginx-asan.XXXXXX)
  nginx_asan_env "$runs" ctest --preset nginx-asan -j "$jobs"
  if nginx_asan_reported "$runs" .; then
    echo "nginx-asan: sanitizer reports, above, in $runs" >&2
    return 1
  fi
  nginx_asan_must_report "$nginx" "$PWD/build-nginx-asan/broken" "$runs/broken"
  rm -rf "$runs"
}

# Runs a command with the sanitizers' settings, in a fresh `runs` folder
# that holds the reports and the nginx prefixes the tests make. nginx loads
# dynamic modules only without the check of one definition per symbol
# (each module defines its own ngx_module_names); leaks are the valgrind
# run's to find (nginx.under_valgrind), since nginx does not free all it
# holds at exit.
nginx_asan_env() {  # runs folder, command...
  local runs=$1
  shift
  rm -rf "$runs"
  mkdir -p "$runs/reports" "$runs/prefixes"
  chmod 1777 "$runs/reports"
  ASAN_OPTIONS=detect_odr_violation=0:detect_leaks=0:log_path=$runs/reports/asan \
  UBSAN_OPTIONS=print_stacktrace=1 \
  TMPDIR=$runs/prefixes TAMBEX_NGINX_KEEP=1 \
    "$@"
}

# Prints the files under `runs` that hold a sanitizer report matching
# `pattern`; false when there is none.
nginx_asan_reported() {  # runs folder, pattern
  local files
  files=$(grep -rlE 'ERROR: AddressSanitizer|runtime error:' "$1" |
          xargs -r grep -lE "$2") || true
  [ -n "$files" ] || return 1
  echo "$files" | while read -r file; do echo "== $file"; cat "$file"; done
}

# Builds the module with one byte taken from a buffer and runs one test with
# it: the test must fail with a heap-buffer-overflow in that buffer.
nginx_asan_must_report() {  # sanitized nginx folder, work folder, runs folder
  local broken=$2 broken_runs=$3
  local source=$broken/nginx/ngx_http_tambex_expand.c
  local line='hdr->name_len + sizeof(":" CRLF) - 1 + hdr->value_len + 1);'
  rm -rf "$broken"
  mkdir -p "$broken"
  cp -a nginx "$broken/nginx"
  ln -s "$PWD/server" "$broken/server"
  if ! grep -qF "$line" "$source"; then
    echo "nginx-asan: the buffer to shorten is no longer in $source" >&2
    return 1
  fi
  sed -i 's/hdr->value_len + 1);/hdr->value_len);/' "$source"
  nginx/build_module.sh "$PWD/$1/dev" "$broken/nginx" "$broken/build" \
    "$PWD/build-nginx-asan/server/libtambex_server.a" "$broken/module.so" \
    sanitize
  if TAMBEX_NGINX_MODULE=$broken/module.so nginx_asan_env "$broken_runs" \
      build-nginx-asan/nginx/tests/tambex_nginx_test \
      --gtest_filter=ModuleTest.CompressedRequestReachesNginxAndUpstreamInFull
  then
    echo "nginx-asan: the module with a short buffer passed" >&2
    return 1
  fi
  if ! nginx_asan_reported "$broken_runs" \
      'heap-buffer-overflow' >"$broken/report.txt"; then
    echo "nginx-asan: no heap-buffer-overflow reported for the short buffer" >&2
    return 1
  fi
  grep -q ngx_http_tambex_parse_expanded "$broken/report.txt" || {
    cat "$broken/report.txt"
    echo "nginx-asan: the overflow reported is not the short buffer's" >&2
    return 1
  }
  echo "nginx-asan: the module with a short buffer was reported, as it must be"
}

# Installs the group `caches` (the caches and pools the nginx tests put in
# front of nginx), or says in one line that it cannot.
cache_packages() {  # stage name
  if ! scripts/ensure-deps.sh caches; then
    echo "$1: the caches cannot be installed (scripts/ensure-deps.sh caches)"
    return 1
  fi
}

# Installs the group `device`, or says in one line that it cannot.
device_packages() {  # stage name
  if ! scripts/ensure-deps.sh device; then
    echo "$1: its packages cannot be installed (scripts/ensure-deps.sh device)"
    return 1
  fi
}

# The suite twice, the switch read through libcutils and through the C
# library, then the ARM64 plug-in as it ships.
stage_arm64() {
  device_packages arm64
  preset arm64
  preset arm64-system-properties
  shipped_plugin device-arm64 --readelf aarch64-linux-gnu-readelf
}

stage_libcxx() {
  device_packages libcxx
  preset libcxx
}

stage_aosp() {
  device_packages aosp
  preset aosp
  preset aosp-system-properties
}

stage_fuzz() {
  scripts/fuzz.sh "$fuzz_seconds" | sed 's/^/summary: /'
}

stage_format() {
  scripts/ensure-deps.sh format
  scripts/format.sh --check
  echo "summary: every file as clang-format 14 lays it out"
}

# Runs a stage with its output in build-logs/<stage>.log and prints
# "<stage>: ..." from its summary lines or from the CTest count in it.
run_stage() {  # stage name
  local name=$1 log=$logs/$1.log status
  # In a subshell of its own, so that the stage stops at its first failing
  # command.
  set +e
  (set -e; "stage_${1//[-.]/_}") >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    cat "$log"
    echo "$name: failed; the output above is in $log" >&2
    exit 1
  fi
  if grep -q '^summary: ' "$log"; then
    sed -n 's/^summary: /'"$name"': /p' "$log"
    return
  fi
  # Every CTest run of the stage, added up.
  local lines total=0 failed=0 line
  lines=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log") || true
  while read -r line; do
    [ -n "$line" ] || continue
    total=$((total + $(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")))
  done <<<"$lines"
  if [ -z "$lines" ] || [ "$total" -eq 0 ]; then
    cat "$log"
    echo "$name: no test ran" >&2
    exit 1
  fi
  echo "$name: $((total - failed)) passed, $failed failed"
  passed_total=$((passed_total + total - failed))
  failed_total=$((failed_total + failed))
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${default_stages[@]}")
for stage in "${stages[@]}"; do
  if ! declare -F "stage_${stage//[-.]/_}" >/dev/null; then
    echo "usage: scripts/test.sh [stage ...]; stages:" \
         "${default_stages[*]} ${optional_stages[*]}" >&2
    exit 2
  fi
done

scripts/ensure-deps.sh build test bench fuzz server nginx-source package study
mkdir -p "$logs"
for stage in "${stages[@]}"; do
  run_stage "$stage"
done
echo "all: $passed_total passed, $failed_total failed"
