#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every benchmark (as root: raw sockets). Each prints its
# measurements and a ratio against its peer measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
# A benchmark that misses a goal exits 1; the others still run, and the
# script's status says whether any missed.
missed=()
for bench in build/bench/bench_*; do
  echo "== ${bench##*/}"
  "$bench" || missed+=("${bench##*/}")
done
if [ "${#missed[@]}" -gt 0 ]; then
  echo "goals missed: ${missed[*]}"
  exit 1
fi
