#!/usr/bin/env bash
# Cross-builds Korvane for Windows with MinGW-w64 (i686, the target, and
# x86_64) and runs the x86_64 build's tests under Wine (64-bit; this kernel
# cannot run 32-bit code): the unit tests and the Wine service tests, in a
# Wine prefix of its own that is removed at the end. Fails loudly when Wine
# cannot start here.
set -euo pipefail
cd "$(dirname "$0")/.."
KORVANE_WINDOWS=1 bash scripts/setup.sh
jobs=$(nproc)

wine64=$(command -v wine64 || true)
[ -n "$wine64" ] || wine64=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

build() {
  local arch=$1; shift
  cmake -S . -B "build-win-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=OFF -DKORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "build-win-$arch" -j"$jobs"
}

build i686
build x86_64 -DCMAKE_CROSSCOMPILING_EMULATOR="$wine64"

echo "== version resource of the i686 program file"
exe=build-win-i686/korvane.exe
i686-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-i386' \
  || { echo "test-windows: $exe is not an i686 program file" >&2; exit 1; }
resources=$(i686-w64-mingw32-windres -i "$exe" -J coff -O rc)
for expect in 'LANGUAGE 17, 1' 'BLOCK "041103A4"' 'FILEVERSION 1, 0, 1, 0' 'PRODUCTVERSION 1, 0, 0, 0' \
              'VALUE "FileDescription", "Auto Pinging NT Service"' \
              'VALUE "Translation", 0x411, 932'; do
  grep -qF "$expect" <<<"$resources" \
    || { echo "test-windows: version resource lacks: $expect" >&2; echo "$resources" >&2; exit 1; }
done
echo "version resource ok"

echo "== Wine"
prefix=$(mktemp -d /tmp/korvane-wine.XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
if ! timeout 300 "$wine64" wineboot -i >/dev/null 2>&1; then
  echo "test-windows: FAILED: Wine cannot start here ($wine64 wineboot)" >&2
  exit 1
fi
# No display here: Wine's null graphics driver lets windows exist unseen.
"$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
"$wineserver" -w
# One server for the whole run: each test then starts in a fraction of a second.
"$wineserver" -p
# The first program starts Wine's own processes (services.exe among them),
# which keep its standard error and debug channels: the services' event-log
# entries land in this file, where the Wine tests read them.
export KORVANE_WINE_SYSTEM_LOG=$prefix/system-debug.log
WINEDEBUG=err+eventlog,fixme+advapi "$wine64" cmd /c exit >/dev/null 2>"$KORVANE_WINE_SYSTEM_LOG"
ctest --test-dir build-win-x86_64 --output-on-failure -j"$jobs"
