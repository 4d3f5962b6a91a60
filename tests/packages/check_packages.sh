#!/usr/bin/env bash
# Builds Debian packages of a build folder with cpack and inspects them
# without installing anything into the machine: their files, their control
# fields, lintian's verdict, and, unpacked into a temporary root, that they
# work there (nginx -t loads the module; the replay runs on the plug-in and
# the sample beside it).
#
# Usage: check_packages.sh <cpack> <build dir> <work dir> <version> <libdir>
#                          <build type> <nginx-abi> <nginx> <component>...
# components: server_runtime server_dev tools nginx_module. Exits 77 (skip)
# when dpkg-deb or lintian is missing.
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4 libdir=$5 build_type=$6 abi=$7 nginx=$8
shift 8
components=("$@")

for tool in dpkg-deb lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (Debian: scripts/ensure-deps.sh package)"
    exit 77
  fi
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
components_list=$(IFS=';'; echo "${components[*]}")
make_packages() {  # output folder
  if ! (cd "$work" && "$cpack" -G DEB -B "$1" \
          --config "$build/CPackConfig.cmake" \
          -D "CPACK_COMPONENTS_ALL=$components_list") >"$1.log" 2>&1; then
    cat "$1.log"
    echo "FAIL: cpack"
    exit 1
  fi
}
make_packages "$work/out"
# Made again a second later from the same commit: the same bytes (file
# times and the changelog's date come from the commit, not the clock).
sleep 1
make_packages "$work/again"
for deb in "$work"/out/*.deb; do
  cmp -s "$deb" "$work/again/${deb##*/}" ||
    fail "${deb##*/} differs when made again from the same commit"
done

arch=$(dpkg --print-architecture)
doc_files() {  # package: the copyright and changelog every package carries
  echo "usr/share/doc/$1/changelog.gz"
  echo "usr/share/doc/$1/copyright"
}

# The files each package must hold, exactly (directories aside), and what
# its Depends must name.
expect_files() {
  case $1 in
    libtambex-server0)
      echo "usr/$libdir/libtambex_server.so.0"
      echo "usr/$libdir/libtambex_server.so.$version"
      echo "usr/share/lintian/overrides/libtambex-server0" ;;
    libtambex-server-dev)
      for header in header policy server_connection tambex_server; do
        echo "usr/include/tambex_server/$header.h"
      done
      # The targets of the build type the build folder has (noconfig: none).
      for file in tambexConfig tambexConfigVersion tambexServerTargets \
                  "tambexServerTargets-${build_type:-noconfig}"; do
        echo "usr/$libdir/cmake/tambex/$file.cmake"
      done
      echo "usr/$libdir/libtambex_server.a"
      echo "usr/$libdir/libtambex_server.so"
      echo "usr/$libdir/pkgconfig/tambex_server.pc" ;;
    libnginx-mod-http-tambex)
      echo "usr/lib/nginx/modules/ngx_http_tambex_module.so"
      echo "usr/share/doc/libnginx-mod-http-tambex/directives.md.gz"
      echo "usr/share/lintian/overrides/libnginx-mod-http-tambex"
      echo "usr/share/nginx/modules-available/mod-http-tambex.conf" ;;
    tambex-tools)
      for tool in check client replay server; do
        echo "usr/bin/tambex-$tool"
        echo "usr/share/man/man1/tambex-$tool.1.gz"
      done
      echo "usr/lib/tambex/libchromium_net.so"
      echo "usr/lib/tambex/libcutils.so"
      echo "usr/lib/tambex/liblog.so"
      echo "usr/lib/tambex/libtambex.so"
      echo "usr/share/lintian/overrides/tambex-tools"
      echo "usr/share/tambex/mobile_page_load.har" ;;
  esac
  doc_files "$1"
}
expect_depends() {  # one extended regular expression per line
  case $1 in
    libtambex-server0) echo 'libc6 \(>= '; echo 'libstdc\+\+6 \(>= ' ;;
    libtambex-server-dev) echo "^libtambex-server0 \\(= ${version//./\\.}\\)\$" ;;
    libnginx-mod-http-tambex)
      echo "^${abi//./\\.}, "; echo 'libc6 \(>= '; echo 'libstdc\+\+6 \(>= ' ;;
    tambex-tools)
      echo 'libc6 \(>= '; echo 'libstdc\+\+6 \(>= '
      echo 'libnghttp2-[0-9]+ \(>= '; echo 'libcpp-httplib[0-9.]+ \(>= ' ;;
  esac
}

# Multi-Arch as Debian's packages of each kind have it, and what each
# recommends.
declare -A multi_arch_of=(
  [libtambex-server0]=same [libtambex-server-dev]=same
  [libnginx-mod-http-tambex]=foreign [tambex-tools]=foreign)
declare -A recommends_of=([libnginx-mod-http-tambex]=nginx)

declare -A package_of=(
  [server_runtime]=libtambex-server0 [server_dev]=libtambex-server-dev
  [nginx_module]=libnginx-mod-http-tambex [tools]=tambex-tools)
