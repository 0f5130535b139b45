// The main of the benchmarks that set our trees beside a peer's over large inputs.
//
// The C library gives the top of its heap back to the system when a large run of it is freed at
// once, so the side whose frees coalesce would fault every page in again on the next iteration
// while the other keeps its fragmented heap. Both sides run with the heap kept, as a process that
// reads such inputs again and again would tune it; --heap-trim keeps the library's defaults.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string_view>

namespace qvbench {

inline int RunKeepingHeap(int argc, char** argv) {
  bool trim = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--heap-trim") trim = true;
  if (!trim) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qvbench
