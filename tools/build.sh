#!/usr/bin/env bash
# Configures and builds one tree: tools/build.sh [--sanitize] [build-folder [target...]]
# Without targets everything is built; with them only those and what they need. The product is
# built without test seams; tools/test.sh sets QV_TEST_SEAMS=ON for its build.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
if [[ "${1:-}" == "--sanitize" ]]; then sanitize=ON; shift; fi
dir=${1:-$([[ $sanitize == ON ]] && echo build-asan || echo build)}
shift $(($# > 0 ? 1 : 0))
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S . -B "$dir" -G Ninja -DQV_SANITIZE=$sanitize -DQV_WERROR=ON -DQV_TEST_SEAMS=${QV_TEST_SEAMS:-OFF} \
  -DQV_BENCH=$([[ $sanitize == ON ]] && echo OFF || echo ON) >/dev/null
cmake --build "$dir" -j "${QV_JOBS:-$(nproc)}" "${targets[@]}"
