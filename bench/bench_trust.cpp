// The trust decision, beside OpenSSL doing the same work on the same files in the same process:
//   - Trust of a 256 MiB program whose digest is already trusted (the file's SHA-1 and one look-up),
//     beside OpenSSL's SHA-1 of the same file read in the same 1 MiB pieces (goal: at most 1.10 times
//     as long);
//   - a question already answered (goal: under 5 us beyond the file's digest);
//   - over 100 trust lists of 10,000 digests each (22 MB):
//     - the question for a digest that no list names, asked again in the same process (the lists
//       unchanged since the last question), beside every list read and searched for the digest's
//       20 bytes (goal: at most 1.0 times as long); and the same question as the first of a process;
//     - the question for a digest that the last list names and that is not yet trusted (the lists
//       seen before, as in a process that has answered other questions), beside OpenSSL finding the
//       list the same way: every file read and searched for the digest's bytes, the one that holds
//       them walked with OpenSSL's DER header reader to its payload and signature, the entry found
//       among the payload's children, and its detached signature checked by CMS_verify against the
//       root (goal: at most 1.5 times as long).
//     Neither side starts a process.
// Signed files are made once per run by tools/make-test-signed.py in scratch drive roots.
#include <benchmark/benchmark.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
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

// The peer: OpenSSL's SHA-1 of the same file, read in the pieces our digest reads.
void BM_OpensslSha1OfTheFile256MiB(benchmark::State& state) {
  TBigProgram& program = TBigProgram::Get();
  std::string chunk(qv::kDigestChunkSize, '\0');
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    std::FILE* file = std::fopen(program.Host.c_str(), "rb");
    if (!file || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
      state.SkipWithError("cannot digest");
      if (file) std::fclose(file);
      break;
    }
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) EVP_DigestUpdate(ctx, chunk.data(), n);
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 1024 * 1024);
}

// The answered question alone: the digest is in the set.
void BM_TrustDigestAnswered(benchmark::State& state) {
  TBigProgram& program = TBigProgram::Get();
  if (!program.Ready) state.SkipWithError("no trusted program");
  for (auto _ : state) benchmark::DoNotOptimize(qv::TrustDigest(program.Digest));
}

// ---- 100 trust lists of 10,000 digests ----

