#!/usr/bin/env bash
# Installs, through apt-get, the Debian packages (Debian 12 and 13) that the
# build and the tests need when any of them is missing; does nothing when
# everything is there.
#
# Usage: scripts/ensure-deps.sh [group ...]   (default: every group)
#
# As root it installs at once; otherwise through sudo when sudo is there.
# When it cannot install, it names the missing packages and fails.
set -euo pipefail

# Package names that exist on both releases, by what needs them.
declare -A groups=(
  [build]="cmake ninja-build g++ binutils zlib1g-dev"
  [test]="libgtest-dev libgmock-dev python3"
  [bench]="libbenchmark-dev libnghttp2-dev nlohmann-json3-dev valgrind python3"
  [fuzz]="clang libclang-rt-dev"
  [server]="pkg-config libcpp-httplib-dev nlohmann-json3-dev nginx nginx-dev libssl-dev openssl apache2 apache2-dev curl"
  # Building another release's nginx from its Debian source package.
  [nginx-source]="dpkg-dev libpcre2-dev zlib1g-dev libssl-dev"
  [device]="g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user clang libc++-dev libc++abi-dev googletest android-liblog-dev android-libcutils-dev"
  # The replay's study on Dask's distributed scheduler (docs/replay.md),
  # for Debian's own python3.
  [study]="python3-distributed"
  # The caches and pooling proxies the nginx tests start in front of nginx
  # (nginx/tests/front_server.h).
  [caches]="varnish squid trafficserver haproxy apache2"
  # Building the Debian packages with cpack and checking them.
  [package]="dpkg-dev file lintian"
  # The formatter the format stage is pinned to: Debian 12's, so not in the
  # default list.
  [format]="clang-format-14"
)
all_groups=(build test bench fuzz server nginx-source package study device caches)
known_groups=("${all_groups[@]}" format)

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all_groups[@]}")
packages=()
for group in "${wanted[@]}"; do
  if [ -z "${groups[$group]+set}" ]; then
    echo "ensure-deps: unknown group '$group' (groups: ${known_groups[*]})" >&2
    exit 2
  fi
  read -r -a names <<<"${groups[$group]}"
  packages+=("${names[@]}")
done

if ! command -v dpkg-query >/dev/null; then
  echo "ensure-deps: not a Debian system; make sure the equivalents of" \
       "these are installed: ${packages[*]}" >&2
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

give_up() {
  echo "ensure-deps: missing Debian packages: ${missing[*]}" >&2
  echo "ensure-deps: $1; as root, run:" >&2
  echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || give_up "not root and no sudo"
  # Without a terminal sudo cannot ask for a password: fail instead of waiting.
  if [ -t 0 ]; then sudo=(sudo); else sudo=(sudo -n); fi
fi

echo "ensure-deps: installing ${missing[*]}" >&2
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q)
"${apt_get[@]}" update >&2 || give_up "apt-get update failed"
"${apt_get[@]}" install -y --no-install-recommends "${missing[@]}" >&2 ||
  give_up "apt-get install failed"
