#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing Korvane needs on Debian, as root.
# Only missing packages are installed, so a prepared machine costs nothing.
#
#   bash scripts/setup.sh [GROUP...]
#
# GROUP is one of
#   builds    compilers and libraries: enough to build every native target
#   tests     what the tests and benchmarks run (a browser, Prometheus, the
#             packaging tools, a container's tools, ...)
#   windows   MinGW-w64, Wine (64- and 32-bit) and qemu's user mode
# Without one: builds and tests, and windows too with KORVANE_WINDOWS=1.
# scripts/test.sh installs the builds' group first and the others beside
# the first build.
set -euo pipefail

builds=(build-essential cmake g++ clang pkgconf python3
        libgtest-dev libgmock-dev libbenchmark-dev
        libsqlite3-dev libmicrohttpd-dev)  # the history and the status pages
tests=(python3-pytest iproute2 util-linux procps fping locales
       prometheus prometheus-node-exporter  # the metrics file's end-to-end test
       prometheus-alertmanager python3-yaml  # amtool checks the examples; the fleet's end-to-end test
       systemd  # systemd-analyze: the written unit is verified and rated
       dpkg-dev debhelper file mandoc groff-base man-db  # the package (debian/) and the manual page
       lintian  # the package checked by Debian's own checker
       mmdebstrap systemd-container  # a booted Debian with systemd for the package's tests
       chromium  # the status pages loaded by a real browser
       nginx-light wrk)  # the status pages' benchmark against a static file
windows=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine64
         qemu-user-static wine32:i386
         dpkg-dev make tcl xz-utils)  # SQLite and libmicrohttpd from their source packages (scripts/windows-libs.sh)

groups=("$@")
if [ "${#groups[@]}" = 0 ]; then
  groups=(builds tests)
  [ "${KORVANE_WINDOWS:-0}" != 1 ] || groups+=(windows)
fi
# One installer at a time: scripts/test.sh runs some in the background, and
# apt's own locks do not cover one run's update against another's install.
mkdir -p /run/lock
exec 9>/run/lock/korvane-setup.lock
flock 9

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    builds) packages+=("${builds[@]}") ;;
    tests) packages+=("${tests[@]}") ;;
    windows)
      packages+=("${windows[@]}")
      # 32-bit Wine comes from the i386 architecture of the archive.
      dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
      ;;
    *) echo "usage: bash scripts/setup.sh [builds|tests|windows]..." >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another installer may hold the package lock: wait for it.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
