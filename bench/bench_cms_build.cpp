// Building and signing a CMS SignedData of 1 MiB of content, beside OpenSSL in the same run:
// CreateSignedData in own-key mode (content digest, signed attributes, RSA signature, DER hex out)
// beside CMS_sign of the same content with the same key, certificate and digest (SHA-1, attached,
// binary), written out as DER.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "bench/BenchSupport.h"
#include "common/UnitEncode.h"
#include "crypto/UnitCmsBuild.h"

namespace {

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

}  // namespace

BENCHMARK(BM_CreateSignedData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslCmsSign)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
