#!/usr/bin/env bash
# The C++ files as the project's .clang-format lays them out, by one pinned
# clang-format (14, Debian 12's), since each release lays some code out
# differently.
#
#   scripts/format.sh --check   lists every file that differs and fails
#                               when any does
#   scripts/format.sh --fix     rewrites those files in place
#
# It covers the C++ sources and headers git tracks (*.cc, *.h); the nginx
# module's C sources and its shared header (nginx/ngx_http_tambex*) keep
# nginx's own style, the Apache module's (apache/mod_tambex.h and its .c
# files) Apache's; both are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

version=14
mode=${1:-}
if [ "$mode" != "--check" ] && [ "$mode" != "--fix" ]; then
  echo "usage: scripts/format.sh --check|--fix" >&2
  exit 2
fi
formatter=$(command -v "clang-format-$version" || true)
if [ -z "$formatter" ]; then
  echo "format: clang-format-$version not found (Debian 12: clang-format-$version," \
       "scripts/ensure-deps.sh format)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cc' '*.h' ':(exclude)nginx/ngx_http_tambex*.h' \
  ':(exclude)apache/mod_tambex.h')
if [ "$mode" = "--fix" ]; then
  "$formatter" -i "${files[@]}"
  echo "format: ${#files[@]} files laid out by clang-format $version"
  exit 0
fi
drifting=()
for file in "${files[@]}"; do
  if ! "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1; then
    drifting+=("$file")
  fi
done
if [ ${#drifting[@]} -gt 0 ]; then
  printf '%s\n' "${drifting[@]}"
  echo "format: ${#drifting[@]} of ${#files[@]} files differ from clang-format" \
       "$version's layout (scripts/format.sh --fix rewrites them)" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format $version lays them out"
