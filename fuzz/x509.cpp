// Certificates, CRLs and their extensions come from any signed message. The input is DER; it is
// read as a certificate, a CRL, a name, a general name and an extension list, and every reader must
// return true without changing the tree it reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitX509.h"

namespace {

std::string Hex(const uint8_t* Data, size_t Size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * Size);
  for (size_t i = 0; i < Size; ++i) {
    out += digits[Data[i] >> 4];
    out += digits[Data[i] & 15];
  }
  return out;
}

void Check(bool Ok) {
  if (!Ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = [] {
    qv::LoadCryptoLibrary();
    return true;
  }();
  (void)loaded;
  qv::TXmlDoc tree;
  qv::Asn1DerToTree(tree, Hex(data, size));
  const std::string before = tree.XML();

  qv::TXmlDoc report;
  Check(qv::X509NameToReport(tree, report));
  Check(qv::X509GeneralNameToReport(tree, report));
  qv::TXmlDoc extended;
  Check(qv::X509ExtensionsToReport(tree, extended));
  Check(qv::CrlExtensionsToReport(tree, extended));
  for (const qv::TXmlDoc* member : tree.Nodes()) {
    Check(qv::X509ExtensionsToReport(*member, extended));
    Check(qv::X509GeneralNameToReport(*member, report));
  }
  qv::TXmlDoc resources;
  Check(qv::X509CollectResources(extended, resources));

  std::string status, thisUpdate, nextUpdate, revocation;
  Check(qv::CrlLookupSerial(tree, tree, status, thisUpdate, nextUpdate, revocation));
  qv::X509CheckSignedObject(qv::kX509CertificateKind, tree, tree, status);
  qv::X509CheckSignedObject(qv::kX509CrlKind, tree, tree, status);
  Check(tree.XML() == before);
  return 0;
}
