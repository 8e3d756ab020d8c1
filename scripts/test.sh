#!/usr/bin/env bash
# Builds Korvane and runs every test: the plain build, the Release build a
# user makes, then the sanitizer builds (ASan+UBSan, TSan) on the same tests.
# Warnings are errors in every build made here. Needs root (raw sockets,
# network and mount namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DKORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-release -DCMAKE_BUILD_TYPE=Release
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_ASAN=ON -DKORVANE_BENCH=OFF
run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_TSAN=ON -DKORVANE_BENCH=OFF

# A short libFuzzer run of each fuzz target, where clang is at hand.
if command -v clang++ >/dev/null 2>&1; then
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKORVANE_FUZZ=ON -DKORVANE_ASAN=ON -DKORVANE_WERROR=ON \
    -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs"
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    corpus=$(mktemp -d)
    "$target" -max_total_time=25 "$corpus"
    rm -rf "$corpus"
  done
fi

# The Windows cross builds and their tests under Wine.
bash scripts/test-windows.sh
