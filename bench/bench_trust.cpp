// The trust decision, beside OpenSSL in the same run:
//   - Trust of a 256 MiB program whose digest is already trusted (the file's SHA-1 and one look-up),
//     beside `openssl dgst -sha1` of the same file (goal: at most 1.10 times as long);
//   - a question already answered (goal: under 5 us beyond the file's digest);
//   - the first question over 100 trust lists of 10,000 digests each, named by the last list (every
//     list read, the last one verified), beside `openssl cms -verify` of the same 100 files.
// Signed files are made once per run by tools/make-test-signed.py in scratch drive roots.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"
#include "platform/PlatformHex.h"

namespace {

namespace fs = std::filesystem;
using qvbench::BindCryptoLibrary;

const fs::path kSource = fs::path(__FILE__).parent_path().parent_path();

std::string Pki(const char* Name) { return (kSource / "tests" / "fixtures" / "pki" / Name).string(); }

void WriteBytes(const fs::path& File, const std::string& Bytes) {
  fs::create_directories(File.parent_path());
  std::ofstream(File, std::ios::binary) << Bytes;
}

// A drive root of its own for one benchmark, kept for the run.
struct TDrive {
  qvbench::TScratchRoot Root;
  fs::path Signed() const { return fs::path(Root.Path) / "ProgramData" / "Quorvane" / "Kestrin"; }
  void Use() const { setenv("QV_ROOT", Root.Path.c_str(), 1); }
  // Runs the builder once over files of the signed folder: (name, arguments) each.
  bool Sign(const std::vector<std::pair<std::string, std::string>>& Files) const {
    fs::create_directories(Signed());
    std::string batch;
    for (const auto& [name, args] : Files)
      batch += "'" + (Signed() / name).string() + "' " + args + " --signer " + Pki("publisher.cer") + " " + Pki("publisher.key") +
               " --certs " + Pki("publisher.cer") + "," + Pki("ca.cer") + "," + Pki("root.cer") + "\n";
    const fs::path file = fs::path(Root.Path) / "batch.txt";
    WriteBytes(file, batch);
    const std::string command = "python3 '" + (kSource / "tools" / "make-test-signed.py").string() + "' --batch '" +
                                file.string() + "' >/dev/null";
    return std::system(command.c_str()) == 0;
  }
};

// ---- a 256 MiB program ----

struct TBigProgram {
  TDrive Drive;
  std::string Windows = "C:\\big.exe";
  fs::path Host;
  std::string Digest;
  bool Ready = false;
  TBigProgram() {
    BindCryptoLibrary();
    Drive.Use();
    Host = fs::path(Drive.Root.Path) / "big.exe";
    std::string chunk(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : chunk) c = static_cast<char>(random());
    {
      std::ofstream out(Host, std::ios::binary);
      for (int i = 0; i < 256; ++i) {
        chunk[0] = static_cast<char>(i);
        out << chunk;
      }
    }
    qv::DigestFile(Windows, qv::kSha1, Digest);
    Ready = Drive.Sign({{"big.THC", "--digests " + Digest}}) && qv::TrustDigest(Digest);
  }
  static TBigProgram& Get() {
    static TBigProgram program;
    program.Drive.Use();
    return program;
  }
};

void BM_TrustFile256MiB(benchmark::State& state) {
  TBigProgram& program = TBigProgram::Get();
  if (!program.Ready) state.SkipWithError("no trusted program");
  for (auto _ : state) {
    std::string digest;
    if (!qv::TrustFile(program.Windows, digest)) state.SkipWithError("not trusted");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 1024 * 1024);
}

void BM_OpensslDgstSha1_256MiB(benchmark::State& state) {
  TBigProgram& program = TBigProgram::Get();
  const std::string command = "openssl dgst -sha1 '" + program.Host.string() + "' >/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 1024 * 1024);
}

// The answered question alone: the digest is in the set.
void BM_TrustDigestAnswered(benchmark::State& state) {
  TBigProgram& program = TBigProgram::Get();
  if (!program.Ready) state.SkipWithError("no trusted program");
  for (auto _ : state) benchmark::DoNotOptimize(qv::TrustDigest(program.Digest));
}

// ---- 100 trust lists of 10,000 digests ----

std::string ListName(int Index) {
  char name[32];
  snprintf(name, sizeof name, "list%03d.THC", Index);
  return name;
}

struct TManyLists {
  static constexpr int kLists = 100;
  static constexpr int kDigests = 10000;
  TDrive Drive;
  std::string Target;
  std::vector<fs::path> Payloads, Messages;
  std::string RootPem;
  bool Ready = false;
  TManyLists() {
    BindCryptoLibrary();
    Drive.Use();
    std::mt19937 random(11);
    std::vector<std::pair<std::string, std::string>> files;
    for (int l = 0; l < kLists; ++l) {
      std::string content;
      std::string digest(20, '\0');
      for (int d = 0; d < kDigests; ++d) {
        for (char& c : digest) c = static_cast<char>(random());
        content += std::string("\x04\x14", 2) + digest;
      }
      if (l == kLists - 1) Target = qv::hex::Encode(digest);
      std::string der("\x30\x83", 2);
      for (int shift : {16, 8, 0}) der += static_cast<char>((content.size() >> shift) & 0xFF);
      der += content;
      const fs::path payload = fs::path(Drive.Root.Path) / "payloads" / ("p" + std::to_string(l) + ".der");
      WriteBytes(payload, der);
      files.emplace_back(ListName(l), "--payload '" + payload.string() + "'");
    }
    if (!Drive.Sign(files)) return;
    // The detached message and its content of each file, for the peers.
    for (int l = 0; l < kLists; ++l) {
      qv::TXmlDoc doc;
      if (!qv::LoadSignedFile(std::string(qv::kSignedFolder) + ListName(l), qv::kTrustListType, doc)) return;
      std::string cms;
      qv::hex::Decode(doc.Lookup("{1}\\{0}")->FindNode("OCTETSTRING")->PropValue("Value"), cms);
      const fs::path message = fs::path(Drive.Root.Path) / "messages" / (std::to_string(l) + ".der");
      WriteBytes(message, cms);
      Messages.push_back(message);
      Payloads.push_back(fs::path(Drive.Root.Path) / "payloads" / ("p" + std::to_string(l) + ".der"));
    }
    RootPem = (fs::path(Drive.Root.Path) / "root.pem").string();
    Ready = std::system(("openssl x509 -inform DER -in '" + Pki("root.cer") + "' -out '" + RootPem + "'").c_str()) == 0;
  }
  static TManyLists& Get() {
    static TManyLists lists;
    lists.Drive.Use();
    return lists;
  }
};

void BM_FirstQuestionOver100Lists(benchmark::State& state) {
  TManyLists& lists = TManyLists::Get();
  if (!lists.Ready) state.SkipWithError("no lists");
  for (auto _ : state) {
    state.PauseTiming();
    qv::ClearTrusted();
    state.ResumeTiming();
    if (!qv::TrustDigest(lists.Target)) state.SkipWithError("not trusted");
  }
}

void BM_OpensslCmsVerifyCommand100Lists(benchmark::State& state) {
  TManyLists& lists = TManyLists::Get();
  if (!lists.Ready) state.SkipWithError("no lists");
  std::string script;
  for (size_t i = 0; i < lists.Messages.size(); ++i)
    script += "openssl cms -verify -binary -inform DER -in '" + lists.Messages[i].string() + "' -content '" +
              lists.Payloads[i].string() + "' -CAfile '" + lists.RootPem + "' -purpose any -out /dev/null 2>/dev/null || exit 1\n";
  const fs::path file = fs::path(lists.Drive.Root.Path) / "verify.sh";
  WriteBytes(file, script);
  const std::string command = "sh '" + file.string() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("not verified");
}

}  // namespace

BENCHMARK(BM_TrustFile256MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpensslDgstSha1_256MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TrustDigestAnswered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstQuestionOver100Lists)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpensslCmsVerifyCommand100Lists)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
