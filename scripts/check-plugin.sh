#!/usr/bin/env bash
# Checks a plug-in as it ships and prints its size:
#
#   scripts/check-plugin.sh [--no-libcutils] [--readelf READELF] FILE
#
# - it needs the libraries docs/host-contract.md names and no other: the
#   host's network library libchromium_net.so, liblog.so, libcutils.so
#   (and, with --no-libcutils, not that one), the C++ runtime and the C
#   library;
# - it has no search path of its own (RUNPATH, RPATH) and its file name as
#   its SONAME;
# - it is stripped: no symbol table beyond the dynamic one, no debug
#   information.
# READELF defaults to readelf (aarch64-linux-gnu-readelf for an ARM64 file).
# Exit status 0 when all hold, 1 otherwise, with one line per fault.
set -euo pipefail

no_libcutils=false
readelf=readelf
while [ $# -gt 1 ]; do
  case $1 in
    --no-libcutils) no_libcutils=true; shift ;;
    --readelf) readelf=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: scripts/check-plugin.sh [--no-libcutils] [--readelf READELF] FILE" >&2
  exit 2
fi
file=$1
faults=0
fault() { echo "check-plugin: $file: $*"; faults=$((faults + 1)); }

dynamic=$("$readelf" -d "$file")
names() { sed -n "s/.*($1).*\[\(.*\)\]/\1/p" <<<"$dynamic"; }

runtime='^lib(stdc\+\+\.so\.[0-9]+|c\+\+(_shared)?\.so(\.[0-9]+)?|c\+\+abi\.so\.[0-9]+|unwind\.so\.[0-9]+|m\.so(\.[0-9]+)?|c\.so(\.[0-9]+)?)$'
device='^lib(chromium_net|log|cutils)\.so$'
$no_libcutils && device='^lib(chromium_net|log)\.so$'
for library in $(names NEEDED); do
  [[ $library =~ $device || $library =~ $runtime ]] ||
    fault "needs $library, which docs/host-contract.md does not name"
done
for library in libchromium_net.so liblog.so; do
  names NEEDED | grep -qx "$library" || fault "does not need $library"
done
[ -z "$(names RUNPATH)$(names RPATH)" ] ||
  fault "has a search path: $(names RUNPATH)$(names RPATH)"
[ "$(names SONAME)" = "$(basename "$file")" ] ||
  fault "SONAME is '$(names SONAME)', not $(basename "$file")"
sections=$("$readelf" -S -W "$file")
grep -qE '\] \.(symtab|debug_[a-z]+) ' <<<"$sections" &&
  fault "is not stripped: $(grep -oE '\.(symtab|debug_[a-z]+)' <<<"$sections" | sort -u | tr '\n' ' ')"
[ "$faults" -eq 0 ] || exit 1
echo "check-plugin: $file: $(stat -c %s "$file") bytes, needs $(names NEEDED | tr '\n' ' ')"
