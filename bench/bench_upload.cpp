// PrepareUpload of a 256 MiB file beside the command line doing the nearest job on the same file in
// the same run: `openssl enc` (Blowfish-CBC, one of the two layers) plus `sha1sum`. Ours reads the
// file twice, enciphers every part under both layers and writes about 10,500 part files. The file is
// in the page cache for both (read once before timing). The peak memory of one PrepareUpload is
// measured in a child process: it must not grow with the file. Most of our time goes to the secret
// files, each flushed to the disk with its folder, not to cutting the content.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "BenchSupport.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalUpload.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = size_t(256) << 20;
// What may come on top of the parts in flight: the read chunks, the cipher buffers, the tree.
constexpr long kConstantKiB = 16 * 1024;

fs::path Root;
fs::path File;
double OursSeconds = 0;
double PeerSeconds = 0;

void MakeFiles() {
  File = Root / "big.bin";
  qvbench::WritePatternFile(File, kFileSize);
  fs::create_directories(Root / "ProgramData" / "Quorvane" / "Terminal");
  std::ofstream id(Root / "ProgramData" / "Quorvane" / "Terminal" / "id.dat", std::ios::binary);
  id << std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
}

fs::path LogsFolder() { return Root / "ProgramData" / "Quorvane" / "Logs"; }

size_t PartCount() {
  if (!fs::exists(LogsFolder())) return 0;
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(LogsFolder())) n += e.path().extension() == ".LUP";
  return n;
}

bool PrepareUploadOnce() {
  qv::TXmlDoc root;
  qv::TXmlDoc* request = root.New("PrepareUpload");
  request->SetXML("<PrepareUpload><ID>0123456789ABCDEF0123456789ABCDEF</ID><FileName>C:\\big.bin</FileName></PrepareUpload>");
  return qv::PrepareUpload(*request);
}

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

std::string PeerCommand() {
  const std::string file = "'" + File.string() + "'";
  return "openssl enc -bf-cbc -provider legacy -provider default -K 00112233445566778899AABBCCDDEEFF "
         "-iv 0000000000000000 -in " + file + " -out /dev/null && sha1sum " + file + " >/dev/null";
}

// The mean seconds of the timed part of each iteration, for the comparison printed at the end.
class TTimer {
public:
  explicit TTimer(double& Mean) : mean_(Mean) {}
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() {
    total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    mean_ = total_ / ++count_;
  }

private:
  double& mean_;
  std::chrono::steady_clock::time_point start_;
  double total_ = 0;
  int count_ = 0;
};

void PrepareUploadFile256MiB(benchmark::State& state) {
  bool ok = true;
  TTimer timer(OursSeconds);
  for (auto _ : state) {
    timer.Start();
    ok = PrepareUploadOnce() && ok;
    timer.Stop();
    state.PauseTiming();
    fs::remove_all(LogsFolder());
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("PrepareUpload failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void PeerOpensslEncAndSha1sum(benchmark::State& state) {
  int code = 0;
  TTimer timer(PeerSeconds);
  for (auto _ : state) {
    timer.Start();
    code |= RunCommand(PeerCommand());
    timer.Stop();
  }
  if (code != 0) state.SkipWithError("openssl enc or sha1sum failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

long MaxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// How far one PrepareUpload raises the peak resident memory of a child process above the peak it
// had when it started; -1 when the child failed.
long PeakGrowthKiB() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const long before = MaxResidentKiB();
    long growth = PrepareUploadOnce() ? MaxResidentKiB() - before : -1;
    _exit(write(fds[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  close(fds[1]);
  long growth = -1;
  if (child < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return growth;
}

}  // namespace

BENCHMARK(PrepareUploadFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(PeerOpensslEncAndSha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qvbench::TScratchRoot scratch;
  Root = scratch.Path;
  qvbench::BindCryptoLibrary();
  MakeFiles();
  // Measured first, while this process has held nothing large that the child's peak could inherit.
  const long peak = PeakGrowthKiB();
  fs::remove_all(LogsFolder());
  // The same parts as the size says, and the file in the page cache for both.
  if (!PrepareUploadOnce() || PartCount() != kFileSize / qv::kUploadPieceBytes + 2 - (kFileSize % qv::kUploadPieceBytes == 0)) {
    std::cerr << "PrepareUpload did not write the parts of the file (" << PartCount() << " files)\n";
    return 1;
  }
  fs::remove_all(LogsFolder());
  if (RunCommand(PeerCommand()) != 0) {
    std::cerr << "the peer command failed: " << PeerCommand() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  if (OursSeconds > 0 && PeerSeconds > 0)
    std::printf("PrepareUpload / (openssl enc + sha1sum): %.2f\n", OursSeconds / PeerSeconds);
  const long goal = long(2 * qv::kUploadPieceBytes / 1024) + kConstantKiB;
  std::printf("peak memory growth of one PrepareUpload of a %zu MiB file: %ld KiB (goal: under %ld KiB, "
              "twice a part's content plus %ld KiB)\n",
              kFileSize >> 20, peak, goal, kConstantKiB);
  benchmark::Shutdown();
  return peak >= 0 && peak < goal ? 0 : 1;
}
