// The CMS SignedData verifier's driver: the structure tests, the report down to the signer level,
// the content and its digest, the TSTInfo, a message without signers, the hand-over of the message's
// certificates and CRLs to the repository, and the status and resource bookkeeping all steps share.
#include "crypto/UnitCmsReport.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitListUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Templates.h"
#include "crypto/UnitCmsChain.h"
#include "crypto/UnitCmsOids.h"
#include "crypto/UnitCmsSteps.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "crypto/UnitX509Read.h"
#include "platform/PlatformHex.h"

namespace qv {

using namespace x509read;

namespace {


constexpr std::string_view kDownloadFixableWords =
    "IncompleteCertificateChain,CertificateRevocationOldCRL,RevocationListInvalid,RevocationListNotFound,"
    "RevocationListUnknown";

bool IsNamed(const TXmlDoc* Element, std::string_view Name) { return Element && Element->Name() == Name; }

// Member I counted from the end when negative; none outside the list.
const TXmlDoc* At(const TXmlDoc& Element, int I) {
  const int count = Element.NodeCount();
  if (I < 0) I += count;
  return I >= 0 && I < count ? Element.Nodes()[static_cast<size_t>(I)] : nullptr;
}

std::string ValueOf(const TXmlDoc* Element) { return Element ? Element->PropValue("Value") : std::string(); }

void SetText(TXmlDoc& Parent, std::string_view Path, std::string_view Text) {
  Parent.GetNode(Path)->SetValue(Text);
}

// The structure tests require every element they pass to carry the tag its place requires (a SET
// where a SEQUENCE belongs is no ContentInfo), and the whole message to be DER: a length in another
// form than DER's would be judged as other bytes than the ones received.
bool ContentInfoOk(const TXmlDoc& Cms) {
  if (Cms.Name() != "SEQUENCE" || Cms.NodeCount() != 2 || !Asn1ReadsAsDer(Cms)) return false;
  const TXmlDoc* oid = At(Cms, 0);
  const TXmlDoc* wrapper = At(Cms, 1);
  return IsNamed(oid, "OID") && oid->PropValue("Value") == kCmsSignedDataOid && IsNamed(wrapper, "CONTEXT") &&
         wrapper->NodeCount() == 1 && IsNamed(At(*wrapper, 0), "SEQUENCE");
}

// SEQUENCE { OID, [0] { OCTET STRING } optional }.
bool EncapContentInfoOk(const TXmlDoc& Encap) {
  if (Encap.Name() != "SEQUENCE" || !IsNamed(At(Encap, 0), "OID")) return false;
  if (Encap.NodeCount() == 1) return true;
  const TXmlDoc* wrapper = At(Encap, 1);
  return Encap.NodeCount() == 2 && IsNamed(wrapper, "CONTEXT") && wrapper->NodeCount() == 1 &&
         IsNamed(At(*wrapper, 0), "OCTETSTRING");
}

// version, digestAlgorithms, encapContentInfo, certificates [0] and crls [1] (each optional, in
// that order), signerInfos; nothing else.
bool SignedDataOk(const TXmlDoc& SignedData) {
  const int count = SignedData.NodeCount();
  if (count < 4 || !IsNamed(At(SignedData, 0), "INTEGER") || !IsNamed(At(SignedData, 1), "SET") ||
      !IsNamed(At(SignedData, 2), "SEQUENCE") || !IsNamed(At(SignedData, -1), "SET"))
    return false;
  for (const TXmlDoc* algorithm : At(SignedData, 1)->Nodes())
    if (!CmsAlgorithmIdentifierOk(algorithm)) return false;
  if (!EncapContentInfoOk(*At(SignedData, 2))) return false;
  int next = 3;
  if (IsNamed(At(SignedData, next), "CONTEXT")) ++next;
  if (IsNamed(At(SignedData, next), "161")) ++next;
  return next == count - 1;
}

// ---- Repository -------------------------------------------------------------------------------

std::string Sha1OfDer(std::string_view DerHex) {
  std::string hex;
  DigestEncoded(DerHex, kSha1, etHex, hex);
  return hex;
}

// The link of a CRL without an authority key identifier (a version 1 CRL has no extensions): the
// subject key identifier of the message's certificate that signed it, under which the chain walk
// looks for its issuer's CRL; '' when no certificate of the message signed it.
std::string CrlLinkOfSigner(const CmsReportContext& Context, const TXmlDoc& Crl) {
  for (const TXmlDoc* container : {Context.MessageCerts, Context.ExtraCerts}) {
    if (!container) continue;
    for (const TXmlDoc* certificate : container->Nodes()) {
      const TXmlDoc& subject = CertificateField(Member(*certificate, kSignedBody), TCertificateField::Subject);
      std::string status;
      if (!ChainNamesEqual(subject, CrlIssuerName(Crl)) || !X509CheckCrlSignature(Crl, *certificate, status)) continue;
      const std::string link = RepositoryKeyLink(*certificate);
      if (link.ends_with(".cer")) return link.substr(0, link.size() - 4) + ".crl";
    }
  }
  return {};
}

}  // namespace

void ReportHandOverToRepository(CmsReportContext& Context, const TXmlDoc& Tree) {
  CmsReportContext& root = CmsRootContext(Context);
  if (root.StoredObjects >= kCmsMaxStoredObjects) return;
  std::string der;
  if (!Asn1TreeToReceivedDer(Tree, der) || der.size() / 2 > kCmsMaxStoredObjectBytes) return;
  ++root.StoredObjects;
  bool crl = false;
  std::string link = RepositoryKeyLink(Tree, &crl);
  std::string signerLink;
  if (crl && link.empty()) link = signerLink = CrlLinkOfSigner(Context, Tree);
  const std::string name = Sha1OfDer(der);
  std::string linked;
  const bool hasLink = !link.empty() && RepositoryResolveLink(link, linked);
  if (hasLink && !EqualText(linked, name)) {
    Context.Pending.push_back({&Tree, crl, link});
    return;
  }
  // An object stored already under its own link would be written again byte for byte: every
  // verification of the same file would rewrite the folder.
  std::string stored;
  if ((hasLink || link.empty()) && RepositoryFindObject(name, true, stored) && stored == der) return;
  RepositoryAddCertOrCrl(signerLink, {}, der, true, &Tree);
}

void ReportStorePendingObjects(CmsReportContext& Context) {
  // A message no walk of which reached the pinned root takes over no link: its own root would vouch.
  std::vector<std::unique_ptr<TXmlDoc>> issuers;
  if (!Context.Pending.empty())
    for (const std::string& der : Context.PinnedWalks) {
      issuers.push_back(std::make_unique<TXmlDoc>());
      Asn1DerToTree(*issuers.back(), der);
    }
  if (issuers.empty()) Context.Pending.clear();
  const auto signs = [](const TPendingObject& Pending, const TXmlDoc& Issuer) {
    std::string status;
    return Pending.Crl ? X509CheckCrlSignature(*Pending.Tree, Issuer, status)
                       : X509CheckCertificateSignature(*Pending.Tree, Issuer, status);
  };
  for (const TPendingObject& pending : Context.Pending) {
    const TXmlDoc* voucher = nullptr;
    for (const auto& issuer : issuers)
      if (signs(pending, *issuer)) {
        voucher = issuer.get();
        break;
      }
    bool vouched = voucher != nullptr;
    if (!vouched) {
      std::string linkedDer;
      TXmlDoc linked;
      vouched = RepositoryFindObject(pending.Link, true, linkedDer) && Asn1DerToTree(linked, linkedDer) > 0 &&
                signs(pending, linked);
    }
    if (!vouched) continue;
    if (pending.Crl) {
      std::string oldDer;
      if (RepositoryFindObject(pending.Link, true, oldDer)) {
        TXmlDoc old;
        Asn1DerToTree(old, oldDer);
        // A CRL of narrower scope, or an older one, would lose revocations that the held one
        // answers for; a held one that answers for nothing (or is none) any CRL may replace, and so
        // may one that the issuer vouching for the new one did not sign (a list under its link by
        // another key, dated as late as its maker liked).
        const std::string then = StampToUTCStamp(CrlThisUpdate(old));
        const std::string now = StampToUTCStamp(CrlThisUpdate(*pending.Tree));
        std::string status;
        const TCrlScope held =
            !voucher || X509CheckCrlSignature(old, *voucher, status) ? CrlScopeOf(old) : TCrlScope{};
        if (now.empty() || !CrlScopeCovers(CrlScopeOf(*pending.Tree), held)) continue;
        if ((held.Users || held.Cas) && now < then) continue;
      }
    }
    // A link the object does not name itself came from the certificate that signed it.
    RepositoryAddCertOrCrl(RepositoryKeyLink(*pending.Tree).empty() ? pending.Link : std::string(), {}, {}, true,
                           pending.Tree);
  }
  Context.Pending.clear();
}

namespace {

// ---- Content ----------------------------------------------------------------------------------

// Content octets of an implicit [n] INTEGER in decimal: more than 10 digits stay as they are, what
// is no 32-bit number gives "0" (and Bad).
std::string AccuracyPart(const TXmlDoc* Part, bool& Bad) {
  if (!Part) return "0";
  const std::string hex = Part->PropValue("Value");
  if (hex.size() > 10) return hex;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
  if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size() || v > 0xFFFFFFFFu) {
    Bad = true;
    return "0";
  }
  return std::to_string(v);
}

const TXmlDoc* TaggedChild(const TXmlDoc& Element, std::string_view Tag) {
  for (const TXmlDoc* child : Element.Nodes())
    if (child->Name() == "ENTITY" && child->PropValue("Tag") == Tag) return child;
  return nullptr;
}

// The moment of a TSTInfo's genTime. A fraction of a second (which time-stamp authorities may give)
// is no time the DER reader types, so such a genTime stays an ENTITY: its whole second is read as the
// reader reads a GENTIME, and the fraction's first three digits give the milliseconds. '' when the
// element is no genTime.
std::string TstGenTimeMoment(const TXmlDoc* Element) {
  if (IsNamed(Element, "GENTIME")) return ValueOf(Element);
  if (!IsNamed(Element, "ENTITY") || Element->PropValue("Tag") != "24" || Element->NodeCount() > 0) return {};
  std::string text;
  constexpr size_t kWholeDigits = 14;  // YYYYMMDDhhmmss
  if (!hex::Decode(Element->PropValue("Value"), text) || text.size() < kWholeDigits + 3 || text[kWholeDigits] != '.' ||
      text.back() != 'Z')
    return {};
  const std::string_view fraction = std::string_view(text).substr(kWholeDigits + 1, text.size() - kWholeDigits - 2);
  for (char c : fraction)
    if (c < '0' || c > '9') return {};
  TXmlDoc whole;
  if (Asn1DerToTree(whole, "180F" + hex::Encode(text.substr(0, kWholeDigits) + "Z")) != 1 || whole.Name() != "GENTIME")
    return {};
  std::string moment = ValueOf(&whole);
  if (moment.size() < 23 || moment[19] != '.') return {};
  std::string milliseconds(fraction.substr(0, 3));
  milliseconds.resize(3, '0');
  return moment.replace(20, 3, milliseconds);
}

bool TstInfoShapeOk(const TXmlDoc& T) {
  return T.Name() == "SEQUENCE" && T.NodeCount() >= 5 && IsNamed(At(T, 0), "INTEGER") && IsNamed(At(T, 1), "OID") &&
         IsNamed(At(T, 2), "SEQUENCE") && At(T, 2)->NodeCount() == 2 && IsNamed(At(*At(T, 2), 0), "SEQUENCE") &&
         IsNamed(At(T, 3), "INTEGER") && !TstGenTimeMoment(At(T, 4)).empty();
}

bool RunReport(CmsReportContext& C, const TXmlDoc& Cms) {
  TXmlDoc& report = *C.Report;
  C.Result = false;
  report.SetName("SignedDataReport");
  SetText(report, "Header\\Algorithm", kCmsReportAlgorithm);

  C.Result = ContentInfoOk(Cms);
  if (!C.Result) {
    ReportSetStatus(C, "CmsStructureFailed");
    return false;
  }
  const TXmlDoc& signedData = *At(*At(Cms, 1), 0);
  C.Result = SignedDataOk(signedData);
  if (!C.Result) {
    ReportSetStatus(C, "CmsSignedDataStructureFailed");
    return false;
  }

  C.EncapContent = At(signedData, 2);
  if (signedData.NodeCount() > 4 && IsNamed(At(signedData, 3), "CONTEXT")) C.MessageCerts = At(signedData, 3);
  for (const TXmlDoc* child : signedData.Nodes())
    if (child->Name() == "161") {
      C.MessageCrls = child;
      break;
    }
  C.SignerInfos = At(signedData, -1);

  for (const TXmlDoc* container : {C.MessageCerts, C.MessageCrls})
    if (container)
      for (const TXmlDoc* object : container->Nodes()) ReportHandOverToRepository(C, *object);

  SetText(report, "Header\\Type", kCmsSignedDataOid);
  SetText(report, "Header\\Version", ValueOf(At(signedData, 0)));
  const std::string contentType = C.EncapContent->PropValueAt("OID", "Value");
  SetText(report, "Content\\Type", contentType);

  const TXmlDoc* e = C.EncapContent->Lookup("CONTEXT\\OCTETSTRING");
  const std::string eValue = e ? e->PropValue("Value") : std::string();
  const bool binary = e && AttrBool(*e, "Binary");
  const size_t size = binary ? eValue.size() / 2 : eValue.size();
  SetText(report, "Content\\Size", std::to_string(size));
  if (size == 0) {
    ReportSetStatus(C, "CmsSignedDataContentMissing");
  } else if (C.IncludeContent) {
    SetText(report, "Content\\Data", eValue);
    SetText(report, "Content\\Binary", e->PropValue("Binary"));
  }
  if (contentType == kCmsTstInfoOid) ReportParseTstInfo(C);

  const std::string hashAlgorithm = signedData.PropValueAt("{1}\\{0}\\{0}", "Value");
  SetText(report, "Content\\HashAlgorithm", hashAlgorithm);
  std::string contentHash;
  int hashType = 0;
  if (size != 0 && FindAlgorithmIndex(hashAlgorithm, DigestOids, hashType)) {
    if (binary)
      DigestEncoded(eValue, hashType, etHex, contentHash);
    else
      DigestText(eValue, hashType, contentHash);
  }
  SetText(report, "Content\\Hash", contentHash);

  if (C.SignerInfos->NodeCount() == 0 && size == 0 && C.MessageCerts && C.MessageCerts->NodeCount() > 0) {
    TXmlDoc& header = *report.GetNode("Header");
    for (const char* name : {"Algorithm", "Type", "Version", "Status", "Exceptions"})
      while (header.HasNode(name)) header.DeleteNode(name);
    while (report.HasNode("Content")) report.DeleteNode("Content");
    C.Certificate = At(*C.MessageCerts, 0);
    ChainValidate(C);
  } else {
    for (const TXmlDoc* signerInfo : C.SignerInfos->Nodes()) {
      C.Certificate = nullptr;
      SignerCheckSignerInfo(C, *signerInfo);
    }
  }

  ReportStorePendingObjects(C);
  report.GetNode("Certificates")->SortNodes(false, "Subject\\CN");
  ReportSetStatus(C, "OK");
  return C.Result;
}

}  // namespace

