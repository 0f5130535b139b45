// Signed messages come from files anyone may place in a watched folder. The input is DER read as a
// ContentInfo and verified into a report, its signers, time-stamp tokens and chains included; the
// message tree must come out unchanged. The repository lives in a temporary drive root of this
// process, and what a run stores is bounded per message.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCertificateTypes.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitLibEay32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    static char root[] = "/tmp/qv-fuzz-cms-XXXXXX";
    if (!mkdtemp(root) || setenv("QV_ROOT", root, 1) != 0) __builtin_trap();
    qv::LoadCryptoLibrary();
    qv::InstallAsn1Accessors();
    return true;
  }();
  (void)started;
  qv::TXmlDoc cms;
  qv::Asn1DerToTree(cms, qv::EncodeStream(std::string_view(reinterpret_cast<const char*>(data), size), qv::etHex));
  const std::string before = cms.XML();
  // The message's own certificates and CRLs once more as the extra containers, so that the signer's,
  // the issuer's and the CRL's searches through them run too.
  const qv::TXmlDoc* signedData = cms.Lookup("{1}\\{0}");
  const qv::TXmlDoc* extraCerts = (size & 4) && signedData ? signedData->Lookup("{3}") : nullptr;
  const qv::TXmlDoc* extraCrls = (size & 8) && signedData ? signedData->FindNode("161") : nullptr;
  qv::TXmlDoc report;
  qv::CmsSignedDataReport(cms, report, size & 1, size & 2, extraCerts, extraCrls);
  (void)qv::ReportHasPinnedChain(report.Lookup("Signers\\Signer"), "ICPQVKestrinPublisher", report);
  (void)report.XML();
  if (cms.XML() != before) __builtin_trap();
  return 0;
}
