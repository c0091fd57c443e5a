#!/usr/bin/env bash
# tools/setup.sh [--demo]: installs everything the build and the tests need on a Debian 12
# machine, and makes the Debian 13 root in which the tests run under Wine 10 as well
# (tools/wine10-root.sh). With --demo, only what the demo needs (tools/demo.sh): no root, and
# none of the packages that only the tests, the benchmark and the release command use.
# Safe to run again: packages already present are left as they are, and so is the root.
set -euo pipefail

# Inside that root the host has set up and built everything already.
if [ -n "${KIV_BUILT_ON_HOST:-}" ]; then exit 0; fi

demo=""
case "${1:-}" in
  --demo) demo=1 ;;
  "") ;;
  *) echo "usage: tools/setup.sh [--demo]" >&2; exit 2 ;;
esac

# What the demo needs: the cross compiler, the build of the patch encoder (the host's g++), of the
# delta tool (dpkg-source unpacks its Debian source package) and the configure step (it reads
# GoogleTest's source); Wine 8 and a headless X server to run the updater in.
packages=(
  cmake ninja-build python3
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  g++ dpkg-dev googletest clang-format
  wine wine32:i386 fonts-wine
  xvfb x11-xserver-utils
)
# What the tests, the benchmark and the release command need besides, among them the signing
# tools, the root's debootstrap and the benchmark's NSIS, OpenSSL headers and GNU time. npm fetches the real release files
# that the release command's tests use; a machine whose Node.js carries its own npm keeps it.
if [ -z "$demo" ]; then
  packages+=(make xauth debootstrap openssl osslsigncode libssl-dev nsis time)
  if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi

todo=$(missing)
if [ -n "$todo" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $todo
fi
echo "setup: all packages present"
if [ -z "$demo" ]; then $sudo "$(dirname "$0")/wine10-root.sh" make; fi
