#!/usr/bin/env bash
# Runs each fuzz target for a short time: tools/fuzz.sh [seconds]. The targets are built in the
# sanitizer tree (build-asan), beside the sanitizer tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
ls fuzz/*.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
bash tools/build.sh --sanitize build-asan fuzz_all
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus=$(mktemp -d)
  [[ -d fuzz/corpus/$name ]] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "fuzzing $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "build-asan/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  status=${PIPESTATUS[0]}
  rm -rf "$corpus"
  [[ $status == 0 ]] || { echo "fuzz target $name failed"; exit 1; }
done
