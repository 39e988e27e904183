#!/usr/bin/env bash
# Runs every test of every build under BUILD (default "build"): the native
# build, the native build under AddressSanitizer/UBSan and ThreadSanitizer,
# the fuzz targets for a few seconds each (FUZZ_TEST_SECONDS, built here with
# clang into BUILD/fuzz), the Windows build under Wine (one persistent
# wineserver, a private prefix, and an Xvfb display for the dialog program),
# and the release packages packed from the native and the Windows build.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)

section() { printf '\n=== %s ===\n' "$*"; }

section "native tests"
ctest --test-dir "$build/native" --output-on-failure -j 2

# The sanitizer builds leave out what tests only processes or sizes: the
# tests labelled slow and the cases with inputs of 4 GiB (native and Wine
# runs have them).
section "native tests under AddressSanitizer and UndefinedBehaviorSanitizer (without the slow ones)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 SUNDRIX_SKIP_LARGE_FILES=1 \
  ctest --test-dir "$build/asan" --output-on-failure -j 2 -LE slow

section "native tests under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$build/tsan" --output-on-failure -j 2 -L tsan

fuzz_seconds=${FUZZ_TEST_SECONDS:-5}
section "fuzz targets, $fuzz_seconds s each (make fuzz runs them longer)"
bash "$here/fuzz/run.sh" "$build" "$fuzz_seconds"

section "Windows tests under Wine"
source "$here/wine-env.sh" "$build"
ctest --test-dir "$build/windows" --output-on-failure

section "release packages"
bash "$here/release/check-release.sh" "$build"
