#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Wine prefix the Windows tests run in: a 64-bit prefix in the
# (empty) directory $WINEPREFIX, without display, whose service manager
# waits as long as an emulated 32-bit service takes to start. Several
# minutes on two cores (its 32-bit half runs through qemu), so
# scripts/test.sh starts it early, beside the native builds. Fails loudly
# when Wine cannot start here.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX: the directory of the prefix to make}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

wine64=$(command -v wine64 || true)
[ -n "$wine64" ] || wine64=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

if ! timeout 900 "$wine64" wineboot -i >/dev/null 2>&1; then
  echo "wine-prefix: FAILED: Wine cannot start here ($wine64 wineboot)" >&2
  exit 1
fi
# No display here: Wine's null graphics driver lets windows exist unseen.
"$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
# The manager waits for an emulated 32-bit service as long as it takes to start.
"$wine64" reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_DWORD /d 900000 /f \
  >/dev/null
"$wineserver" -w
