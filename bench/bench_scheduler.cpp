// One scheduler pulse with no task registered (goal: under 20 us; it runs 100 times a second for
// the life of the library), beside its two largest parts: reading the wall clock once (and, as its
// peer, the C library's own reading of the local time), and the context a pulse makes and frees.
#include <benchmark/benchmark.h>
#include <time.h>

#include "common/UnitDateUtils.h"
#include "common/UnitTree.h"
#include "engine/UnitDebugCenter.h"
#include "engine/UnitTaskCenter.h"

namespace {

void BM_PulseWithoutTasks(benchmark::State& state) {
  qv::InitializeUnitDebugCenter();
  qv::InitializeUnitTaskCenter();
  for (auto _ : state) qv::Scheduler->OnTick();
  qv::FinalizeUnitTaskCenter();
  qv::FinalizeUnitDebugCenter();
}
BENCHMARK(BM_PulseWithoutTasks)->Unit(benchmark::kMicrosecond);

void BM_WallClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::Now());
}
BENCHMARK(BM_WallClock)->Unit(benchmark::kMicrosecond);

void BM_CLibraryLocalTime(benchmark::State& state) {
  for (auto _ : state) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    benchmark::DoNotOptimize(localtime_r(&now.tv_sec, &local));
  }
}
BENCHMARK(BM_CLibraryLocalTime)->Unit(benchmark::kMicrosecond);

void BM_TaskContext(benchmark::State& state) {
  for (auto _ : state) {
    qv::TTreeHolder<qv::TTaskContext> context(new qv::TTaskContext(nullptr));
    benchmark::DoNotOptimize(context.get());
  }
}
BENCHMARK(BM_TaskContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
