// Verifying a signed trust list, beside OpenSSL in the same run: CmsSignedDataReport from the DER of
// the detached message (parse, repository hand-over, report), beside CMS_verify of the same file and
// content from d2i_CMS_bio with a store holding the test root (chain, signature and content digest).
// The repository sits in a scratch drive root; its writes are part of every verification.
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
  const std::string hex = qv::EncodeStream(FixtureBytes("cms", "detached-binary.der"), qv::etHex);
  for (auto _ : state) {
    qv::TXmlDoc cms;
    qv::Asn1DerToTree(cms, hex);
    qv::TXmlDoc report;
    if (!qv::CmsSignedDataReport(cms, report, true, false, nullptr, nullptr)) state.SkipWithError("no report");
    benchmark::DoNotOptimize(report.NodeCount());
  }
}

void BM_OpensslCmsVerify(benchmark::State& state) {
  const std::string der = FixtureBytes("cms", "detached-binary.der");
  const std::string content = FixtureBytes("cms", "payload.txt");
  const std::string rootDer = FixtureBytes("pki", "root.cer");
  const auto* p = reinterpret_cast<const unsigned char*>(rootDer.data());
  X509* rootCert = d2i_X509(nullptr, &p, long(rootDer.size()));
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, rootCert);
  X509_VERIFY_PARAM_set_purpose(X509_STORE_get0_param(store), X509_PURPOSE_ANY);
  for (auto _ : state) {
    BIO* in = BIO_new_mem_buf(der.data(), int(der.size()));
    BIO* data = BIO_new_mem_buf(content.data(), int(content.size()));
    CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
    if (!cms || CMS_verify(cms, nullptr, store, data, nullptr, CMS_BINARY) != 1) state.SkipWithError("not verified");
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    BIO_free(in);
  }
  X509_STORE_free(store);
  X509_free(rootCert);
}

}  // namespace

BENCHMARK(BM_CmsSignedDataReport);
BENCHMARK(BM_OpensslCmsVerify);
BENCHMARK_MAIN();
