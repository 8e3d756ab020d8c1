#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Korvane and runs it in the foreground on the bundled example
# settings (examples/Korvane.ini). Ctrl-C stops it, Ctrl-Z pauses it.
#
# Only what building and running the program need is installed (the run
# group of scripts/setup.sh: no test tools, no second compiler), and only
# the program is built: no tests, no
# benchmarks, in a build directory of its own (build-example), so that the
# test command's builds are not changed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A unity build: each batch of files reads the common headers once.
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-example -j"$(nproc)" --target korvane
cd examples
exec ../build-example/korvane -console
