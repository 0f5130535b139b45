// A signing request comes as document text: a "SIGNEDDATA" element whose attributes are the builder's
// parameters (policy, commitments, further attributes, certificates, content, key). The element is
// encoded through the DER writer, as a decoded request value would be, and its parameters are handed
// to CreateSignedData. Neither may crash; the writer must never sign in store mode; the request
// tree must come out of the writer unchanged, and a message built must read back as one element.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsBuild.h"
#include "crypto/UnitLibEay32.h"

namespace {

void ExpectOneMessage(const std::string& Der) {
  qv::TXmlDoc back;
  if (qv::Asn1DerToTree(back, Der) <= 0 || back.FindProperty("Trailing") || qv::Asn1HoldsInexact(back))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    static char root[] = "/tmp/qv-fuzz-cms-build-XXXXXX";
    if (!mkdtemp(root) || setenv("QV_ROOT", root, 1) != 0) __builtin_trap();
    qv::LoadCryptoLibrary();
    qv::InstallAsn1Accessors();
    qv::InstallCmsSignedDataBuilder();
    return true;
  }();
  (void)started;

  qv::TXmlDoc request;
  request.SetXML(std::string_view(reinterpret_cast<const char*>(data), size));
  request.SetName("SIGNEDDATA");
  const std::string before = request.XML();
  const bool storeMode = !request.PropValue("CertificateCode").empty() ||
                         !request.PropValue("CertificateFileName").empty();
  std::string der;
  if (qv::Asn1TreeToDer(request, der)) {
    if (storeMode) __builtin_trap();
    ExpectOneMessage(der);
  }
  if (request.XML() != before) __builtin_trap();

  qv::TSignedDataArgs args;
  for (int n = 0; n < 4; ++n) {
    const std::string& cert = request.PropValue("Certificate" + std::to_string(n));
    if (cert.empty()) break;
    args.Certificates.push_back(cert);
  }
  args.Pvk = request.PropValue("Pvk");
  args.Content = request.PropValue("Content");
  args.Type = request.PropValue("Type");
  args.Binary = qv::TXmlDoc::TextAsBool(request.PropValue("Binary"));
  args.Hash = request.PropValue("Hash");
  args.Policy = request.PropValue("Policy");
  args.Commitment = request.PropValue("Commitment");
  args.SigningTime = !(size & 1);
  args.Dettached = size & 2;
  args.DocumentName = request.PropValue("DocumentName");
  args.DocumentDescription = request.PropValue("DocumentDescription");
  args.Attributes = request.PropValue("Attributes");
  std::string result;
  if (qv::CreateSignedData(args, result) != !result.empty()) __builtin_trap();
  if (!result.empty()) ExpectOneMessage(result);
  return 0;
}