debs=()
for component in "${components[@]}"; do
  package=${package_of[$component]}
  deb=$work/out/${package}_${version}_$arch.deb
  if [ ! -f "$deb" ]; then
    fail "$package: no $deb"
    continue
  fi
  debs+=("$deb")
  for field in Package Version Multi-Arch Recommends; do
    case $field in
      Package) want=$package ;;
      Version) want=$version ;;
      Multi-Arch) want=${multi_arch_of[$package]} ;;
      Recommends) want=${recommends_of[$package]:-} ;;
    esac
    got=$(dpkg-deb -f "$deb" $field)
    [ "$got" = "$want" ] || fail "$package: $field is '$got', not '$want'"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$package $version: Depends: $depends"
  while read -r pattern; do
    grep -Eq -- "$pattern" <<<"$depends" ||
      fail "$package: Depends '$depends' does not match /$pattern/"
  done < <(expect_depends "$package")
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' |
          sed 's|^\./||' | sort)
  expected=$(expect_files "$package" | sort)
  if [ "$files" != "$expected" ]; then
    fail "$package: its files differ from the expected ones (< has, > expected):"
    diff <(echo "$files") <(echo "$expected") || true
  fi
done

# The server library's package names itself for the soname and has the
# loader's cache refreshed; the module's links its load_module line.
control=$work/control
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  mkdir -p "$control/$package"
  dpkg-deb -e "$deb" "$control/$package"
done
if [ -d "$control/libtambex-server0" ]; then
  grep -qx "libtambex_server 0 libtambex-server0 (>= $version)" \
      "$control/libtambex-server0/shlibs" ||
    fail "libtambex-server0: shlibs is '$(cat "$control/libtambex-server0/shlibs" 2>&1)'"
  grep -qx 'activate-noawait ldconfig' "$control/libtambex-server0/triggers" ||
    fail "libtambex-server0: no ldconfig trigger"
  # The symbols file lists every symbol the library exports, no more.
  gensymbols=$work/gensymbols
  mkdir -p "$gensymbols/debian" "$gensymbols/root"
  printf 'Source: tambex\n\nPackage: libtambex-server0\nArchitecture: any\n' \
    >"$gensymbols/debian/control"
  dpkg-deb -x "$work/out/libtambex-server0_${version}_$arch.deb" "$gensymbols/root"
  if ! (cd "$gensymbols" &&
        dpkg-gensymbols -c4 -v"$version" -plibtambex-server0 -Proot \
          -I"$control/libtambex-server0/symbols" -O"$gensymbols/symbols" \
          -e"root/usr/$libdir/libtambex_server.so.$version") \
        >"$gensymbols.log" 2>&1; then
    cat "$gensymbols.log"
    fail "libtambex-server0: its symbols file does not match the library"
  fi
fi
if [ -d "$control/libnginx-mod-http-tambex" ]; then
  for script in postinst prerm postrm; do
    [ -x "$control/libnginx-mod-http-tambex/$script" ] ||
      fail "libnginx-mod-http-tambex: no $script"
  done
  grep -q 'modules-enabled/50-$conf' "$control/libnginx-mod-http-tambex/postinst" &&
    grep -q 'conf=mod-http-tambex.conf' "$control/libnginx-mod-http-tambex/postinst" ||
    fail "libnginx-mod-http-tambex: postinst links no 50-mod-http-tambex.conf"
fi

# The development package alone (no plug-in beside it) is a CMake package a
# server's build finds: both server libraries link and answer an offer.
if [ -d "$control/libtambex-server0" ] && [ -d "$control/libtambex-server-dev" ]; then
  dev_root=$work/dev-root consumer=$work/consumer
  for package in libtambex-server0 libtambex-server-dev; do
    dpkg-deb -x "$work/out/${package}_${version}_$arch.deb" "$dev_root"
  done
  mkdir -p "$consumer/source"
  cp "$(dirname "$0")/../install/consumer/server_offer.cc" "$consumer/source/"
  cat >"$consumer/source/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(package_consumer LANGUAGES CXX)
find_package(tambex 0.4 REQUIRED)
foreach(library server server_shared)
  add_executable(${library}_offer server_offer.cc)
  set_target_properties(${library}_offer PROPERTIES CXX_STANDARD 17)
  target_link_libraries(${library}_offer PRIVATE tambex::${library})
endforeach()
EOF
  cmake=$(dirname "$cpack")/cmake
  if ! { "$cmake" -S "$consumer/source" -B "$consumer/build" \
           -DCMAKE_PREFIX_PATH="$dev_root/usr" &&
         "$cmake" --build "$consumer/build" &&
         "$consumer/build/server_offer" &&
         "$consumer/build/server_shared_offer"; } >"$consumer.log" 2>&1; then
    cat "$consumer.log"
    fail "a build against libtambex-server-dev does not work"
  fi

  # A C project: CMake's tambex::server (static) links with the C compiler,
  # and pkg-config gives the C compiler what the shared library needs (and
  # with --static the C++ runtime).
  c_consumer=$work/c-consumer
  mkdir -p "$c_consumer/source"
  cp "$(dirname "$0")/../install/consumer/server_offer.c" "$c_consumer/source/"
  cat >"$c_consumer/source/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(package_c_consumer LANGUAGES C)
