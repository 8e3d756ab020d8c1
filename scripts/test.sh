#!/usr/bin/env bash
# Builds Korvane and runs every test: the plain build, then the sanitizer
# builds (ASan+UBSan, TSan) on the same tests. Needs root (raw sockets,
# network and mount namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_ASAN=ON -DKORVANE_BENCH=OFF
run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_TSAN=ON -DKORVANE_BENCH=OFF

# The Windows cross builds and their tests under Wine.
bash scripts/test-windows.sh
