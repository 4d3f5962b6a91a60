#!/usr/bin/env bash
# Builds another Debian release's nginx from its source package, so that the
# module can be built and tested against an nginx this machine's apt does not
# offer (Debian 13's 1.26 on Debian 12).
#
# Usage: build_debian_nginx.sh [--sanitize] <build dir> [suite]  (suite: trixie)
#
# The source package comes from the Debian archive this machine's own apt
# sources name (/etc/apt/sources.list.d/*.sources: their URIs and keyring),
# through a private sources file and private apt state in <build dir>/apt:
# the machine's apt state is left alone. apt checks what it downloads against
# the suite's signed index.
#
# Leaves, under <build dir>/<suite> (a link to nginx-<Debian version>, so a
# second run of the same version only checks the archive):
#   dev/         the patched source, with conf_flags (Debian's configure flags
#                for modules, as nginx-dev has them) and debian/
#   sbin/nginx   nginx configured with those flags and Debian's compiler flags
#   nginx-abi    the nginx-abi-<version> name this nginx stands for
# and prints the version. Fails with one line on stderr when the source
# package cannot be had.
#
# With --sanitize, the same under <build dir>/<suite>-sanitize (a link to
# nginx-<Debian version>-sanitize): nginx built with AddressSanitizer and
# UndefinedBehaviorSanitizer, --with-debug, and NGX_DEBUG_PALLOC, so that
# every pool allocation is a block of its own and an overrun past any one
# is seen; its conf_flags carry --with-debug too, so that a module
# configured from them matches it.
#
# TAMBEX_JOBS sets make's parallel jobs (default: every core).
set -euo pipefail
sanitize=0
if [ "${1:-}" = --sanitize ]; then
  sanitize=1
  shift
fi
build=$(mkdir -p "$1" && cd "$1" && pwd)
suite=${2:-trixie}
jobs=${TAMBEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
apt_dir=$build/apt
log=$build/$suite$([ "$sanitize" = 0 ] || echo -sanitize).log

fail() { echo "build_debian_nginx: $*" >&2; exit 1; }
# A failed build shows the end of its log first.
build_failed() { tail -n 40 "$log" >&2; fail "$@"; }

# The stanza of the machine's deb822 sources that carries its own release
# (the main archive, not -security or -updates): its URIs and Signed-By.
machine_archive() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  awk -v codename="$codename" '
    function flush() {
      if (has_suite && uris != "") { print uris "\t" signed; found = 1; exit }
      uris = ""; signed = ""; has_suite = 0
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    tolower($1) == "uris:" { uris = $2 }
    tolower($1) == "signed-by:" { signed = $2 }
    tolower($1) == "suites:" {
      for (i = 2; i <= NF; i++) if ($i == codename) has_suite = 1
    }
    END { if (!found) flush() }
  ' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1
}

# Downloads the source package into $apt_dir/source; prints its version.
fetch_source() {
  local archive uris signed
  archive=$(machine_archive) ||
    fail "no Debian archive in /etc/apt/sources.list.d/*.sources"
  [ -n "$archive" ] ||
    fail "no Debian archive in /etc/apt/sources.list.d/*.sources"
  uris=${archive%%$'\t'*}
  signed=${archive#*$'\t'}
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
           "$apt_dir/source"
  {
    echo "Types: deb-src"
    echo "URIs: $uris"
    echo "Suites: $suite"
    echo "Components: main"
    [ -z "$signed" ] || echo "Signed-By: $signed"
  } >"$apt_dir/$suite.sources"
  local options=(-o "Dir::Etc::SourceList=$apt_dir/$suite.sources"
                 -o Dir::Etc::SourceParts=/dev/null
                 -o "Dir::State::Lists=$apt_dir/lists"
                 -o "Dir::Cache=$apt_dir/cache")
  local apt=(apt-get -q "${options[@]}")
  "${apt[@]}" update >>"$log" 2>&1 ||
    fail "cannot read the $suite sources from $uris (see $log)"
  (cd "$apt_dir/source" &&
    "${apt[@]}" source --download-only nginx >>"$log" 2>&1) ||
    fail "cannot download $suite's nginx source package (see $log)"
  apt-cache "${options[@]}" showsrc --only-source nginx 2>>"$log" |
    awk '/^Version:/ && !version { version = $2 } END { print version }'
}

# Unpacks the source package with Debian's patches applied, and writes
# conf_flags from debian/rules' module flags, as Debian's nginx-dev does.
unpack() {  # version, target dir
  local dsc=$apt_dir/source/nginx_${1#*:}.dsc
  [ -f "$dsc" ] || fail "no $dsc after the download"
  rm -rf "$2"
  dpkg-source --no-copy -x "$dsc" "$2" >>"$log" 2>&1 ||
    fail "dpkg-source cannot unpack $dsc (see $log)"
  [ -x "$2/configure" ] && [ -f "$2/src/core/nginx.h" ] &&
    [ -f "$2/debian/rules" ] || fail "$dsc holds no nginx source tree"
  # debian/rules lists them as "basic_configure_flags := \" then one
  # flag per continued line.
  local flags
  flags=$(sed -n '/^basic_configure_flags[ \t]*:=/,/^[ \t]*$/p' \
            "$2/debian/rules" | sed '1d; s/\\$//' | tr -s ' \t\n' ' ')
  case "$flags" in
    *--with-compat*) ;;
    *) fail "no --with-compat in $2/debian/rules' basic_configure_flags" ;;
  esac
  if [ "$sanitize" = 1 ]; then
    case " $flags " in *" --with-debug "*) ;; *) flags+=" --with-debug" ;; esac
  fi
  echo "NGX_CONF_FLAGS=( $flags)" >"$2/conf_flags"
}

