#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Korvane and runs it in the foreground on the bundled example
# settings (examples/Korvane.ini). Ctrl-C stops it, Ctrl-Z pauses it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target korvane
cd examples
exec ../build/korvane -console