CmsReportContext& CmsRootContext(CmsReportContext& Context) {
  CmsReportContext* c = &Context;
  while (c->Outer) c = c->Outer;
  return *c;
}

bool CmsAlgorithmIdentifierOk(const TXmlDoc* Algorithm) {
  return IsNamed(Algorithm, "SEQUENCE") && (Algorithm->NodeCount() == 1 || Algorithm->NodeCount() == 2) &&
         IsNamed(At(*Algorithm, 0), "OID");
}

bool CmsSignerInfoStructureOk(const TXmlDoc& SignerInfo) {
  const int count = SignerInfo.NodeCount();
  if (SignerInfo.Name() != "SEQUENCE" || count < 5 || !IsNamed(At(SignerInfo, 0), "INTEGER")) return false;
  // issuerAndSerialNumber: the issuer Name and the serial.
  const TXmlDoc* sid = At(SignerInfo, 1);
  if (!IsNamed(sid, "SEQUENCE") || sid->NodeCount() != 2 || !IsNamed(At(*sid, 0), "SEQUENCE") ||
      !IsNamed(At(*sid, 1), "INTEGER"))
    return false;
  if (!CmsAlgorithmIdentifierOk(At(SignerInfo, 2))) return false;
  // signedAttrs [0] optional, signatureAlgorithm, signature, unsignedAttrs [1] optional.
  int next = 3;
  if (IsNamed(At(SignerInfo, next), "CONTEXT")) ++next;
  if (!CmsAlgorithmIdentifierOk(At(SignerInfo, next++)) || !IsNamed(At(SignerInfo, next++), "OCTETSTRING")) return false;
  if (IsNamed(At(SignerInfo, next), "161")) ++next;
  return next == count;
}

