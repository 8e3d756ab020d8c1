#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Korvane and runs every test: the plain build, the sanitizer builds
# (ASan+UBSan, TSan) on the tests a sanitizer can see into, the Release build
# a user makes with the heavy black-box tests (a booted systemd, ...), a short
# libFuzzer run of each target, and the Windows cross builds under Wine
# (beside the native suites).
# Warnings are errors in every build made here. Needs root (raw sockets,
# network and mount namespaces).
#
# What only waits (the Windows packages, Wine's prefix, the systemd root
# tree) starts early in the background, beside the builds. Which tests run
# in which build is said by their labels (tests/CMakeLists.txt).
#
#   bash scripts/test.sh           everything (about half an hour on two cores)
#   bash scripts/test.sh --quick   one build: the unit tests and the quick
#                                  black-box tests (a few minutes)
#
# Every part runs, also after one has failed; at its end it prints how long
# each part took and how it ended, and it exits non-zero when any failed.
# Ending it (a failure, Ctrl-C) never cuts off a package installation: it
# waits for a running one (scripts/setup.sh) to finish.
# KORVANE_TEST_JOBS sets how many tests run at once (default: twice the
# cores).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
jobs=$(nproc)
# The black-box tests mostly wait on the service's timers (a suite's CPU time
# is a small part of its wall time), so twice as many run as there are cores.
test_jobs=${KORVANE_TEST_JOBS:-$((2 * jobs))}
. scripts/parts.sh
wine_prefix=
# Ends a process and everything it started, children first. A package
# installation (scripts/setup.sh marks the dpkg and apt it runs with
# KORVANE_INSTALLING=1 in their environment) is left to finish: dpkg cut off
# halfway leaves the machine's packages broken.
end_tree() {
  local child
  ! { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | grep -qx KORVANE_INSTALLING=1 || return 0
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# Waits until no package installation runs: scripts/setup.sh holds its lock
# while it installs, and so does an installation it left running.
wait_for_installations() {
  local lock
  mkdir -p /run/lock
  exec {lock}>/run/lock/korvane-setup.lock
  if ! flock -n "$lock"; then
    echo "== a package installation is running: waiting for it to finish" >&2
    flock "$lock"
  fi
  exec {lock}>&-
}
# Set where the run ends of itself: a shell ended by a signal runs its EXIT
# trap with a status of 0.
reached_end=0
finish() {
  local status=$? overall=0
  # A second Ctrl-C must not cut the wait for an installation short.
  trap '' INT TERM HUP
  # What still runs is of no use any more: the background parts, and a
  # part in the foreground when a signal ended this shell.
  local pid
  for pid in $(ps -o pid= --ppid $$); do end_tree "$pid"; done
  wait_for_installations
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$wine_prefix"
  fi
  rm -f "$tests_packages" "$windows_ready"
  if [ "$status" = 0 ] && [ "$reached_end" != 1 ]; then
    echo "== the run was ended by a signal" >&2
    status=1
  fi
  parts_report "$status" || overall=$?
  [ "$overall" = 0 ] || exit "$overall"
}
trap finish EXIT

common=(-DKORVANE_WERROR=ON)
# Every build but Release (and Windows i686, scripts/test-windows.sh)
# compiles its files in batches of eight (a unity build): each batch reads the common headers once instead of eight times,
# which takes more than half off a build. The Release build, the one a user
# makes, compiles file by file, so that a file which only compiles beside
# another in its batch (a header it lacks) still fails here.
unity=(-DCMAKE_UNITY_BUILD=ON)

configure_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" "${common[@]}" "$@" >/dev/null && cmake --build "$dir" -j"$jobs"
}
run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" "$@"
}

# What the builds need first; what the tests need comes beside the first
# build and is waited for before its tests. The Windows packages and the
# systemd root tree (made with mmdebstrap, one of the tests' packages) follow
# the tests' packages in the background: one installer at a time, and the
# tests' first.
part "packages: the builds'" bash scripts/setup.sh builds
tests_packages=$(mktemp -u /tmp/korvane-packages.XXXXXX)
background "packages: the tests'" eval 'bash scripts/setup.sh tests && touch "$tests_packages"'
tests_packages_pid=${parts_pids["packages: the tests'"]}
# after_marker FILE PID WHAT: waits, in a background part, until the part
# PID has made FILE (a sibling part cannot be waited for).
after_marker() {
  until [ -e "$1" ]; do
    if ! kill -0 "$2" 2>/dev/null; then
      [ -e "$1" ] && break
      echo "$3 failed" >&2
      return 1
    fi
    sleep 1
  done
}
after_tests_packages() { after_marker "$tests_packages" "$tests_packages_pid" "the tests' packages"; }

if [ "$quick" = 1 ]; then
  part "build: RelWithDebInfo" configure_build build "${unity[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=OFF
  collect "packages: the tests'" || parts_failed=1
  part "tests: RelWithDebInfo, unit and quick" run_tests build -L '^(unit|quick)$'
  reached_end=1
  exit 0
fi

