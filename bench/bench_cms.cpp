// Verifying a signed file, beside OpenSSL in the same run, both from the bytes of the same message
// with its content inside (attached), so both digest the same content: CmsSignedDataReport from the
// message read into a tree (the hex our loader gives, parse, repository hand-over, signer, chain and
// content checks, report), beside CMS_verify of the same bytes from d2i_CMS_bio with a store holding
// the test root (chain, signature and content digest). Ours also hands the message's certificates
// to the repository, as every verification does; the repository sits in a scratch drive root.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitLibEay32.h"
#include "bench/BenchSupport.h"

namespace {

using qvbench::BindCryptoLibrary;
using qvbench::FixtureBytes;
using qvbench::TScratchRoot;

void BM_CmsSignedDataReport(benchmark::State& state) {
  BindCryptoLibrary();
  TScratchRoot root;
  const std::string der = FixtureBytes("cms", "attached-binary.der");
  for (auto _ : state) {
    const std::string hex = qv::EncodeStream(der, qv::etHex);
    qv::TXmlDoc cms;
    qv::Asn1DerToTree(cms, hex);
    qv::TXmlDoc report;
    if (!qv::CmsSignedDataReport(cms, report, true, false, nullptr, nullptr) ||
        report.ValueAt("Signers\\Signer\\Signature\\Status") != "OK" || report.ValueAt("Content\\Hash").empty())
      state.SkipWithError("not verified");
    benchmark::DoNotOptimize(report.NodeCount());
  }
}

void BM_OpensslCmsVerify(benchmark::State& state) {
  const std::string der = FixtureBytes("cms", "attached-binary.der");
  const std::string rootDer = FixtureBytes("pki", "root.cer");
  const auto* p = reinterpret_cast<const unsigned char*>(rootDer.data());
  X509* rootCert = d2i_X509(nullptr, &p, long(rootDer.size()));
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, rootCert);
  X509_VERIFY_PARAM_set_purpose(X509_STORE_get0_param(store), X509_PURPOSE_ANY);
  for (auto _ : state) {
    BIO* in = BIO_new_mem_buf(der.data(), int(der.size()));
    CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
    if (!cms || CMS_verify(cms, nullptr, store, nullptr, nullptr, CMS_BINARY) != 1) state.SkipWithError("not verified");
    CMS_ContentInfo_free(cms);
    BIO_free(in);
  }
  X509_STORE_free(store);
  X509_free(rootCert);
}

}  // namespace

BENCHMARK(BM_CmsSignedDataReport);
BENCHMARK(BM_OpensslCmsVerify);
BENCHMARK_MAIN();