bool CmsAttributeStructureOk(const TXmlDoc& Attribute) {
  return Attribute.Name() == "SEQUENCE" && Attribute.NodeCount() == 2 && IsNamed(At(Attribute, 0), "OID") &&
         IsNamed(At(Attribute, 1), "SET");
}

bool IsDownloadFixableWord(std::string_view Word) { return IndexInList(kDownloadFixableWords, Word, ",") >= 0; }

void ReportSetStatus(CmsReportContext& Context, std::string_view Word) {
  TXmlDoc& header = *Context.Report->GetNode("Header");
  TXmlDoc& status = *header.GetNode("Status");
  if (status.Value().empty()) status.SetValue(Word);
  if (Word == "OK") return;
  header.GetNode("Exceptions")->New(Word);
  if (IsDownloadFixableWord(Word)) ReportSetNeedUpdate(Context);
}

void ReportSetNeedUpdate(CmsReportContext& Context) {
  Context.Report->GetNode("Header\\Resources")->SetPropValue("NeedUpdate", "1");
}

void ReportAddResource(CmsReportContext& Context, std::string_view Type, std::string_view Url) {
  std::string key;
  DigestText(std::string(Type) + "::" + std::string(Url), kSha1, key);
  TXmlDoc& resources = *Context.Report->GetNode("Header\\Resources");
  TXmlDoc* resource = resources.FindNode("R" + key);
  if (!resource) resource = resources.New("R" + key);
  resource->SetPropValue("Type", Type);
  resource->SetPropValue("URL", Url);
}