# The ABI name the package's nginx provides, from the file Debian's own
# module packages read it from.
read_abi() {  # dev dir
  sed -n 's/^nginx:abi=//p' "$1/debian/libnginx-mod.abisubstvars"
}

# Configures and builds nginx in a copy of the source, as debian/rules does.
build_binary() {  # dev dir, target dir
  local work=$2/work cflags ldflags
  rm -rf "$work"
  cp -a "$1/." "$work/"
  cflags="-g -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
  ldflags="-Wl,-z,relro -Wl,-z,now"
  if command -v dpkg-buildflags >/dev/null; then
    cflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)"
    cflags+=" -fPIC $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
    ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS) -fPIC"
  fi
  if [ "$sanitize" = 1 ]; then
    # Fortified string functions would check what the sanitizers check,
    # and hide some of it. nginx copies empty strings with memcpy() from a
    # null pointer all over (a copy of 0 bytes), which the nonnull check
    # would report from nginx's own code; modules built for it keep it.
    # nginx also reads and writes unaligned words on purpose where the CPU
    # allows it (the request line's method, HTTP/2 frames), which the
    # alignment check would report from nginx's own code as well.
    cflags="${cflags//-D_FORTIFY_SOURCE=[0-9]/} -fsanitize=address,undefined"
    cflags+=" -fno-sanitize=nonnull-attribute -fno-sanitize=alignment"
    cflags+=" -fno-omit-frame-pointer -DNGX_DEBUG_PALLOC=1"
    ldflags+=" -fsanitize=address,undefined"
  fi
  # shellcheck disable=SC1091
  . "$1/conf_flags"
  (cd "$work" &&
    ./configure --with-cc-opt="$cflags" --with-ld-opt="$ldflags" \
      "${NGX_CONF_FLAGS[@]}" >>"$log" 2>&1) ||
    build_failed "nginx's configure failed (see $log)"
  make -C "$work" -j "$jobs" >>"$log" 2>&1 ||
    build_failed "nginx's build failed (see $log)"
  mkdir -p "$2/sbin"
  cp "$work/objs/nginx" "$2/sbin/nginx"
  rm -rf "$work"
}

: >"$log"
version=$(fetch_source)
[ -n "$version" ] || fail "no nginx in $suite's sources (see $log)"
target=$build/nginx-$version
link=$suite
if [ "$sanitize" = 1 ]; then
  target+=-sanitize
  link+=-sanitize
fi
if [ ! -f "$target/.built" ]; then
  rm -rf "$target"
  mkdir -p "$target"
  unpack "$version" "$target/dev"
  build_binary "$target/dev" "$target"
  abi=$(read_abi "$target/dev")
  [ -n "$abi" ] || fail "no nginx:abi in $target/dev/debian"
  echo "$abi" >"$target/nginx-abi"
  "$target/sbin/nginx" -V >>"$log" 2>&1 || fail "the built nginx does not run"
  touch "$target/.built"
fi
ln -sfn "$(basename "$target")" "$build/$link"
echo "$version"
