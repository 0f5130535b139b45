#!/usr/bin/env bash
# Installs what the tests need, builds and runs the whole test suite: tools/test.sh [--sanitize]
# The suite has a tree of its own, build-tests (with --sanitize the clang build under ASan and
# UBSan, build-asan, which also holds the fuzz targets); build, the product's tree that the README
# installs, is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=()
dir=build-tests
case "${1:-}" in
  "") ;;
  --sanitize)
    sanitize=(--sanitize)
    dir=build-asan
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  *) echo "test: unknown option $1 (tools/test.sh [--sanitize])" >&2; exit 2 ;;
esac
bash tools/install-deps.sh --tests
# The suite starts programs on a clock it fixes through the environment, which only a build for
# tests reads.
QV_TEST_SEAMS=ON bash tools/build.sh "${sanitize[@]}" "$dir"
ctest --test-dir "$dir" --output-on-failure -j "${QV_JOBS:-$(nproc)}"
