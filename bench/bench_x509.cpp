// Certificate work of one verification, beside OpenSSL in the same run: checking a certificate's
// signature from its DER (goal: within 3 times X509_verify from d2i_X509), reading all extensions of
// a certificate into report elements (beside d2i_X509 and printing every extension), and storing a
// certificate in the repository (beside writing its object and link file sizes as two files, each
// flushed to the disk, renamed into place and its folder flushed, as the repository's writes do).
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "bench/BenchSupport.h"

namespace {

using qvbench::BindCryptoLibrary;
using qvbench::TScratchRoot;

std::string FixtureBytes(const char* Name) { return qvbench::FixtureBytes("pki", Name); }

std::string Hex(const std::string& Bytes) { return qv::EncodeStream(Bytes, qv::etHex); }

X509* OpensslCertificate(const std::string& Der) {
  const auto* p = reinterpret_cast<const unsigned char*>(Der.data());
  return d2i_X509(nullptr, &p, long(Der.size()));
}

void BM_CheckCertificateSignature(benchmark::State& state) {
  BindCryptoLibrary();
  const std::string certificate = Hex(FixtureBytes("publisher.cer"));
  qv::TXmlDoc issuer;
  qv::Asn1DerToTree(issuer, Hex(FixtureBytes("ca.cer")));
  for (auto _ : state) {
    qv::TXmlDoc tree;
    qv::Asn1DerToTree(tree, certificate);
    std::string status;
    if (!qv::X509CheckCertificateSignature(tree, issuer, status)) state.SkipWithError("not verified");
  }
}

void BM_OpensslX509Verify(benchmark::State& state) {
  const std::string certificate = FixtureBytes("publisher.cer");
  X509* issuer = OpensslCertificate(FixtureBytes("ca.cer"));
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  for (auto _ : state) {
    X509* x = OpensslCertificate(certificate);
    if (X509_verify(x, key) != 1) state.SkipWithError("not verified");
    X509_free(x);
  }
  X509_free(issuer);
}

void BM_ExtensionsToReport(benchmark::State& state) {
  const std::string certificate = Hex(FixtureBytes("full.cer"));
  for (auto _ : state) {
    qv::TXmlDoc tree, report;
    qv::Asn1DerToTree(tree, certificate);
    qv::X509ExtensionsToReport(*tree.Nodes().at(0)->FindNode("163"), report);
    benchmark::DoNotOptimize(report.NodeCount());
  }
}

void BM_OpensslPrintExtensions(benchmark::State& state) {
  const std::string certificate = FixtureBytes("full.cer");
  for (auto _ : state) {
    X509* x = OpensslCertificate(certificate);
    BIO* out = BIO_new(BIO_s_mem());
    for (int i = 0; i < X509_get_ext_count(x); ++i)
      if (X509V3_EXT_print(out, X509_get_ext(x, i), 0, 0) <= 0) BIO_puts(out, "?");
    benchmark::DoNotOptimize(BIO_number_written(out));
    BIO_free(out);
    X509_free(x);
  }
}

void BM_RepositoryAddCertificate(benchmark::State& state) {
  BindCryptoLibrary();
  TScratchRoot root;
  qv::TXmlDoc tree;
  qv::Asn1DerToTree(tree, Hex(FixtureBytes("publisher.cer")));
  for (auto _ : state)
    if (!qv::RepositoryAddCertOrCrl("", "", "", true, &tree)) state.SkipWithError("not stored");
}

bool WriteDurably(const std::string& Folder, const std::string& Name, const std::string& Bytes) {
  const std::string target = Folder + "/" + Name, temp = target + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temp.c_str(), target.c_str()) != 0) return false;
  const int dir = open(Folder.c_str(), O_RDONLY | O_DIRECTORY);
  const bool flushed = dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  return flushed;
}

void BM_WriteTwoFilesDurably(benchmark::State& state) {
  TScratchRoot root;
  const std::string object(FixtureBytes("publisher.cer").size() + 60, 'o'), link(90, 'l');
  for (auto _ : state)
    if (!WriteDurably(root.Path, "object.o", object) || !WriteDurably(root.Path, "link.l", link))
      state.SkipWithError("not written");
}

}  // namespace

BENCHMARK(BM_CheckCertificateSignature);
BENCHMARK(BM_OpensslX509Verify);
BENCHMARK(BM_ExtensionsToReport);
BENCHMARK(BM_OpensslPrintExtensions);
BENCHMARK(BM_RepositoryAddCertificate);
BENCHMARK(BM_WriteTwoFilesDurably);
BENCHMARK_MAIN();
