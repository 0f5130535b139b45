// Signing 1 MiB of content, beside OpenSSL in the same run, SHA-1, attached, the content's bytes as
// they are (binary):
// - in process: CreateSignedData in own-key mode (content digest, signed attributes, RSA signature,
//   DER hex out) beside CMS_sign of the same content with the same key and certificate, written out
//   as DER with i2d;
// - one process each: qvRequest answering a Sign request of that content (the engine reads the
//   terminal's key and certificate from its secret files and answers the signature in a response
//   document) beside `openssl cms -sign` of the same content from a file, with the same key and
//   certificate; both are started the same way and write their output to a file (goal: at most 1.5
//   times as long). The request document and the response hex are the engine's interface; the peer
//   reads and writes raw bytes.
//   BM_QvRequestStartOnly is no comparison: qvRequest answering GenerateID, the part of the Sign
//   process that is starting the program and the engine library, not signing.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "bench/BenchSupport.h"
#include "common/UnitEncode.h"
#include "common/UnitFolderUtils.h"
#include "crypto/UnitCmsBuild.h"
#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"

namespace {

namespace fs = std::filesystem;
using qvbench::BindCryptoLibrary;
using qvbench::FixtureBytes;

constexpr size_t kContentSize = 1 << 20;

std::string Content() {
  std::string text(kContentSize, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  return text;
}

// The base64 body of a PEM key, in one line.
std::string KeyText(const std::string& Pem) {
  std::string body;
  for (size_t at = 0; at < Pem.size();) {
    size_t end = Pem.find('\n', at);
    if (end == std::string::npos) end = Pem.size();
    const std::string line = Pem.substr(at, end - at);
    if (!line.starts_with("-----")) body += line;
    at = end + 1;
  }
  return body;
}

void BM_CreateSignedData(benchmark::State& state) {
  BindCryptoLibrary();
  qv::TSignedDataArgs args;
  args.Certificates = {qv::EncodeStream(FixtureBytes("pki", "terminal.cer"), qv::etHex)};
  args.Pvk = KeyText(FixtureBytes("pki", "terminal.key"));
  args.Content = Content();
  for (auto _ : state) {
    std::string der;
    if (!qv::CreateSignedData(args, der)) state.SkipWithError("not built");
    benchmark::DoNotOptimize(der.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kContentSize));
}

void BM_OpensslCmsSign(benchmark::State& state) {
  const std::string certDer = FixtureBytes("pki", "terminal.cer");
  const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
  X509* cert = d2i_X509(nullptr, &p, long(certDer.size()));
  const std::string keyPem = FixtureBytes("pki", "terminal.key");
  BIO* keyBio = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  const std::string content = Content();
  for (auto _ : state) {
    BIO* data = BIO_new_mem_buf(content.data(), int(content.size()));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP);
    unsigned char* der = nullptr;
    if (!cms || !CMS_add1_signer(cms, cert, key, EVP_sha1(), CMS_BINARY | CMS_NOSMIMECAP) ||
        CMS_final(cms, data, nullptr, CMS_BINARY) != 1 || i2d_CMS_ContentInfo(cms, &der) <= 0)
      state.SkipWithError("not signed");
    benchmark::DoNotOptimize(der);
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kContentSize));
  EVP_PKEY_free(key);
  X509_free(cert);
}

// ---- One process each ----

// A program found on the search path, as a shell would find it ('' when none).
std::string OnPath(const char* Name) {
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    const size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / Name;
    if (fs::exists(candidate)) return candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return {};
}

std::string SourcePath(const char* Relative) {
  return (fs::path(__FILE__).parent_path().parent_path() / Relative).lexically_normal().string();
}

// Starts File with the arguments (a Windows command line after the program word) and its standard
// output into Output; true when it started and ended (whether it did its work, its output tells).
bool Run(const std::string& File, const std::string& Arguments, const std::string& Output) {
  qv::platform::ProcessStart start;
  start.File = qv::platform::FromHostPath(File);
  start.CommandLine = qv::platform::QuoteArgument(File) + " " + Arguments;
  start.OutputFile = qv::platform::FromHostPath(Output);
  const qv::platform::ProcessHandle process = qv::platform::StartProcess(start);
  if (!process) return false;
  const bool ended = qv::platform::WaitForProcess(process, -1) == qv::platform::WaitResult::Ended;
  qv::platform::CloseProcess(process);
  return ended;
}