void ReportParseTstInfo(CmsReportContext& Context) {
  const TXmlDoc* e = Context.EncapContent ? Context.EncapContent->Lookup("CONTEXT\\OCTETSTRING") : nullptr;
  const std::string hex = e ? e->PropValue("Value") : std::string();
  TXmlDoc t;
  if (hex::IsHex(hex)) Asn1DerToTree(t, hex);
  bool bad = !TstInfoShapeOk(t) || !Asn1ReadsAsDer(t);

  TXmlDoc& tst = *Context.Report->GetNode("Content\\Data\\TST");
  SetText(tst, "Version", t.PropValueAt("{0}", "Value"));
  SetText(tst, "Policy", t.PropValueAt("{1}", "Value"));
  SetText(tst, "Signature\\HashAlgorithm", t.PropValueAt("{2}\\{0}\\{0}", "Value"));
  SetText(tst, "Signature\\Hash", t.PropValueAt("{2}\\{1}", "Value"));
  SetText(tst, "SerialNumber", t.PropValueAt("{3}", "Value"));
  const std::string genTime = TstGenTimeMoment(At(t, 4));
  const std::string moment = genTime.empty() ? t.PropValueAt("{4}", "Value") : genTime;
  SetText(tst, "Stamp\\Moment", moment);
  SetText(tst, "Stamp\\MomentUser", ReformatStamp(moment));

  const TXmlDoc* accuracy = IsNamed(At(t, 5), "SEQUENCE") ? At(t, 5) : nullptr;
  std::string seconds = "0";
  if (accuracy && accuracy->Lookup("INTEGER")) seconds = accuracy->PropValueAt("INTEGER", "Value");
  SetText(tst, "Precision\\Seconds", seconds);
  SetText(tst, "Precision\\Mili", accuracy ? AccuracyPart(TaggedChild(*accuracy, "128"), bad) : "0");
  SetText(tst, "Precision\\Micro", accuracy ? AccuracyPart(TaggedChild(*accuracy, "129"), bad) : "0");

  const TXmlDoc* ordering = IsNamed(At(t, 5), "BOOLEAN") ? At(t, 5) : IsNamed(At(t, 6), "BOOLEAN") ? At(t, 6) : nullptr;
  SetText(tst, "Ordering", ValueOf(ordering));

  std::string nonce = "0";
  for (int i = 5; i < t.NodeCount(); ++i) {
    const TXmlDoc& member = *At(t, i);
    if (member.Name() == "INTEGER") {
      nonce = member.PropValue("Value");
      break;
    }
    if (!((i == 5 && member.Name() == "SEQUENCE") || member.Name() == "BOOLEAN")) break;
  }
  SetText(tst, "Nonce", nonce);

  if (const TXmlDoc* tsa = t.Lookup("CONTEXT")) {
    TXmlDoc& target = *tst.GetNode("TSA");
    if (const TXmlDoc* name = At(*tsa, 0)) X509GeneralNameToReport(*name, target);
  }
  // A TSTInfo that is not one, or whose accuracy is no number, is reported, never guessed at.
  if (bad) ReportSetStatus(Context, "CmsSignedDataStructureFailed");
}

