// A stand-in of the certificate entries for the chain and signer tests while the entries are not
// linked in: the parts of an entry that the walk reads and writes. A weak symbol, so the real
// entries take its place as soon as they are in the library.
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitX509.h"
#include "crypto/UnitX509Read.h"

namespace qv {

__attribute__((weak)) TXmlDoc* ReportAddCertificate(CmsReportContext& Context, const TXmlDoc& Certificate,
                                                    std::string_view SignatureStatus, std::string_view RevocationStatus,
                                                    std::string_view NextUpdate, std::string_view ThisUpdate,
                                                    std::string_view RevocationDate) {
  using namespace x509read;
  const TXmlDoc& tbs = Member(Certificate, 0);
  std::string der, thumb;
  Asn1TreeToDer(Member(tbs, 5), der);
  DigestEncoded(der, 1, etHex, thumb);
  const std::string name = "C" + thumb;
  (Context.Signer ? Context.Signer->GetNode("Chain") : Context.Report->GetNode("Header\\Chain"))->New(name);
  TXmlDoc& certificates = *Context.Report->GetNode("Certificates");
  TXmlDoc* entry = certificates.FindNode(name);
  if (!entry) {
    entry = certificates.New(name);
    X509NameToReport(Member(tbs, 5), *entry->GetNode("Subject"));
    entry->GetNode("Validity\\From")->SetValue(Attr(Member(Member(tbs, 4), 0), "Value"));
    entry->GetNode("Validity\\To")->SetValue(Attr(Member(Member(tbs, 4), 1), "Value"));
    if (const TXmlDoc* extensions = tbs.FindNode("163")) {
      TXmlDoc& extended = *entry->GetNode("Extended");
      if (X509ExtensionsToReport(*extensions, extended)) X509CollectResources(extended, *entry->GetNode("Resources"));
    }
  }
  TXmlDoc& status = *entry->GetNode("Signature\\Status");
  if (status.Value().empty() || status.Value() == "OK") status.SetValue(SignatureStatus);
  TXmlDoc& revocation = *entry->GetNode("Revocation\\Status");
  if (revocation.Value().empty() || revocation.Value() == "OK") {
    revocation.SetValue(RevocationStatus);
    entry->GetNode("Revocation\\Moment")->SetValue(RevocationDate);
    entry->GetNode("Revocation\\Emission")->SetValue(ThisUpdate);
    entry->GetNode("Revocation\\Validity")->SetValue(NextUpdate);
  }
  Context.Walked.push_back(&Certificate);
  return entry;
}

}  // namespace qv
