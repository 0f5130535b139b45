#!/usr/bin/env bash
# Builds the benchmarks in a Release tree (build-bench) and runs them: tools/bench.sh [bench...]
# Without names every bench runs; arguments after -- go to each bench (e.g. --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --bench
names=()
while (($#)) && [[ $1 != -- ]]; do names+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON >/dev/null
if ((${#names[@]} == 0)); then
  for src in bench/*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
targets=()
for name in "${names[@]}"; do targets+=(--target "$name"); done
cmake --build build-bench -j "${QV_JOBS:-$(nproc)}" "${targets[@]}"
for name in "${names[@]}"; do
  echo "== $name"
  "build-bench/bench/$name" "$@"
done
