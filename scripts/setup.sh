#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing Korvane needs on Debian, as root.
# Only missing packages are installed, so a prepared machine costs nothing.
set -euo pipefail

packages=(build-essential cmake g++ libgtest-dev libgmock-dev libbenchmark-dev
          python3 python3-pytest iproute2 util-linux procps clang fping locales
          prometheus prometheus-node-exporter  # the metrics file's end-to-end test
          prometheus-alertmanager python3-yaml  # amtool checks the examples; the fleet's end-to-end test
          systemd  # systemd-analyze: the written unit is verified and rated
          dpkg-dev debhelper file mandoc groff-base man-db  # the package (debian/) and the manual page
          lintian  # the package checked by Debian's own checker
          mmdebstrap systemd-container  # a booted Debian with systemd for the package's tests
          libsqlite3-dev libmicrohttpd-dev pkgconf  # the history and the status pages
          chromium  # the status pages loaded by a real browser
          nginx-light wrk)  # the status pages' benchmark against a static file
if [ "${KORVANE_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine64
             qemu-user-static wine32:i386)
  # 32-bit Wine comes from the i386 architecture of the archive.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi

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
