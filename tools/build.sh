#!/usr/bin/env bash
# Configures and builds one tree: tools/build.sh [--sanitize] [build-folder [target...]]
# Without targets everything is built (the test suites only in a tree with the test seams, and
# where GoogleTest is installed); with them only those and what they need. --sanitize builds with clang under ASan and UBSan, the fuzz targets
# included (build-asan). The product (build, by default) is built without test seams; tools/test.sh
# sets QV_TEST_SEAMS=ON for its own tree (build-tests), and the sanitizer tree, which only tests use,
# has them unless told otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0
if [[ "${1:-}" == "--sanitize" ]]; then sanitize=1; shift; fi
dir=${1:-$( ((sanitize)) && echo build-asan || echo build)}
shift $(($# > 0 ? 1 : 0))
targets=()
for target in "$@"; do targets+=(--target "$target"); done
options=(-DQV_WERROR=ON)
if ((sanitize)); then
  export CC=clang CXX=clang++
  options+=(-DQV_SANITIZE=ON -DQV_FUZZ=ON -DQV_TEST_SEAMS=${QV_TEST_SEAMS:-ON})
else
  seams=${QV_TEST_SEAMS:-OFF}
  # The product's tree holds what is installed and the programs the demo runs; the suites build in
  # the trees of the test command.
  tests=OFF
  [[ $seams == ON ]] && tests=ON
  options+=(-DQV_TEST_SEAMS=$seams -DQV_TESTS=${QV_TESTS:-$tests})
fi
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "${QV_JOBS:-$(nproc)}" "${targets[@]}"
