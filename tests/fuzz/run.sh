#!/usr/bin/env bash
# Builds the fuzz targets with clang into BUILD/fuzz and runs each for
# SECONDS (default 60) on its seeds in tests/fuzz/corpus/NAME and what
# earlier runs kept in BUILD/fuzz/corpus/NAME. Stops at the first finding
# (a crash, a broken property, a leak, a hang): the input is saved under
# BUILD/fuzz/findings/; once mended, add it to the seeds as a regression case.
#   tests/fuzz/run.sh [BUILD] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-build}")/fuzz
seconds=${2:-60}

cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DSUNDRIX_FUZZ=ON -DSUNDRIX_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)" >/dev/null

for seeds in "$here"/corpus/*/; do
  name=$(basename "$seeds")
  mkdir -p "$build/corpus/$name" "$build/findings"
  log="$build/findings/$name.log"
  if ! "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$build/findings/$name-" \
       "$build/corpus/$name" "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$name: finding saved in $build/findings/ (full log: $log)"
    exit 1
  fi
  echo "fuzz_$name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log"), no finding"
done