// The peers read a file as our reader does: its size, then one read into bytes of that size.
std::string FileBytes(const fs::path& File) {
  std::string bytes;
  std::FILE* file = std::fopen(File.c_str(), "rb");
  if (!file) return bytes;
  std::error_code error;
  bytes.resize(static_cast<size_t>(fs::file_size(File, error)));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

std::string ListName(int Index) {
  char name[32];
  snprintf(name, sizeof name, "list%03d.THC", Index);
  return name;
}

struct TManyLists {
  static constexpr int kLists = 100;
  static constexpr int kDigests = 10000;
  TDrive Drive;
  std::string Target;    // named by the last list
  std::string Unlisted;  // named by none
  std::string RootPem;
  bool Ready = false;
  TManyLists() {
    BindCryptoLibrary();
    Drive.Use();
    std::mt19937 random(11);
    std::vector<std::pair<std::string, std::string>> files;
    std::string digest(20, '\0');
    for (int l = 0; l < kLists; ++l) {
      std::string content;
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
    for (char& c : digest) c = static_cast<char>(random());
    Unlisted = qv::hex::Encode(digest);
    if (!Drive.Sign(files)) return;
    RootPem = (fs::path(Drive.Root.Path) / "root.pem").string();
    Ready = std::system(("openssl x509 -inform DER -in '" + Pki("root.cer") + "' -out '" + RootPem + "'").c_str()) == 0;
    // A list changed within the last second is read again on every question, since a change in the
    // same tick of the file clock would not show; the runs time lists that have settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  static TManyLists& Get() {
    static TManyLists lists;
    lists.Drive.Use();
    return lists;
  }
};

// A digest that no list names, asked again: nothing is remembered of it, and every list is asked.
void BM_UnlistedQuestionOver100Lists(benchmark::State& state) {
  TManyLists& lists = TManyLists::Get();
  if (!lists.Ready) state.SkipWithError("no lists");
  qv::TrustDigest(lists.Unlisted);
  for (auto _ : state)
    if (qv::TrustDigest(lists.Unlisted)) state.SkipWithError("trusted");
}

// The same as the first question of a process: nothing kept of any list.
void BM_UnlistedFirstQuestionOver100Lists(benchmark::State& state) {
  TManyLists& lists = TManyLists::Get();
  if (!lists.Ready) state.SkipWithError("no lists");
  for (auto _ : state) {
    state.PauseTiming();
    qv::ClearTrusted();
    state.ResumeTiming();
    if (qv::TrustDigest(lists.Unlisted)) state.SkipWithError("trusted");
  }
}

// The peer of both: every list read and searched for the digest's bytes.
void BM_OpensslScanOf100Lists(benchmark::State& state) {
  TManyLists& lists = TManyLists::Get();
  if (!lists.Ready) state.SkipWithError("no lists");
  std::string target;
  qv::hex::Decode(lists.Unlisted, target);
  for (auto _ : state) {
    for (int l = 0; l < TManyLists::kLists; ++l) {
      const std::string bytes = FileBytes(lists.Drive.Signed() / ListName(l));
      if (bytes.find(target) != std::string::npos) state.SkipWithError("named");
    }
  }
}

// A digest that the last list names, not yet trusted: the lists unchanged since an earlier question.
void BM_NamedQuestionOver100Lists(benchmark::State& state) {
  TManyLists& lists = TManyLists::Get();
  if (!lists.Ready) state.SkipWithError("no lists");
  qv::TrustDigest(lists.Unlisted);
  for (auto _ : state) {
    state.PauseTiming();
    qv::ForgetTrustedDigests();
    state.ResumeTiming();
    if (!qv::TrustDigest(lists.Target)) state.SkipWithError("not trusted");
  }
}

// One DER element: its content and the whole element; false when the header does not read.
struct TElement {
  const unsigned char* Content = nullptr;
  long Length = 0;
  const unsigned char* Start = nullptr;
  long Total = 0;
  int Tag = 0, Class = 0;
};

bool TakeElement(const unsigned char*& At, const unsigned char* End, TElement& E) {
  E.Start = At;
  const unsigned char* p = At;
  const int flags = ASN1_get_object(&p, &E.Length, &E.Tag, &E.Class, End - At);
  if (flags & 0x80) return false;
  E.Content = p;
  E.Total = long(p - At) + E.Length;
  At = p + E.Length;
  return true;
}

// The peer's whole question: the first list in the folder's order that holds the digest, whose
// entry it is and whose signature verifies.
bool OpensslFindAndVerify(const TManyLists& Lists, const std::string& Target, X509_STORE* Store) {
  for (int l = 0; l < TManyLists::kLists; ++l) {
    const std::string bytes = FileBytes(Lists.Drive.Signed() / ListName(l));
    if (bytes.find(Target) == std::string::npos) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = at + bytes.size();
    TElement root, type, context, inner, payload, signature;
    if (!TakeElement(at, end, root)) continue;
    at = root.Content;
    if (!TakeElement(at, end, type) || !TakeElement(at, end, context)) continue;
    at = context.Content;
    if (!TakeElement(at, end, inner)) continue;
    at = inner.Content;
    if (!TakeElement(at, end, payload) || !TakeElement(at, end, signature)) continue;
    bool names = false;
    for (const unsigned char* entry = payload.Content; !names && entry < payload.Content + payload.Length;) {
      TElement e;
      if (!TakeElement(entry, payload.Content + payload.Length, e)) break;
      names = e.Tag == V_ASN1_OCTET_STRING && e.Length == 20 && std::memcmp(e.Content, Target.data(), 20) == 0;
    }
    if (!names) continue;
    const unsigned char* message = signature.Content;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &message, signature.Length);
    BIO* content = BIO_new_mem_buf(payload.Start, int(payload.Total));
    const bool verified = cms && content && CMS_verify(cms, nullptr, Store, content, nullptr, CMS_BINARY) == 1;
    BIO_free(content);
    CMS_ContentInfo_free(cms);
    if (verified) return true;
  }
  return false;
}

void BM_OpensslFindAndVerify100Lists(benchmark::State& state) {
  TManyLists& lists = TManyLists::Get();
  if (!lists.Ready) state.SkipWithError("no lists");
  X509_STORE* store = X509_STORE_new();
  std::FILE* pem = std::fopen(lists.RootPem.c_str(), "r");
  X509* root = pem ? PEM_read_X509(pem, nullptr, nullptr, nullptr) : nullptr;
  if (pem) std::fclose(pem);
  if (!root || X509_STORE_add_cert(store, root) != 1) state.SkipWithError("no root");
  X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
  std::string target;
  qv::hex::Decode(lists.Target, target);
  for (auto _ : state)
    if (!OpensslFindAndVerify(lists, target, store)) state.SkipWithError("not verified");
  X509_free(root);
  X509_STORE_free(store);
}

}  // namespace

BENCHMARK(BM_TrustFile256MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpensslSha1OfTheFile256MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TrustDigestAnswered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnlistedQuestionOver100Lists)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpensslScanOf100Lists)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_UnlistedFirstQuestionOver100Lists)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NamedQuestionOver100Lists)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpensslFindAndVerify100Lists)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
