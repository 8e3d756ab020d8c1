#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing Korvane needs on Debian, as root.
# Only missing packages are installed, so a prepared machine costs nothing.
#
#   bash scripts/setup.sh [GROUP...]
#
# GROUP is one of
#   run       a compiler and the program's libraries: enough to build and
#             run the program alone (scripts/run-example.sh)
#   builds    compilers and libraries: enough to build every native target
#   tests     what the tests and benchmarks run (a browser, Prometheus, the
#             packaging tools, a container's tools, ...)
#   windows   MinGW-w64, Wine (64- and 32-bit) and qemu's user mode
# Without one: builds and tests, and windows too with KORVANE_WINDOWS=1.
# scripts/test.sh installs the builds' group first and the others beside
# the first build; scripts/run-example.sh installs the run group only.
#
# dpkg and apt run in a session of their own (Ctrl-C in the terminal does
# not reach them), marked KORVANE_INSTALLING=1 (scripts/test.sh, ending its
# parts, leaves them to finish), and keep this script's lock until they end. One that was cut off all the same
# (dpkg "was interrupted") is brought back before anything is installed.
set -euo pipefail

run=(build-essential cmake g++ pkgconf
     libsqlite3-dev libmicrohttpd-dev zlib1g-dev)
builds=(build-essential cmake g++ clang pkgconf python3
        libgtest-dev libgmock-dev libbenchmark-dev
        libsqlite3-dev libmicrohttpd-dev  # the history and the status pages
        zlib1g-dev)  # compressed answers of the status pages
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
installing() { KORVANE_INSTALLING=1 setsid --wait "$@"; }

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    run) packages+=("${run[@]}") ;;
    builds) packages+=("${builds[@]}") ;;
    tests) packages+=("${tests[@]}") ;;
    windows)
      packages+=("${windows[@]}")
      # 32-bit Wine comes from the i386 architecture of the archive.
      dpkg --print-foreign-architectures | grep -qx i386 || installing dpkg --add-architecture i386
      ;;
    *) echo "usage: bash scripts/setup.sh [run|builds|tests|windows]..." >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Another installer may hold the package lock: wait for it.
  apt=(installing apt-get -o DPkg::Lock::Timeout=600)
  # An installation cut off before (packages unpacked but not configured,
  # half installed): apt refuses to install anything until it is mended.
  if [ -n "$(dpkg --audit 2>/dev/null)" ] || [ -n "$(ls -A /var/lib/dpkg/updates 2>/dev/null)" ]; then
    echo "setup: an earlier installation was interrupted; finishing it first"
    # What dpkg cannot configure alone (a half-installed package), apt's
    # fix mends: its own failure is the one that ends the script.
    installing dpkg --configure -a || echo "setup: dpkg --configure -a left work for apt-get -f install"
    "${apt[@]}" -f install -y -qq
  fi
  echo "setup: installing ${missing[*]}"
  "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