# These two are needed later (the prefix after the first build, the root
# tree by the Release suite): they run at the lowest priority, on what the
# first build leaves of the cores.
lowest_priority() { renice -n 19 -p "$BASHPID" >/dev/null; }
wine_prefix=$(mktemp -d /tmp/korvane-wine.XXXXXX)
# The Windows builds' SQLite and libmicrohttpd are made here too, the first
# time only (scripts/windows-libs.sh keeps them), so that the Windows builds
# find them ready.
windows_ready=$(mktemp -u /tmp/korvane-windows-ready.XXXXXX)
background "Windows packages, Wine prefix" eval 'lowest_priority && after_tests_packages \
  && bash scripts/setup.sh windows && bash scripts/binfmt-i386.sh && WINEPREFIX="$wine_prefix" bash scripts/wine-prefix.sh \
  && bash scripts/windows-libs.sh i686 >/dev/null && bash scripts/windows-libs.sh x86_64 >/dev/null \
  && touch "$windows_ready"'
windows_ready_pid=${parts_pids["Windows packages, Wine prefix"]}
background "systemd root tree" eval 'lowest_priority && after_tests_packages && bash tests/systemd/make-rootfs.sh'

# The benchmarks are compiled (never run) in the first build only.
part "build: RelWithDebInfo" configure_build build "${unity[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=ON
collect "packages: the tests'" || parts_failed=1

# The Windows cross builds and their tests under Wine run beside the native
# suites from here on, in the prefix made above: the native tests mostly
# wait on the service's timers, and the builds take what they leave of the
# cores, at the lowest priority. The Wine tests, which wait on timers too,
# run at the usual priority, as the native tests do. test-windows.sh times
# its parts into this run's table and removes the prefix at its end.
windows() {
  lowest_priority && after_marker "$windows_ready" "$windows_ready_pid" "the Windows packages and Wine's prefix" \
    && KORVANE_WINE_PREFIX=$wine_prefix KORVANE_WINE_TESTS_NICENESS=0 bash scripts/test-windows.sh
}
background "Windows: builds, tests under Wine" windows
part "tests: RelWithDebInfo" run_tests build
part "build: ASan+UBSan" configure_build build-asan "${unity[@]}" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_ASAN=ON -DKORVANE_BENCH=OFF
part "tests: ASan+UBSan" run_tests build-asan
part "build: TSan" configure_build build-tsan "${unity[@]}" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_TSAN=ON -DKORVANE_BENCH=OFF

# A short libFuzzer run of each fuzz target, where clang is at hand: one
# target per core at a time.
fuzz() {
  CXX=clang++ configure_build build-fuzz "${unity[@]}" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_FUZZ=ON -DKORVANE_ASAN=ON \
    -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
}
fuzz_run() {
  local target pids=() failed=0
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    (corpus=$(mktemp -d); trap 'rm -rf "$corpus"' EXIT; "$target" -max_total_time=25 "$corpus" 2>&1 \
       | sed -u "s|^|${target##*/}: |") &
    pids+=($!)
    if [ "${#pids[@]}" -ge "$jobs" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return "$failed"
}
# They run beside the last native suites and the Windows parts, at the
# lowest priority: libFuzzer's time is its own wall clock, so a busy core
# only makes a run try fewer inputs.
# (A background part runs where a failure does not end the shell: each step
# is checked and timed here.)
fuzz_beside() {
  local started=$SECONDS
  lowest_priority && fuzz || return 1
  parts_add "build: fuzz targets (clang; in the background)" $((SECONDS - started)) ok
  started=$SECONDS
  fuzz_run || return 1
  parts_add "fuzz: 25 s per target (in the background)" $((SECONDS - started)) ok
}
fuzzing=0
if command -v clang++ >/dev/null 2>&1; then
  background "fuzz targets: build, 25 s per target" fuzz_beside
  fuzzing=1
fi

part "tests: TSan" run_tests build-tsan

part "build: Release" configure_build build-release -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=OFF
# The booted systemd needs the root tree. Without it (no way to the Debian
# archive, say) the systemd tests themselves say why they skip or fail.
collect "systemd root tree" || echo "== the systemd tests make the root tree themselves, or skip without the archive"
# The Release suite runs what no other suite runs: the heavy tests (a booted
# systemd, a browser, Prometheus, the fleet, and the heavy cases of the
# integration files), with the unit tests and the packaging tests of the
# program a user builds. The other integration cases ran on the
# RelWithDebInfo build of the same code.
release_tests() {
  run_tests build-release -LE '^integration$' \
    && PYTEST_ADDOPTS="-m heavy" run_tests build-release -L '^integration$'
}
part "tests: Release: heavy, packaging, unit" release_tests

# The native suites are done: what still runs in the background (the
# Windows builds and Wine tests, the fuzz targets) is all that is left, and
# goes back to the usual priority so that it never waits behind other work
# on a busy machine. A process is reniced before its children are listed,
# so that a child started meanwhile inherits the usual priority. Only root
# may lower a niceness: another user's run keeps the lowest.
usual_priority() {
  local pid
  renice -n 0 -p "$1" >/dev/null 2>&1 || return 0
  for pid in $(ps -o pid= --ppid "$1" 2>/dev/null); do usual_priority "$pid"; done
}
if [ "$(id -u)" = 0 ]; then
  for name in "${!parts_pids[@]}"; do usual_priority "${parts_pids[$name]}"; done
fi

collect "Windows packages, Wine prefix" || parts_failed=1
# Its whole log on a failure: the failing Wine test's output is in it.
collect "Windows: builds, tests under Wine" all || parts_failed=1
wine_prefix=
[ "$fuzzing" = 0 ] || collect "fuzz targets: build, 25 s per target" || parts_failed=1
reached_end=1
