#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them.
#
#   scripts/bench.sh                 times, medians of 5 runs, side by side
#   scripts/bench.sh --instructions  instructions per call under callgrind,
#                                    which do not depend on the machine's load
#                                    (needs valgrind and python3)
# Further arguments go to the benchmark binary (for example
# --benchmark_filter=Hostile).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAMBEX_BUILD_TESTS=OFF >/dev/null
cmake --build build-release --target tambex_bench tambex_server_bench
bench=build-release/bench/tambex_bench
server_bench=build-release/bench/tambex_server_bench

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
