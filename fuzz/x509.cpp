// Certificates, CRLs and their extensions come from any signed message. The input is DER; it is
// read as a certificate, a CRL (its shape and scope), a name, a general name and an extension list,
// and as a CRL and a certificate side by side; every reader must return true without changing the
// tree it reads. The certificate rules (repeated and unknown critical extensions, name constraints)
// read it as a certificate, and its first two members as an issuer and the certificate it constrains.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitX509.h"

namespace {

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
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  qv::Asn1DerToTree(tree, qv::EncodeStream(der, qv::etHex));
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

  (void)qv::X509ExtensionFaults(tree);
  (void)qv::X509NameConstraintsPermit(tree, tree);
  if (tree.NodeCount() >= 2) {
    (void)qv::X509NameConstraintsPermit(*tree.Nodes()[0], *tree.Nodes()[1]);
    (void)qv::X509ExtensionFaults(*tree.Nodes()[0]);
  }

  std::string status, thisUpdate, nextUpdate, revocation;
  Check(qv::CrlLookupSerial(tree, tree, status, thisUpdate, nextUpdate, revocation));
  // The CRL's shape and scope, and a SEQUENCE { CRL, certificate } as a list and what it answers for.
  qv::CrlMatchesShape(tree);
  const qv::TCrlScope scope = qv::CrlScopeOf(tree);
  Check(qv::CrlScopeCovers(scope, scope));
  Check(!(scope.Users || scope.Cas) || qv::CrlMatchesShape(tree));
  qv::CrlAnswersFor(tree, tree);
  if (tree.NodeCount() == 2) {
    const qv::TXmlDoc& crl = *tree.Nodes()[0];
    const qv::TXmlDoc& certificate = *tree.Nodes()[1];
    Check(!qv::CrlAnswersFor(crl, certificate) || qv::CrlMatchesShape(crl));
    Check(qv::CrlScopeCovers(qv::TCrlScope{true, true, {}}, qv::CrlScopeOf(crl)));
  }
  qv::X509CheckSignedObject(qv::kX509CertificateKind, tree, tree, status);
  qv::X509CheckSignedObject(qv::kX509CrlKind, tree, tree, status);
  Check(tree.XML() == before);
  return 0;
}
