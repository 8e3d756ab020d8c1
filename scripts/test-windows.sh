#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds Korvane for Windows with MinGW-w64 (i686, the target, and
# x86_64) and runs their tests under Wine, in a 64-bit Wine prefix of its own
# (made here, or beforehand by scripts/test.sh and handed over in
# $KORVANE_WINE_PREFIX) that is removed at the end: the x86_64 build's unit
# tests and Wine service tests (beside the i686 build), then the i686 build's
# under 32-bit Wine, which
# this kernel runs only through qemu's user mode (about a minute per 32-bit
# process start): all its unit tests in one program run once as a whole, and
# a service's way from install to uninstall. SQLite and libmicrohttpd are
# cross-built once from Debian's source packages (scripts/windows-libs.sh,
# cached in /var/cache/korvane-windows-libs). Fails loudly when Wine cannot
# start here. Prints each part's time at its end (or adds them to the table
# of the scripts/test.sh that started it).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/parts.sh
trap 'parts_report $? || exit $?' EXIT
part "Windows: packages, binfmt" eval 'KORVANE_WINDOWS=1 bash scripts/setup.sh && bash scripts/binfmt-i386.sh'
jobs=$(nproc)

wine64=$(command -v wine64 || true)
[ -n "$wine64" ] || wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
if ! "$wine32" --version >/dev/null 2>&1; then
  echo "test-windows: FAILED: 32-bit Wine ($wine32) does not run here: is qemu-i386 registered with binfmt_misc?" >&2
  exit 1
fi

build() {
  local arch=$1; shift
  cmake -S . -B "build-win-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=OFF -DKORVANE_WERROR=ON "$@" >/dev/null \
    && cmake --build "build-win-$arch" -j"$jobs"
}

# SQLite, libmicrohttpd and zlib from Debian's source packages, for both targets:
# built on the first run only, then taken from their cache (the configure
# steps below would make them too; here their minutes show apart).
part "Windows libraries: SQLite, libmicrohttpd, zlib (first run only)" \
  eval 'bash scripts/windows-libs.sh i686 >/dev/null && bash scripts/windows-libs.sh x86_64 >/dev/null'

# The x86_64 build first: its Wine tests then run beside the i686 build.
# It is a unity build, as the native builds but Release are
# (scripts/test.sh). The i686 one compiles file by file: built in unity
# batches, its one program of all unit tests hung twice under 32-bit Wine
# through qemu, idle, after Wine had started its desktop; the cause is not
# found yet.
part "build: Windows x86_64" build x86_64 -DCMAKE_CROSSCOMPILING_EMULATOR="$wine64" -DCMAKE_UNITY_BUILD=ON

echo "== Wine"
# A prefix made beforehand (scripts/test.sh makes it beside the native
# builds) is used as it is; otherwise one is made here. Either way it is
# removed at the end.
if [ -n "${KORVANE_WINE_PREFIX:-}" ]; then
  prefix=$KORVANE_WINE_PREFIX
else
  prefix=$(mktemp -d /tmp/korvane-wine.XXXXXX)
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  local pid
  # The x86_64 tests, when the i686 build failed before they were waited for.
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap 'status=$?; cleanup; parts_report $status || exit $?' EXIT
[ -n "${KORVANE_WINE_PREFIX:-}" ] || part "Wine prefix" bash scripts/wine-prefix.sh
# One server for the whole run: each test then starts in a fraction of a second.
"$wineserver" -p
# The first program starts Wine's own processes (services.exe among them),
# which keep its standard error and debug channels: the services' event-log
# entries land in this file, where the Wine tests read them.
export KORVANE_WINE_SYSTEM_LOG=$prefix/system-debug.log
WINEDEBUG=err+eventlog,fixme+advapi "$wine64" cmd /c exit >/dev/null 2>"$KORVANE_WINE_SYSTEM_LOG"

# scripts/test.sh runs this beside its own suites at the lowest priority and
# gives the Wine tests, which wait on timers as its own tests do, the usual
# priority back (KORVANE_WINE_TESTS_NICENESS); the builds keep the lowest.
wine_tests() {
  [ -z "${KORVANE_WINE_TESTS_NICENESS:-}" ] || renice -n "$KORVANE_WINE_TESTS_NICENESS" -p "$BASHPID" >/dev/null
  ctest --test-dir "$1" --output-on-failure -j"$jobs"
}
background "tests: Windows x86_64 under Wine" wine_tests build-win-x86_64

# The 64-bit loader hands 32-bit programs to 32-bit Wine; the i686 Wine
# tests control the service with the x86_64 svcctl.exe, which starts natively.
part "build: Windows i686" build i686 -DCMAKE_CROSSCOMPILING_EMULATOR="$wine64" -DKORVANE_SLOW_STARTS=ON \
  -DKORVANE_WINE_SVCCTL="$PWD/build-win-x86_64/tests/svcctl.exe"

# Its whole log on a failure: the failing test's output is in it. Its tests
# install the service under the same name as the i686 ones do, in the same
# prefix: they end before those begin.
collect "tests: Windows x86_64 under Wine" all || parts_failed=1

echo "== version resource of the i686 program file"
exe=build-win-i686/korvane.exe
i686-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-i386' \
  || { echo "test-windows: $exe is not an i686 program file" >&2; exit 1; }
resources=$(i686-w64-mingw32-windres -i "$exe" -J coff -O rc)
for expect in 'LANGUAGE 17, 1' 'BLOCK "041103A4"' 'FILEVERSION 1, 0, 1, 0' 'PRODUCTVERSION 1, 0, 0, 0' \
              'VALUE "FileDescription", "Auto Pinging NT Service"' \
              'VALUE "LegalCopyright", "Copyright (c) 2026 The Korvane authors"' \
              'VALUE "Translation", 0x411, 932'; do
  grep -qF "$expect" <<<"$resources" \
    || { echo "test-windows: version resource lacks: $expect" >&2; echo "$resources" >&2; exit 1; }
done
echo "version resource ok"

part "tests: Windows i686 under 32-bit Wine (qemu)" wine_tests build-win-i686
