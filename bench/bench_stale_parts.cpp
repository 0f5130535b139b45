// The library start's recovery of upload parts that crashed processes left in the logs folder, over
// 1,000 and 8,000 files, beside two peers on the same folder in the same run: its bare listing (the
// platform's, which reads every name and its kind), and its removal by the C++ library
// (std::filesystem::remove_all: a listing and one unlink per file). The folder is what killed
// uploads leave: entries of 50 parts, half killed while their parts were written (all temporary:
// removed), half while they were renamed (half final, half temporary: completed), every temporary
// part written two hours ago. The folder is made again before each timed run. Recovery that grows
// with the folder keeps its time per file, and its ratio to the peers, from 1,000 to 8,000 files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/UnitLocalUpload.h"
#include "platform/PlatformDirectory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPartsPerEntry = 50;
constexpr int64_t kTwoHoursS = 2 * 3600;

fs::path Root;
// Seconds of the timed runs by benchmark and file count, for the ratios printed at the end.
std::map<std::string, std::map<int, std::vector<double>>> Seconds;

fs::path LogsFolder() { return Root / "ProgramData" / "Quorvane" / "Logs"; }

// The folder of Files part files, as killed uploads leave it.
void MakeFolder(int Files) {
  fs::remove_all(LogsFolder());
  fs::create_directories(LogsFolder());
  const timespec old[2] = {{time(nullptr) - kTwoHoursS, 0}, {time(nullptr) - kTwoHoursS, 0}};
  for (int n = 0; n < Files; ++n) {
    const int entry = n / kPartsPerEntry, part = n % kPartsPerEntry;
    char id[16];
    std::snprintf(id, sizeof id, "%08X", entry);
    const bool renamed = entry % 2 == 1 && part != 0 && part <= kPartsPerEntry / 2;
    std::string name = qv::UploadPartName("0AAAAAAAAAAA", id, false, uint64_t(part));
    if (!renamed) name += qv::kUploadTempSuffix;
    const std::string path = (LogsFolder() / name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    (void)!write(fd, name.data(), name.size());
    futimens(fd, old);
    close(fd);
  }
}

size_t FileCount() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(LogsFolder())) n += e.is_regular_file();
  return n;
}

// One run of a job over a freshly made folder per iteration; only the job is timed.
template <class TJob>
void Timed(benchmark::State& state, const char* Name, TJob Job) {
  const int files = int(state.range(0));
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    MakeFolder(files);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    ok = Job(files) && ok;
    Seconds[Name][files].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (!ok) state.SkipWithError("the job did not do its work");
  state.SetItemsProcessed(int64_t(state.iterations()) * files);
}

void RecoverStaleParts(benchmark::State& state) {
  Timed(state, "recovery", [](int Files) {
    const int removed = qv::RemoveStaleUploadParts();
    // Half the entries removed, the other half completed under final names.
    const int entries = Files / kPartsPerEntry;
    return removed == (entries + 1) / 2 * kPartsPerEntry && FileCount() == size_t(entries / 2 * kPartsPerEntry);
  });
}

void PeerBareListing(benchmark::State& state) {
  Timed(state, "listing", [](int Files) {
    const auto listed = qv::platform::FindFiles("C:\\ProgramData\\Quorvane\\Logs\\*");
    benchmark::DoNotOptimize(listed.data());
    return listed.size() == size_t(Files);
  });
}

void PeerRemoveAll(benchmark::State& state) {
  Timed(state, "remove_all", [](int Files) { return fs::remove_all(LogsFolder()) == uintmax_t(Files) + 1; });
}

double Median(std::vector<double> Samples) {
  if (Samples.empty()) return 0;
  std::sort(Samples.begin(), Samples.end());
  const size_t n = Samples.size();
  return n % 2 ? Samples[n / 2] : (Samples[n / 2 - 1] + Samples[n / 2]) / 2;
}

}  // namespace

BENCHMARK(RecoverStaleParts)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PeerBareListing)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PeerRemoveAll)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qvbench::TScratchRoot scratch;
  Root = scratch.Path;
  benchmark::RunSpecifiedBenchmarks();
  for (int files : {1000, 8000}) {
    const double ours = Median(Seconds["recovery"][files]);
    const double listing = Median(Seconds["listing"][files]);
    const double removal = Median(Seconds["remove_all"][files]);
    if (ours <= 0 || listing <= 0 || removal <= 0) continue;
    std::printf("%d files, medians: recovery %.1f ms (%.1f us a file) / bare listing %.1f ms = %.1f, "
                "/ remove_all %.1f ms = %.1f\n",
                files, ours * 1e3, ours * 1e6 / files, listing * 1e3, ours / listing, removal * 1e3, ours / removal);
  }
  const double small = Median(Seconds["recovery"][1000]), large = Median(Seconds["recovery"][8000]);
  if (small > 0 && large > 0)
    std::printf("recovery of 8,000 files / of 1,000 files: %.1f (linear: 8)\n", large / small);
  benchmark::Shutdown();
  return 0;
}
