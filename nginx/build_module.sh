#!/usr/bin/env bash
# Builds ngx_http_tambex_module.so against nginx-dev, as Debian builds its
# own dynamic modules: a copy of nginx's configure scripts and headers,
# configured with Debian's flags (which include --with-compat, so that the
# module loads into Debian's nginx binary) and compiler options like those
# Debian builds nginx with, then `make modules`.
#
# Usage: build_module.sh <nginx-dev dir> <module dir> <build dir>
#                        <libtambex_server.a> <output .so>
#                        [<further C flags> [<another module dir>]]
# The tests' build passes flags of its own and its test-only modules,
# whose .so files land beside the output.
set -euo pipefail
src=$1 module=$2 build=$3 lib=$4 out=$5 cflags=${6:-} extra=${7:-}

# Configure again only when the module's build fragment changed.
stamp=$build/.configured
if [ ! -f "$stamp" ] || [ "$module/config" -nt "$stamp" ] ||
    [ "$0" -nt "$stamp" ] ||
    [ "$(cat "$stamp")" != "$lib $cflags $extra" ] ||
    { [ -n "$extra" ] && [ "$extra/config" -nt "$stamp" ]; }; then
  rm -rf "$build"
  mkdir -p "$build"
  cp -a "$src/." "$build/"
  # shellcheck disable=SC1091
  . "$src/conf_flags"
  (cd "$build" &&
    TAMBEX_SERVER_LIB=$lib ./configure "${NGX_CONF_FLAGS[@]}" \
      --with-cc-opt="-g -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 $cflags" \
      --add-dynamic-module="$module" \
      ${extra:+--add-dynamic-module="$extra"} >configure.log 2>&1) || {
    cat "$build/configure.log" >&2
    exit 1
  }
  echo "$lib $cflags $extra" >"$stamp"
fi

# The link line names the static library but make does not know it as a
# dependency: relink every time.
rm -f "$build/objs/ngx_http_tambex_module.so"
make -C "$build" -f objs/Makefile -j4 modules >"$build/make.log" 2>&1 || {
  cat "$build/make.log" >&2
  exit 1
}
cp "$build/objs/ngx_http_tambex_module.so" "$out"
if [ -n "$extra" ]; then
  for so in "$build"/objs/*.so; do
    [ "$(basename "$so")" = ngx_http_tambex_module.so ] ||
      cp "$so" "$(dirname "$out")/"
  done
fi
