#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them.
#
#   scripts/bench.sh                 times, medians of 5 runs, side by side
#   scripts/bench.sh --instructions  instructions per call under callgrind,
#                                    which do not depend on the machine's load
#                                    (needs valgrind and python3)
#   scripts/bench.sh --corpus [DIR]  the client against nghttp2 per call on
#                                    the hpack-test-case request stories in
#                                    DIR (else TAMBEX_CORPUS): instructions
#                                    under callgrind and median times of 21
#                                    rounds, under both server policies
#   scripts/bench.sh --fingerprint [DIR]
#                                    the digest of every request, response
#                                    and host call of the plug-in on that
#                                    corpus, the page load and a fixed
#                                    script; equal digests, equal bytes
# Further arguments go to the benchmark binary (for example
# --benchmark_filter=Hostile).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
corpus=
if [ "$mode" = "--corpus" ] || [ "$mode" = "--fingerprint" ]; then
  corpus=${2:-${TAMBEX_CORPUS:-}}
  if [ -z "$corpus" ] || [ ! -f "$corpus/story_00.json" ]; then
    echo "bench: no corpus${corpus:+ in $corpus}: pass the folder of the" \
         "hpack-test-case request stories (story_00.json to story_20.json)" \
         "or set TAMBEX_CORPUS" >&2
    [ "$mode" = "--corpus" ] && exit 2
    corpus=
  fi
fi

scripts/ensure-deps.sh build bench
cmake --preset release >/dev/null
bench=build-release/bench/tambex_bench
server_bench=build-release/bench/tambex_server_bench

if [ "$mode" = "--corpus" ] || [ "$mode" = "--fingerprint" ]; then
  target=tambex_corpus_bench
  [ "$mode" = "--fingerprint" ] && target=tambex_fingerprint
  if ! cmake --build --preset release --target "$target"; then
    echo "bench: $target not built (it needs the replay tool's packages:" \
         "nlohmann-json3-dev)" >&2
    exit 1
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if [ "$mode" = "--fingerprint" ]; then
    build-release/bench/tambex_fingerprint ${corpus:+--corpus "$corpus"} \
      >"$work/record"
    echo "$(sha256sum <"$work/record" | cut -d' ' -f1)  all ($(wc -l <"$work/record") lines)"
    # One digest per section, so that a difference can be placed.
    awk -v dir="$work" '/^# / { n++; print > (dir "/title" n) } { print > (dir "/part" n) }' \
      "$work/record"
    for part in "$work"/part*; do
      n=${part##*/part}
      echo "$(sha256sum <"$part" | cut -d' ' -f1)  $(cut -c3- "$work/title$n")"
    done
    exit 0
  fi
  corpus_bench=build-release/bench/tambex_corpus_bench
  for policy in all default; do
    "$corpus_bench" --corpus "$corpus" --policy "$policy" --rounds 21 \
      >"$work/figures"
    valgrind --tool=callgrind --compress-strings=no --compress-pos=no \
      --callgrind-out-file="$work/profile" "$corpus_bench" --corpus "$corpus" \
      --policy "$policy" >/dev/null 2>&1
    python3 bench/corpus_table.py "$work/profile" "$work/figures"
    echo
  done
  exit 0
fi

cmake --build --preset release

if [ "${1:-}" != "--instructions" ]; then
  for b in "$bench" "$server_bench"; do
    "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_min_time=0.3 "$@"
  done
  exit 0
fi
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
measure() {  # filter, then the functions whose calls to count
  local filter=$1
  shift
  local binary=$bench
  case $filter in Server*|*_Conversation*|*_Steady*) binary=$server_bench ;; esac
  valgrind --tool=callgrind --compress-strings=no --compress-pos=no \
    --callgrind-out-file="$out" "$binary" --benchmark_filter="$filter" \
    --benchmark_min_time=0.3 >/dev/null 2>&1
  echo "== $filter"
  python3 bench/ir_per_call.py "$out" "$@"
}
measure 'Hpack_Deflate$' nghttp2_hd_deflate_hd
measure 'Hpack_Inflate$' nghttp2_hd_inflate_hd2 nghttp2_hd_inflate_end_headers
for filter in 'Compress_Init$' 'Compress_Initialized/0$' 'Compress_Initialized/1$' \
              'Compress_Initialized/2$'; do
  measure "$filter" KTamBexManager::CompressRequestHeaders \
    RemoveHttpRequestHeader SetHttpRequestHeader
done
measure 'Decompress_Dictionary$' KTamBexManager::DecompressResponseHeaders \
  GetHttpResponseHeaderValue RemoveHttpResponseHeader
measure 'CopyRequest$' 'HttpRequestHeaders::HttpRequestHeaders(net::HttpRequestHeaders const&)'
# The server library against HPACK on the same page load, as the real
# client sends it: a whole conversation from a fresh connection, and warm.
for filter in 'Server_Conversation/0$' 'Server_Conversation/1$' 'Server_Steady/0$'; do
  measure "$filter" ServerConnection::DecodeRequest ServerConnection::EncodeResponse
done
for filter in 'ServerC_Conversation$' 'ServerC_Steady$'; do
  measure "$filter" DecodeWithC tambex_server_encode
done
for filter in 'Hpack_Conversation$' 'Hpack_Steady$'; do
  measure "$filter" DeflateBlock InflateBlock
done
