#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite three times: the normal
# build (with the desktop-window tests under a virtual display), AddressSanitizer +
# UndefinedBehaviorSanitizer, and ThreadSanitizer. The virtual-machine test of the real
# Linux HID stack runs in the normal build (label "vm"); MPTOOL_SKIP_VM=1 leaves it out. The
# production record's PostgreSQL tests (label "postgres", normal build) each start a throw-away
# server through tests/record/with-postgres.sh.
# Then the Debian package: built, checked by lintian, installed on a clean system
# (tests/packaging/install-test.sh); MPTOOL_SKIP_PACKAGE=1 leaves it out.
# Last, each libFuzzer target runs for a bounded time (MPTOOL_FUZZ_SECONDS, default 30);
# scripts/fuzz.sh SECONDS runs them longer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

exclude=()
if [ "${MPTOOL_SKIP_VM:-0}" = 1 ]; then exclude=(-LE vm); fi

for preset in default asan tsan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  if [ "$preset" = default ]; then
    ctest --preset "$preset" -j "$jobs" "${exclude[@]}"
  else
    # The sanitizer builds carry no desktop window and no virtual machine.
    ctest --preset "$preset" -j "$jobs" -L engine
  fi
done
if [ "${MPTOOL_SKIP_PACKAGE:-0}" != 1 ]; then
  echo "=== package: build, lintian, install on a clean system"
  bash scripts/package.sh
  bash tests/packaging/install-test.sh build/package/mptool_*_amd64.deb
fi
fuzz_seconds=${MPTOOL_FUZZ_SECONDS:-30}
echo "=== fuzz: each target for ${fuzz_seconds}s"
# One fixed seed: the suite's verdict does not depend on the draw; longer runs of
# scripts/fuzz.sh, with a new seed each time, are where new findings come from.
MPTOOL_FUZZ_SEED=${MPTOOL_FUZZ_SEED:-1} bash scripts/fuzz.sh "$fuzz_seconds"
echo "=== all suites passed"
