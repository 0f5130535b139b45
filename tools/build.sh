#!/usr/bin/env bash
# Configures and builds one tree: tools/build.sh [--sanitize] [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
if [[ "${1:-}" == "--sanitize" ]]; then sanitize=ON; shift; fi
dir=${1:-$([[ $sanitize == ON ]] && echo build-asan || echo build)}
cmake -S . -B "$dir" -G Ninja -DQV_SANITIZE=$sanitize -DQV_WERROR=ON \
  -DQV_BENCH=$([[ $sanitize == ON ]] && echo OFF || echo ON) >/dev/null
cmake --build "$dir" -j "${QV_JOBS:-$(nproc)}"
