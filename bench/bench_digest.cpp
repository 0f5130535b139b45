// SHA-1 of a 256 MiB file: DigestFile beside the openssl command line on the same file. Both read
// the file from the page cache (it is written, then read once before timing), and the command's
// time includes its start, which is what a caller of the command would pay too.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "crypto/UnitOpenSSL.h"

namespace {

constexpr size_t kFileSize = size_t(256) << 20;

std::filesystem::path Root;
std::filesystem::path File;
double OursSeconds = 0;
double PeerSeconds = 0;

void MakeFile() {
  Root = std::filesystem::temp_directory_path() / ("qvbench-digest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Root);
  File = Root / "big.bin";
  qvbench::WritePatternFile(File, kFileSize);
  setenv("QV_ROOT", Root.c_str(), 1);
}

std::string PeerDigest() {
  std::string command = "openssl dgst -sha1 -r '" + File.string() + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out.substr(0, out.find(' '));
}

void DigestFileSha1(benchmark::State& state) {
  std::string hex;
  for (auto _ : state) {
    qv::DigestFile("C:\\big.bin", 1, hex);
    benchmark::DoNotOptimize(hex);
  }
  if (hex.size() != 40) state.SkipWithError("no digest");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void PeerOpensslDgstSha1(benchmark::State& state) {
  std::string hex;
  for (auto _ : state) {
    hex = PeerDigest();
    benchmark::DoNotOptimize(hex);
  }
  if (hex.size() != 40) state.SkipWithError("openssl dgst failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

// Keeps the mean real time of each run for the comparison printed at the end.
class TComparingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / double(run.iterations);
      if (run.benchmark_name().find("Peer") != std::string::npos)
        PeerSeconds = seconds;
      else
        OursSeconds = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(DigestFileSha1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PeerOpensslDgstSha1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qv::LoadCryptoLibrary();
  MakeFile();
  // Same digest, and the file in the page cache for both.
  std::string ours;
  qv::DigestFile("C:\\big.bin", 1, ours);
  std::string peer = PeerDigest();
  for (char& c : peer) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (ours.empty() || ours != peer) {
    std::cerr << "digests differ: " << ours << " / " << peer << "\n";
    std::filesystem::remove_all(Root);
    return 1;
  }
  TComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (OursSeconds > 0 && PeerSeconds > 0)
    std::printf("DigestFile / openssl dgst: %.3f (goal: at most 1.10)\n", OursSeconds / PeerSeconds);
  benchmark::Shutdown();
  qv::UnloadCryptoLibrary();
  std::filesystem::remove_all(Root);
  return 0;
}
