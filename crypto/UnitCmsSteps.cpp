// Per-signer and chain steps in their first form: each SignerInfo is tested for its structure and
// gets its "Signer" element with the first words; nothing is verified yet.
#include "crypto/UnitCmsSteps.h"

#include "common/UnitXmlDoc.h"

namespace qv {

void SignerCheckSignerInfo(CmsReportContext& Context, const TXmlDoc& SignerInfo) {
  Context.Result = CmsSignerInfoStructureOk(SignerInfo);
  if (!Context.Result) {
    ReportSetStatus(Context, "CmsSignerInfoStructureFailed");
    return;
  }
  Context.Signer = Context.Report->GetNode("Signers")->New("Signer");
  TXmlDoc& signature = *Context.Signer->GetNode("Signature");
  for (const char* word : {"Integrity", "Status", "ContentValidation", "ContentTypeValidation", "ChainValidation"})
    signature.GetNode(word)->SetValue("Unknown");
  signature.GetNode("TimestampValidation")->SetValue("None");
  const TXmlDoc* signed_ = SignerInfo.Lookup("{3}");
  const TXmlDoc* unsigned_ = SignerInfo.Lookup("{-1}");
  for (const TXmlDoc* attrs : {signed_ && signed_->Name() == "CONTEXT" ? signed_ : nullptr,
                               unsigned_ && unsigned_->Name() == "161" ? unsigned_ : nullptr}) {
    if (!attrs) continue;
    for (const TXmlDoc* attribute : attrs->Nodes()) {
      Context.Result = CmsAttributeStructureOk(*attribute);
      if (!Context.Result) ReportSetStatus(Context, "CmsSignerInfoAttributeStructureFailed");
    }
  }
}

void SignerHashSignedAttributes(CmsReportContext&) {}

void SignerFindCertificate(CmsReportContext&) {}

std::string SignerCheckSignature(CmsReportContext&) { return "Unknown"; }

void SignerSetMoment(CmsReportContext&, std::string_view, std::string_view) {}

void ReportMergeTstCertificates(CmsReportContext&, TXmlDoc&) {}

void ChainValidate(CmsReportContext&) {}

const TXmlDoc* ChainFindIssuer(CmsReportContext&, const TXmlDoc&) { return nullptr; }

const TXmlDoc* ChainFindCrl(CmsReportContext&, const TXmlDoc&) { return nullptr; }

void SignerAddException(CmsReportContext&, std::string_view, bool) {}

}  // namespace qv