void WriteFile(const fs::path& File, const std::string& Bytes) {
  std::ofstream(File, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
}

// A scratch drive root with an enrolled terminal (its secret files written by the enrolment tool),
// a Sign request of the content, and the content, certificate and key as files for the peer.
struct TSignProcesses {
  qvbench::TScratchRoot Root;
  std::string Why;  // '' when ready
  std::string QvRequest, Openssl, Request, IdRequest, ContentFile, CertPem, KeyPem, Output;

  TSignProcesses() {
    const std::optional<std::string> self = qv::platform::ToHostPath(qv::platform::ProgramFolder());
    if (!self) {
      Why = "no program folder";
      return;
    }
    QvRequest = (fs::path(*self) / ".." / "tools" / "qvRequest").lexically_normal().string();
    if (!fs::exists(QvRequest)) {
      Why = "build qvRequest (and qvLocal) in this tree first";
      return;
    }
    const fs::path dir = Root.Path;
    Openssl = OnPath("openssl");
    const std::optional<std::string> terminal = qv::platform::ToHostPath(qv::ExpandPathMacros(
        "($CommomProgramData)\\Quorvane\\Terminal\\"));
    if (!terminal) {
      Why = "no terminal folder";
      return;
    }
    fs::create_directories(*terminal);
    if (!Run(OnPath("python3"),
             qv::platform::QuoteArgument(SourcePath("tools/enrol-terminal.py")) + " --id 00112233445566778899AABBCCDDEEFF " +
                 qv::platform::QuoteArgument(SourcePath("tests/fixtures/pki/terminal.key")) + " " +
                 qv::platform::QuoteArgument(SourcePath("tests/fixtures/pki/terminal.cer")) + " " +
                 qv::platform::QuoteArgument(*terminal),
             (dir / "enrol.txt").string()) ||
        !fs::exists(fs::path(*terminal) / "kc.dat")) {
      Why = "the terminal could not be enrolled (python3 with the cryptography package is needed)";
      return;
    }
    const std::string content = Content();
    Request = (dir / "sign.xml").string();
    WriteFile(Request, "<Sign><Content>" + content + "</Content><Binary>0</Binary></Sign>");
    IdRequest = (dir / "id.xml").string();
    WriteFile(IdRequest, "<GenerateID/>");
    ContentFile = (dir / "content.bin").string();
    WriteFile(ContentFile, content);
    CertPem = (dir / "terminal.pem").string();
    const std::string certDer = FixtureBytes("pki", "terminal.cer");
    const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
    X509* cert = d2i_X509(nullptr, &p, long(certDer.size()));
    BIO* out = BIO_new_file(CertPem.c_str(), "w");
    if (!cert || !out || PEM_write_bio_X509(out, cert) != 1) Why = "no certificate file";
    BIO_free(out);
    X509_free(cert);
    KeyPem = SourcePath("tests/fixtures/pki/terminal.key");
    Output = (dir / "out").string();
  }
};

TSignProcesses& SignProcesses() {
  static TSignProcesses processes;
  return processes;
}

void BM_QvRequestSignProcess(benchmark::State& state) {
  TSignProcesses& p = SignProcesses();
  if (!p.Why.empty()) {
    state.SkipWithError(p.Why.c_str());
    return;
  }
  for (auto _ : state)
    if (!Run(p.QvRequest, qv::platform::QuoteArgument(p.Request), p.Output)) state.SkipWithError("qvRequest failed");
  // The response holds the signature: the whole content in hex and more.
  if (fs::file_size(p.Output) < 2 * kContentSize) state.SkipWithError("no signature in the response");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kContentSize));
}

void BM_QvRequestStartOnly(benchmark::State& state) {
  TSignProcesses& p = SignProcesses();
  if (!p.Why.empty()) {
    state.SkipWithError(p.Why.c_str());
    return;
  }
  for (auto _ : state)
    if (!Run(p.QvRequest, qv::platform::QuoteArgument(p.IdRequest), p.Output)) state.SkipWithError("qvRequest failed");
  if (fs::file_size(p.Output) == 0) state.SkipWithError("no response");
}

void BM_OpensslCmsSignProcess(benchmark::State& state) {
  TSignProcesses& p = SignProcesses();
  if (!p.Why.empty()) {
    state.SkipWithError(p.Why.c_str());
    return;
  }
  const std::string der = p.Output + ".der";
  const std::string args = "cms -sign -binary -nodetach -md sha1 -nosmimecap -in " +
                           qv::platform::QuoteArgument(p.ContentFile) + " -signer " +
                           qv::platform::QuoteArgument(p.CertPem) + " -inkey " + qv::platform::QuoteArgument(p.KeyPem) +
                           " -outform DER -out " + qv::platform::QuoteArgument(der);
  for (auto _ : state)
    if (!Run(p.Openssl, args, p.Output)) state.SkipWithError("openssl failed");
  if (fs::file_size(der) < kContentSize) state.SkipWithError("no signature");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kContentSize));
}

}  // namespace

BENCHMARK(BM_CreateSignedData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslCmsSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvRequestSignProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslCmsSignProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvRequestStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
