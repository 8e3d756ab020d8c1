#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every benchmark (as root: raw sockets). Each prints its
# measurements and a ratio against its peer measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
for bench in build/bench/bench_*; do
  echo "== ${bench##*/}"
  "$bench"
done