find_package(tambex 0.4 REQUIRED)
add_executable(server_offer server_offer.c)
target_link_libraries(server_offer PRIVATE tambex::server)
EOF
  pkg_config() {
    PKG_CONFIG_SYSROOT_DIR=$dev_root \
      PKG_CONFIG_LIBDIR=$dev_root/usr/$libdir/pkgconfig pkg-config "$@"
  }
  # shellcheck disable=SC2046
  if ! { "$cmake" -S "$c_consumer/source" -B "$c_consumer/build" \
           -DCMAKE_PREFIX_PATH="$dev_root/usr" &&
         "$cmake" --build "$c_consumer/build" &&
         "$c_consumer/build/server_offer" &&
         cc -o "$c_consumer/shared_offer" "$c_consumer/source/server_offer.c" \
           $(pkg_config --cflags --libs tambex_server) &&
         LD_LIBRARY_PATH=$dev_root/usr/$libdir "$c_consumer/shared_offer" &&
         pkg_config --static --libs tambex_server | grep -q -- '-lstdc++'
       } >"$c_consumer.log" 2>&1; then
    cat "$c_consumer.log"
    fail "a C build against libtambex-server-dev does not work"
  fi
fi

# lintian, with its informational tags: no error, and nothing of the ways a
# package is built (hardening flags, stripping, the symbols file). Other
# tags are shown.
if ! lintian -I --fail-on error --tag-display-limit 0 "${debs[@]}" \
    >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors:"
fi
grep -v 'running with root privileges' "$work/lintian.log" || true
if grep -E ': (hardening-|unstripped-|binary-has-unneeded-section|symbols-|no-symbols-control-file|shared-library-lacks)' \
    "$work/lintian.log"; then
  fail "lintian: the packages are not built as Debian builds them (above)"
fi

# Unpacked into a temporary root: nginx loads the module through the
# packaged load_module line, its path moved into that root.
root=$work/root
if [ -d "$control/libnginx-mod-http-tambex" ]; then
  dpkg-deb -x "$work/out/libnginx-mod-http-tambex_${version}_$arch.deb" "$root"
  conf=$root/usr/share/nginx/modules-available/mod-http-tambex.conf
  grep -qx 'load_module modules/ngx_http_tambex_module.so;' "$conf" ||
    fail "mod-http-tambex.conf is '$(cat "$conf")'"
  sed -i "s|modules/|$root/usr/lib/nginx/modules/|" "$conf"
  prefix=$work/nginx
  mkdir -p "$prefix"
  cat >"$prefix/nginx.conf" <<EOF
include $conf;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { }
http {
    access_log off;
    client_body_temp_path $prefix/body;
    proxy_temp_path $prefix/proxy;
    fastcgi_temp_path $prefix/fastcgi;
    uwsgi_temp_path $prefix/uwsgi;
    scgi_temp_path $prefix/scgi;
    server {
        listen 127.0.0.1:8;
        tambex on;
    }
}
EOF
  if ! "$nginx" -t -p "$prefix" -c "$prefix/nginx.conf" >"$work/nginx-t.log" 2>&1 ||
      ! grep -q 'test is successful' "$work/nginx-t.log"; then
    cat "$work/nginx-t.log"
    fail "nginx -t does not accept the packaged module"
  fi
fi

# The installed tools find the plug-in and the stand-in host beside them
# (the loader's log names every object it starts), not those of the build.
if [ -d "$control/tambex-tools" ]; then
  dpkg-deb -x "$work/out/tambex-tools_${version}_$arch.deb" "$root"
  if ! LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/loader \
      "$root/usr/bin/tambex-replay" >"$work/replay.log" 2>&1; then
    cat "$work/replay.log"
    fail "the packaged tambex-replay does not replay its sample"
  fi
  loaded=$(sed -n 's/.*calling init: //p' "$work"/loader.* |
           grep -E '/lib(tambex|chromium_net|cutils|log)\.so$' | sort -u)
  for library in libtambex.so libchromium_net.so libcutils.so liblog.so; do
    grep -qx "$root/usr/bin/../lib/tambex/$library" <<<"$loaded" ||
      grep -qx "$root/usr/lib/tambex/$library" <<<"$loaded" ||
      fail "the packaged tambex-replay did not load its own $library:" \
           "$loaded"
  done
  "$root/usr/bin/tambex-check" --list >"$work/check.log" 2>&1 ||
    fail "the packaged tambex-check does not list its cases: $(cat "$work/check.log")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "packages: ${components[*]}: all checks passed"
