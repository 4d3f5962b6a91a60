#!/usr/bin/env bash
# Builds ngx_http_tambex_module.so against nginx-dev, as Debian builds its
# own dynamic modules: a copy of nginx's configure scripts and headers,
# configured with Debian's flags (which include --with-compat, so that the
# module loads into Debian's nginx binary) and compiler options like those
# Debian builds nginx with, then `make modules`.
#
# Usage: build_module.sh <nginx-dev dir> <module dir> <build dir>
#                        <libtambex_server.a> <output .so>
#                        [plain|sanitize [<cc opts> <ld opts>
#                        [<further C flags> [<another module dir>]]]]
#
# The compiler and linker options default to Debian's usual hardening for
# C; the project's build passes Debian's build flags (dpkg-buildflags).
# `sanitize` builds it with AddressSanitizer and UndefinedBehaviorSanitizer
# instead, for an nginx built with them (build_debian_nginx.sh --sanitize).
# The tests' build passes flags of its own (always added) and its test-only
# modules, whose .so files land beside the output.
set -euo pipefail
src=$1 module=$2 build=$3 lib=$4 out=$5 flavour=${6:-plain}
cc_opt=${7:-"-fstack-protector-strong -D_FORTIFY_SOURCE=2"}
ld_opt=${8:-}
cflags=${9:-} extra=${10:-}
if [ "$flavour" = sanitize ]; then
  cc_opt="-O1 -fsanitize=address,undefined -fno-omit-frame-pointer"
  ld_opt="-fsanitize=address,undefined"
fi

# Configure again only when the module's build fragment changed.
stamp=$build/.configured
if [ ! -f "$stamp" ] || [ "$module/config" -nt "$stamp" ] ||
    [ "$0" -nt "$stamp" ] ||
    [ "$(cat "$stamp")" != "$lib $flavour $cc_opt $ld_opt $cflags $extra" ] ||
    { [ -n "$extra" ] && [ "$extra/config" -nt "$stamp" ]; }; then
  rm -rf "$build"
  mkdir -p "$build"
  cp -a "$src/." "$build/"
  # shellcheck disable=SC1091
  . "$src/conf_flags"
  (cd "$build" &&
    TAMBEX_SERVER_LIB=$lib ./configure "${NGX_CONF_FLAGS[@]}" \
      --with-cc-opt="-g -O2 $cc_opt $cflags" --with-ld-opt="$ld_opt" \
      --add-dynamic-module="$module" \
      ${extra:+--add-dynamic-module="$extra"} >configure.log 2>&1) || {
    cat "$build/configure.log" >&2
    exit 1
  }
  echo "$lib $flavour $cc_opt $ld_opt $cflags $extra" >"$stamp"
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
