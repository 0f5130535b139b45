// PrepareUpload of a 256 MiB file beside the nearest job OpenSSL does on the same file, in the same
// run and in this same process: the file read in the same pieces through the same platform reader,
// enciphered with AES-128-CBC through OpenSSL's EVP interface, and the ciphertext written as a new
// file into the same logs folder, flushed to the disk with that folder before the clock stops.
// Neither side starts a process; the file is in the page cache for both (read once before timing).
// What only ours does is the format's work: two cipher layers (Blowfish-CBC, then IDEA-CBC), SHA-1
// of the whole (twice: the second read checks the file did not change) and of every part, and about
// 10,500 part files instead of one. The peak memory of one PrepareUpload is measured in a child
// process: it must not grow with the file.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalUpload.h"
#include "platform/PlatformFileSwap.h"
#include "platform/PlatformFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = size_t(256) << 20;
// What may come on top of the parts in flight: the read chunks, the cipher buffers, the tree.
constexpr long kConstantKiB = 16 * 1024;

fs::path Root;
fs::path File;
std::vector<double> OursSeconds;
std::vector<double> PeerSeconds;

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

// Our pieces of the file as the upload reads them: whole parts, 40 at a time.
constexpr size_t kReadChunk = qv::kUploadPieceBytes * 40;

// The peer's job: the file through AES-128-CBC into a new file of the logs folder, flushed.
bool PeerOnce() {
  fs::create_directories(LogsFolder());
  const std::string out = "C:\\ProgramData\\Quorvane\\Logs\\peer.bin";
  qv::platform::FileHandle file = qv::platform::CreateNewFile(out, qv::platform::FileAccess::OwnerOnly);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  static const unsigned char key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  static const unsigned char iv[16] = {};
  bool ok = file.IsOpen() && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1;
  std::string cipher;
  ok = ok && qv::platform::ReadFileChunks("C:\\big.bin", kReadChunk, [&](std::string_view Chunk) {
         cipher.resize(Chunk.size() + 16);
         int n = 0;
         if (EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                               reinterpret_cast<const unsigned char*>(Chunk.data()), int(Chunk.size())) != 1)
           return false;
         cipher.resize(size_t(n));
         return qv::platform::WriteAll(file, cipher);
       });
  int n = 0;
  cipher.resize(16);
  ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n) == 1;
  cipher.resize(size_t(n));
  ok = ok && qv::platform::WriteSyncClose(file, cipher);
  EVP_CIPHER_CTX_free(ctx);
  // The new name made durable too, as our renames are.
  return ok && qv::platform::FolderHandle::Open("C:\\ProgramData\\Quorvane\\Logs\\").FlushNames();
}

// The seconds of the timed part of every iteration, for the ratio of the medians printed at the end.
class TTimer {
public:
  explicit TTimer(std::vector<double>& Samples) : samples_(Samples) {}
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() { samples_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count()); }

private:
  std::vector<double>& samples_;
  std::chrono::steady_clock::time_point start_;
};

double Median(std::vector<double> Samples) {
  if (Samples.empty()) return 0;
  std::sort(Samples.begin(), Samples.end());
  const size_t n = Samples.size();
  return n % 2 ? Samples[n / 2] : (Samples[n / 2 - 1] + Samples[n / 2]) / 2;
}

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

void PeerEvpAes128CbcFile256MiB(benchmark::State& state) {
  bool ok = true;
  TTimer timer(PeerSeconds);
  for (auto _ : state) {
    timer.Start();
    ok = PeerOnce() && ok;
    timer.Stop();
    state.PauseTiming();
    fs::remove_all(LogsFolder());
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the peer failed");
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

BENCHMARK(PrepareUploadFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PeerEvpAes128CbcFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
  if (!PeerOnce()) {
    std::cerr << "the peer failed\n";
    return 1;
  }
  fs::remove_all(LogsFolder());
  benchmark::RunSpecifiedBenchmarks();
  const double ours = Median(OursSeconds), peer = Median(PeerSeconds);
  if (ours > 0 && peer > 0)
    std::printf("PrepareUpload / EVP AES-128-CBC of the file, medians of %zu and %zu runs: %.3f s / %.3f s = %.1f\n",
                OursSeconds.size(), PeerSeconds.size(), ours, peer, ours / peer);
  const long goal = long(2 * qv::kUploadPieceBytes / 1024) + kConstantKiB;
  std::printf("peak memory growth of one PrepareUpload of a %zu MiB file: %ld KiB (goal: under %ld KiB, "
              "twice a part's content plus %ld KiB)\n",
              kFileSize >> 20, peak, goal, kConstantKiB);
  benchmark::Shutdown();
  return peak >= 0 && peak < goal ? 0 : 1;
}