bool MomentAtOrAfter(CmsReportContext& Context, std::string_view Date) {
  if (!Context.Signer) return false;
  const std::string& moment = Context.Signer->GetNode("Signature\\Moment")->Value();
  if (moment.empty()) return false;
  return StampToUTCStamp(moment) >= StampToUTCStamp(Date);
}

namespace {

CmsReportContext NewContext(TXmlDoc& Report, bool IncludeContent, bool IncludeCertData, const TXmlDoc* ExtraCerts,
                            const TXmlDoc* ExtraCrls) {
  CmsReportContext context;
  context.Report = &Report;
  context.IncludeContent = IncludeContent;
  context.IncludeCertData = IncludeCertData;
  context.ExtraCerts = ExtraCerts;
  context.ExtraCrls = ExtraCrls;
  return context;
}

}  // namespace

bool CmsSignedDataReport(const TXmlDoc& Cms, TXmlDoc& Report, bool IncludeContent, bool IncludeCertData,
                         const TXmlDoc* ExtraCerts, const TXmlDoc* ExtraCrls) {
  CmsReportContext context = NewContext(Report, IncludeContent, IncludeCertData, ExtraCerts, ExtraCrls);
  return RunReport(context, Cms);
}

bool CmsSignedDataReportNested(CmsReportContext& Outer, const TXmlDoc& Cms, TXmlDoc& Report, bool IncludeContent,
                               bool IncludeCertData, const TXmlDoc* ExtraCerts, const TXmlDoc* ExtraCrls) {
  CmsReportContext context = NewContext(Report, IncludeContent, IncludeCertData, ExtraCerts, ExtraCrls);
  context.Depth = Outer.Depth + 1;
  context.Outer = &Outer;
  if (context.Depth > kCmsMaxTokenDepth) {
    Report.SetName("SignedDataReport");
    SetText(Report, "Header\\Algorithm", kCmsReportAlgorithm);
    return false;
  }
  return RunReport(context, Cms);
}

}  // namespace qv
