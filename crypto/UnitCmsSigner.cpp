/*
 * Turns one CMS SignerInfo into a "Signer" element of the report and judges it. TakeSignerInfo
 * finds the parts of the SignerInfo by position and name and stores them in the shared
 * CmsReportContext, where every later step reads them. The signed attributes are then written in
 * readable form and hashed, the signing certificate is found, and each time-stamp token goes
 * through a nested verifier run. The chain and RSA signature checks follow, and their words are
 * folded into "Integrity". SignerCheckSignerInfo fixes this order: attributes before their hash,
 * the certificate before the chain and signature checks.
 */
#include "crypto/UnitCmsSigner.h"

#include <string>
#include <string_view>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Templates.h"
#include "crypto/UnitAsn1Text.h"
#include "crypto/UnitCertificateTypes.h"
#include "crypto/UnitCmsChain.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitCmsOids.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "crypto/UnitX509Read.h"
#include "platform/PlatformHex.h"

namespace qv {

using namespace x509read;

namespace {

// The only signature algorithm SignerCheckSignature accepts; any other gives
// "SigningAlgorithmUnrecognized".
constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
// Reported as the algorithm of the "Hash" that ReadSignatureValue computes with kSha1, so the two
// must agree.
constexpr std::string_view kSha1Oid = "1.3.14.3.2.26";

// A negative index counts from the end: with 5 nodes, I = -2 becomes 3. An index outside the range
// gives nullptr, which callers test before use.
const TXmlDoc* At(const TXmlDoc& Element, int I) {
  const int count = Element.NodeCount();
  if (I < 0) I += count;
  return I >= 0 && I < count ? Element.Nodes()[size_t(I)] : nullptr;
}

// Also gives nullptr when the element has another name, which is how optional SignerInfo fields
// are told apart.
const TXmlDoc* NamedAt(const TXmlDoc& Element, int I, std::string_view Name) {
  const TXmlDoc* e = At(Element, I);
  return e && e->Name() == Name ? e : nullptr;
}

std::string ValueText(const TXmlDoc& Element) { return std::string(Attr(Element, "Value")); }

void SetText(TXmlDoc& Parent, std::string_view Path, std::string_view Text) { Parent.GetNode(Path)->SetValue(Text); }

// An empty result means the encoding failed. Callers must not let two failures compare equal.
std::string DerOf(const TXmlDoc& Tree) {
  std::string der;
  if (!Asn1TreeToDer(Tree, der)) return {};
  return der;
}

// The certificate the signer names: the issuer Name with the same DER and the same serial.
bool MatchesSignerId(const CmsReportContext& Context, const TXmlDoc& Certificate) {
  if (!Context.SignerId) return false;
  const TXmlDoc& tbs = Member(Certificate, 0);
  const std::string issuer = DerOf(Member(tbs, 3));
  return !issuer.empty() && issuer == DerOf(Member(*Context.SignerId, 0)) &&
         Attr(Member(tbs, 1), "Value") == Attr(Member(*Context.SignerId, 1), "Value");
}

// Searches the message's certificates, then the extra ones, by ChainDerSha1 of each. Only then
// does it try the repository, whose DER is held through ReportHoldObject under "__certificates__";
// the element that ReportHoldObject returns is what this function returns.
const TXmlDoc* FindByHash(CmsReportContext& Context, std::string_view Hash) {
  for (const TXmlDoc* container : {Context.MessageCerts, Context.ExtraCerts}) {
    if (!container) continue;
    for (const TXmlDoc* certificate : container->Nodes())
      if (ChainDerSha1(*certificate) == Hash) return certificate;
  }
  // Only a digest names a repository object, so no text of the message can name a file.
  if (!IsSha1Hex(Hash)) return nullptr;
  std::string der;
  if (!RepositoryFindObject(Hash, true, der)) return nullptr;
  return ReportHoldObject(Context, "__certificates__", der);
}

// Needs Context.SignatureValue to be set; the caller checks it. "Hash" is the SHA-1 in hex of the
// value text exactly as read.
void ReadSignatureValue(CmsReportContext& Context) {
  TXmlDoc& signature = *Context.Signer->GetNode("Signature");
  // Without an algorithm element the algorithm reads as empty, which no check accepts.
  SetText(signature, "Algorithm",
          Context.SignatureAlgorithm ? ValueText(Member(*Context.SignatureAlgorithm, 0)) : std::string());
  const std::string value = ValueText(*Context.SignatureValue);
  SetText(signature, "Value", value);
  SetText(signature, "HashAlgorithm", kSha1Oid);
  std::string hash;
  DigestEncoded(value, kSha1, etHex, hash);
  SetText(signature, "Hash", hash);
}

// Indices 1 and 2 are fixed, and index 3 counts only when it is context-tagged. The rest is read
// from the end, because unsignedAttrs ("161") are optional and come last. With them, -1 is "161",
// -2 the OCTETSTRING and -3 the SEQUENCE; without them, -1 is the OCTETSTRING and -2 the SEQUENCE.
// The fallbacks on the next lines cover both layouts.
void TakeSignerInfo(CmsReportContext& Context, const TXmlDoc& SignerInfo) {
  Context.SignerId = At(SignerInfo, 1);
  Context.SignerDigestAlgorithm = At(SignerInfo, 2);
  Context.SignedAttrs = NamedAt(SignerInfo, 3, "CONTEXT");
  Context.UnsignedAttrs = NamedAt(SignerInfo, -1, "161");
  Context.SignatureAlgorithm = NamedAt(SignerInfo, -2, "SEQUENCE");
  if (!Context.SignatureAlgorithm) Context.SignatureAlgorithm = NamedAt(SignerInfo, -3, "SEQUENCE");
  Context.SignatureValue = NamedAt(SignerInfo, -2, "OCTETSTRING");
  if (!Context.SignatureValue) Context.SignatureValue = NamedAt(SignerInfo, -1, "OCTETSTRING");
}

// An attribute no reader knows: its OID and the DER of its values, concatenated.
void WriteOtherAttribute(TXmlDoc& Parent, const TXmlDoc& Attribute) {
  TXmlDoc& other = *Parent.New("Attribute");
  SetText(other, "ID", ValueText(Member(Attribute, 0)));
  std::string content;
  for (const TXmlDoc* value : Member(Attribute, 1).Nodes()) content += DerOf(*value);
  SetText(other, "Content", content);
}

// Moves the words and resources of a token's report into the outer report.
void MergeTokenHeader(CmsReportContext& Context, TXmlDoc& TokenReport, bool Verified) {
  TXmlDoc& header = *TokenReport.GetNode("Header");
  bool words = false;
  if (TXmlDoc* exceptions = header.FindNode("Exceptions")) {
    while (exceptions->NodeCount() > 0) {
      TXmlDoc* word = exceptions->Nodes().front();
      ReportSetStatus(Context, word->Name());
      exceptions->DeleteNode(word);
      words = true;
    }
    header.DeleteNode(exceptions);
  }
  SetText(*Context.Signer, "Signature\\TimestampValidation", Verified && !words ? "OK" : "Failed");
  if (TXmlDoc* resources = header.FindNode("Resources")) {
    while (resources->NodeCount() > 0) {
      TXmlDoc* resource = resources->Nodes().front();
      if (!resource->PropValue("URL").empty())
        ReportAddResource(Context, resource->PropValue("Type"), resource->PropValue("URL"));
      resources->DeleteNode(resource);
    }
    header.DeleteNode(resources);
  }
}

// True when the walk of Signer visited every certificate with a verified signature, each valid at
// Moment (UTC stamp text) by its own dates, and ended at a self-issued root that is the pinned one:
// the only root this system trusts, also for time stamps.
bool ChainHoldsAtPinnedRoot(const TXmlDoc& Signer, std::string_view Moment) {
  const TXmlDoc* chain = Signer.Lookup("Chain");
  // With no chain or no moment nothing can be judged, so the answer is false.
  if (!chain || chain->NodeCount() == 0 || Moment.empty()) return false;
  for (const TXmlDoc* link : chain->Nodes()) {
    const TChainVisit visit = ChainVisitOf(*link);
    // The test is From <= Moment < To, on the text that StampToUTCStamp gives. A certificate whose
    // From equals the moment passes, and one whose To equals it fails.
    if (visit.SigStatus != "OK" || StampToUTCStamp(visit.From) > Moment || StampToUTCStamp(visit.To) <= Moment)
      return false;
  }
  // The last visit is the root. IsSha1Hex keeps a hash that is not 40 hex digits from matching.
  const TChainVisit root = ChainVisitOf(*chain->Nodes().back());
  return root.SelfIssued && IsSha1Hex(root.Hash) && root.Hash == PinnedRootDigest();
}

}  // namespace

// Examples: ("Unknown", "AB", "AB") gives "OK"; ("Failed", "AB", "AB") stays "Failed"; ("OK", "",
// "") gives "Failed".
std::string_view ContentWord(std::string_view Current, std::string_view Signed, std::string_view Reported) {
  if (Signed.empty() || Reported.empty() || Signed != Reported) return "Failed";
  return Current == "Unknown" ? std::string_view("OK") : Current;
}

// Node 0 of the attribute is its OID and node 1 its SET of values. The lambdas walk positions
// inside the first value: valueAt gives the "Value" attribute and textAt gives StringOf.
void SignerReadSignedAttribute(CmsReportContext& Context, const TXmlDoc& Attribute) {
  TXmlDoc& signer = *Context.Signer;
  TXmlDoc& attributes = *signer.GetNode("SignedAttributes");
  const std::string oid = ValueText(Member(Attribute, 0));
  const TXmlDoc& set = Member(Attribute, 1);
  const TXmlDoc& first = Member(set, 0);
  // [1][0][n]... below: positions inside the attribute's first value.
  auto valueAt = [&](std::initializer_list<size_t> Path) {
    const TXmlDoc* e = &first;
    for (size_t i : Path) e = &Member(*e, i);
    return ValueText(*e);
  };
  auto textAt = [&](std::initializer_list<size_t> Path) {
    const TXmlDoc* e = &first;
    for (size_t i : Path) e = &Member(*e, i);
    return StringOf(*e);
  };
  int id = 0;

  // These hold exactly one value. Of several, a reader of the first would vouch for a value the
  // signer may have meant beside others, and of none there is nothing to vouch for: they are
  // written as an attribute no reader knows, and the content checks fail. So is a message digest
  // that is no OCTET STRING of the digest's bytes (its digits as a text are not the digest).
  const bool digestOfOtherType = oid == kCmsMessageDigestOid && first.Name() != "OCTETSTRING";
  if ((oid == kCmsContentTypeOid || oid == kCmsMessageDigestOid || oid == kCmsSigningTimeOid) &&
      (set.NodeCount() != 1 || digestOfOtherType)) {
    WriteOtherAttribute(attributes, Attribute);
    // Marking the content words "Failed" here makes the verdict independent of any later
    // attribute. A signing time with more than one value is written the same way, and it yields no
    // moment.
    if (oid == kCmsContentTypeOid) signer.GetNode("Signature\\ContentTypeValidation")->SetValue("Failed");
    if (oid == kCmsMessageDigestOid) signer.GetNode("Signature\\ContentValidation")->SetValue("Failed");
    return;
  }
  if (oid == kCmsContentTypeOid) {
    const std::string value = ValueText(first);
    attributes.New("ContentType")->SetValue(value);
    TXmlDoc& word = *signer.GetNode("Signature\\ContentTypeValidation");
    // If the report has no "Content\Type" yet, its empty value makes the word "Failed".
    word.SetValue(ContentWord(word.Value(), value, Context.Report->ValueAt("Content\\Type")));
  } else if (oid == kCmsMessageDigestOid) {
    const std::string value = ValueText(first);
    attributes.New("MessageDigest")->SetValue(value);
    TXmlDoc& word = *signer.GetNode("Signature\\ContentValidation");
    word.SetValue(ContentWord(word.Value(), value, Context.Report->ValueAt("Content\\Hash")));
  } else if (oid == kCmsSigningTimeOid) {
    if (set.NodeCount() == 0) return;
    const std::string moment = ValueText(first);
    TXmlDoc& time = *attributes.New("SigningTime");
    SetText(time, "Moment", moment);
    SetText(time, "MomentUser", ReformatStamp(moment));
    // A verified token may replace this moment later (SignerSetMoment).
    SignerSetMoment(Context, moment, "SignedAttribute");
  } else if (oid == kCmsSigningCertificateOid) {
    // The nodes are checked before the walk of three levels. The value found there is what
    // SignerFindCertificate looks up as a certificate digest.
    if (set.NodeCount() && first.NodeCount() && Member(first, 0).NodeCount())
      attributes.New("SigningCertificate")->SetValue(valueAt({0, 0, 0}));
  } else if (Asn1MatchTemplates(Attribute, {1}, id)) {
    TXmlDoc& policy = *attributes.New("Policy");
    SetText(policy, "ID", valueAt({0}));
    SetText(policy, "HashAlgorithm", valueAt({1, 0, 0}));
    SetText(policy, "Hash", valueAt({1, 1}));
  } else if (Asn1MatchTemplates(Attribute, {17}, id)) {
    SetText(*attributes.New("Policy"), "ID", valueAt({0}));
  } else if (Asn1MatchTemplates(Attribute, {2}, id)) {
    attributes.New("Commitment")->SetValue(valueAt({0}));
  } else if (oid == "1.3.6.1.4.1.311.88.2.1") {
    attributes.New("CapicomDocumentName")->SetValue(Utf16HexToText(ValueText(first)));
  } else if (oid == "1.3.6.1.4.1.311.88.2.2") {
    attributes.New("CapicomDocumentDescription")->SetValue(Utf16HexToText(ValueText(first)));
  } else if (Asn1MatchTemplates(Attribute, {23}, id)) {
    TXmlDoc& tool = *attributes.New("SigningTool");
    SetText(tool, "ID", valueAt({0}));
    SetText(tool, "Company", textAt({1, 0}));
    SetText(tool, "Product", textAt({1, 1}));
    SetText(tool, "Version", textAt({1, 2}));
    SetText(tool, "Revision", textAt({1, 3}));
    SetText(tool, "URL", textAt({1, 4}));
    SetText(tool, "Method", valueAt({2, 0}));
    SetText(tool, "Description", textAt({2, 1}));
  } else if (Asn1MatchTemplates(Attribute, {28}, id)) {
    attributes.New("KestrinTerminalBinding")->SetValue(ValueText(first));
  } else if (Asn1MatchTemplates(Attribute, {29}, id)) {
    attributes.New("KestrinTimelimit")->SetValue(ValueText(first));
  } else {
    WriteOtherAttribute(attributes, Attribute);
  }
}

// Each early return leaves "Signature\Signed" unwritten. SignerCheckSignature then answers
// "HashAlgorithmUnrecognized": this happens with no signed attributes, with a digest OID not in
// DigestOids, on an encoding failure or with an empty digest.
void SignerHashSignedAttributes(CmsReportContext& Context) {
  if (!Context.Signer || !Context.SignedAttrs || !Context.SignerDigestAlgorithm) return;
  const std::string algorithm = ValueText(Member(*Context.SignerDigestAlgorithm, 0));
  int hashType = 0;
  if (!FindAlgorithmIndex(algorithm, DigestOids, hashType)) return;
  // The signature covers the attributes re-tagged as a SET OF, each in its received encoding.
  TXmlDoc set("SET");
  for (const TXmlDoc* attribute : Context.SignedAttrs->Nodes()) set.NewFromClone(attribute);
  std::string der, hash;
  if (!Asn1TreeToReceivedDer(set, der)) return;
  DigestEncoded(der, hashType, etHex, hash);
  if (hash.empty()) return;
  SetText(*Context.Signer, "Signature\\Signed\\HashAlgorithm", algorithm);
  SetText(*Context.Signer, "Signature\\Signed\\Hash", hash);
}

void SignerFindCertificate(CmsReportContext& Context) {
  Context.Certificate = nullptr;
  if (!Context.Signer) return;
  // The value of the "SigningCertificate" element is the digest that SignerReadSignedAttribute
  // took from the attribute.
  const TXmlDoc* attribute = Context.Signer->GetNode("SignedAttributes")->FindNode("SigningCertificate");
  if (attribute) {
    const TXmlDoc* found = FindByHash(Context, attribute->Value());
    // A certificate named by its hash counts only when it is the one the signer identifies.
    if (found && MatchesSignerId(Context, *found)) {
      Context.Certificate = found;
      return;
    }
  }
  // The fallback by issuer and serial searches only the message's own certificates.
  if (!Context.MessageCerts) return;
  for (const TXmlDoc* certificate : Context.MessageCerts->Nodes())
    if (MatchesSignerId(Context, *certificate)) {
      Context.Certificate = certificate;
      return;
    }
}

// Needs Context.Signer to be set. The first check that fails names the status. Only a failed RSA
// check adds "SignatureCheckConstraint" to the report as well as returning its status.
std::string SignerCheckSignature(CmsReportContext& Context) {
  TXmlDoc& signature = *Context.Signer->GetNode("Signature");
  if (signature.ValueAt("Algorithm") != kRsaEncryption) return "SigningAlgorithmUnrecognized";
  if (!signature.Lookup("Signed")) return "HashAlgorithmUnrecognized";
  if (!Context.Certificate) return "SigningCertificateNotFound";
  // A certificate that does not read back as it came would lend its key to other bytes than the ones received.
  if (!Asn1MatchesAny(*Context.Certificate, {kX509CertificateKind}) || !Asn1ReadsAsDer(*Context.Certificate))
    return "SigningCertificateStructureUnrecognized";
  std::string status;
  if (!RsaVerifyDigest(signature.ValueAt("Value"), X509PublicKeyText(*Context.Certificate),
                       signature.ValueAt("Signed\\Hash"), signature.ValueAt("Signed\\HashAlgorithm"), status))
    ReportSetStatus(Context, "SignatureCheckConstraint");
  return status;
}

// A moment is taken when none is set yet, when a token replaces a signed-attribute time, or when
// it is earlier. Example: attribute 10:00, then token 10:05: the token wins. A later token at
// 10:03 then replaces it, and one at 10:07 does not. Signed attributes are read before tokens, so
// an attribute never follows a token here. "MomentUser" is rewritten on every call.
void SignerSetMoment(CmsReportContext& Context, std::string_view Moment, std::string_view MomentType) {
  if (!Context.Signer) return;
  TXmlDoc& signature = *Context.Signer->GetNode("Signature");
  TXmlDoc& moment = *signature.GetNode("Moment");
  TXmlDoc& type = *signature.GetNode("MomentType");
  if (moment.Value().empty() || (type.Value() == "SignedAttribute" && MomentType == "TST") ||
      StampToUTCStamp(Moment) < StampToUTCStamp(moment.Value())) {
    moment.SetValue(Moment);
    type.SetValue(MomentType);
  }
  SetText(signature, "MomentUser", ReformatStamp(moment.Value()));
}

bool TokenVerifies(CmsReportContext& Context, const TXmlDoc& TokenReport) {
  if (TokenReport.ValueAt("Content\\Type") != kCmsTstInfoOid) return false;
  const TXmlDoc* signers = TokenReport.Lookup("Signers");
  // Only the last signer of the token is judged.
  const TXmlDoc* signer = signers && signers->NodeCount() ? signers->Nodes().back() : nullptr;
  if (!signer || signer->ValueAt("Signature\\Status") != "OK" ||
      signer->ValueAt("Signature\\ContentValidation") != "OK")
    return false;
  // An authority vouches for a moment only with a sound, unrevoked certificate meant for time stamps,
  // issued through a chain of CAs allowed to issue that keeps the certificate rules of RFC 5280,
  // each certificate valid at the moment it gives
  // (many tokens carry no signing time of their own, so their chain is judged at the genTime here).
  for (const char* word : {"CertificateSignatureCheckFailed", "IncompleteCertificateChain", "SigningCertificateNotFound",
                           "MissingUsageExtendedTimeStamping", "CertificateRevocationConstraint",
                           "CertificateRevocationPostConstraint", "MissingUsageCAFlag", "MissingUsageKeyCertSign",
                           "InvalidPathLength", "MissingUsageSigning", "CertificateExtensionRepeated",
                           "CriticalExtensionUnrecognized", "CertificateNameConstraint"})
    if (signer->Lookup(std::string("Exceptions\\") + word)) return false;
  // The chain is judged at the token's own genTime, converted like the chain dates.
  if (!ChainHoldsAtPinnedRoot(*signer, StampToUTCStamp(TokenReport.ValueAt("Content\\Data\\TST\\Stamp\\Moment"))))
    return false;
  // A token that carries a failed token of its own vouches for nothing.
  if (TokenReport.Lookup("Header\\Exceptions\\TimestampCheckConstraint")) return false;
  int hashType = 0;
  if (!FindAlgorithmIndex(TokenReport.ValueAt("Content\\Data\\TST\\Signature\\HashAlgorithm"), DigestOids, hashType))
    return false;
  const std::string& imprint = TokenReport.ValueAt("Content\\Data\\TST\\Signature\\Hash");
  std::string digest;
  // The outer signature value is digested with the token's hash algorithm. With no signature value
  // the digest stays empty, and the token fails.
  if (Context.SignatureValue) DigestEncoded(ValueText(*Context.SignatureValue), hashType, etHex, digest);
  return !digest.empty() && digest == imprint;
}

// "Status" reports only whether the nested run read the token; verification is recorded through
// "TimestampValidation". The first value of the attribute's SET is the token, and the nested run
// also gets the message's certificates and CRLs.
void SignerCheckTimestamp(CmsReportContext& Context, const TXmlDoc& Attribute) {
  TXmlDoc& token = *Context.Signer->GetNode("UnsignedAttributes")->New("Timestamp");
  SetText(token, "Status", "Failed");
  TXmlDoc& report = *token.New("SignedDataReport");
  const bool structure = CmsSignedDataReportNested(Context, Member(Member(Attribute, 1), 0), report, false, false,
                                                   Context.MessageCerts, Context.MessageCrls);
  if (!structure) {
    ReportSetStatus(Context, "TimestampCheckConstraint");
    SetText(*Context.Signer, "Signature\\TimestampValidation", "Failed");
    return;
  }
  SetText(token, "Status", "OK");
  const bool verified = TokenVerifies(Context, report);
  if (verified) {
    SignerSetMoment(Context, report.ValueAt("Content\\Data\\TST\\Stamp\\Moment"), "TST");
    ReportMergeTstCertificates(Context, report);
  }
  MergeTokenHeader(Context, report, verified);
}

// Entries are added only under a name the outer "Certificates" lacks. They are then deleted from
// the token report, so each appears once.
void ReportMergeTstCertificates(CmsReportContext& Context, TXmlDoc& TokenReport) {
  TXmlDoc* certificates = TokenReport.FindNode("Certificates");
  TXmlDoc& outer = *Context.Report->GetNode("Certificates");
  if (certificates) {
    for (const TXmlDoc* entry : certificates->Nodes())
      if (!outer.HasNode(entry->Name())) outer.NewFromClone(entry);
    TokenReport.DeleteNode(certificates);
  }
}

void SignerCheckSignerInfo(CmsReportContext& Context, const TXmlDoc& SignerInfo) {
  Context.Certificate = nullptr;
  Context.Result = CmsSignerInfoStructureOk(SignerInfo);
  if (!Context.Result) {
    ReportSetStatus(Context, "CmsSignerInfoStructureFailed");
    return;
  }
  TakeSignerInfo(Context, SignerInfo);
  // The "Signer" element is created only after the structure test passes.
  Context.Signer = Context.Report->GetNode("Signers")->New("Signer");
  TXmlDoc& signature = *Context.Signer->GetNode("Signature");
  // Words start as "Unknown", which ContentWord turns into "OK" only when the values match. With
  // no signed attributes the content words stay "Unknown", and Integrity is "Failed".
  for (const char* word : {"Integrity", "Status", "ContentValidation", "ContentTypeValidation", "ChainValidation"})
    SetText(signature, word, "Unknown");
  // "None" means no token was present, and Integrity accepts it like "OK".
  SetText(signature, "TimestampValidation", "None");

  if (Context.SignedAttrs) {
    for (const TXmlDoc* attribute : Context.SignedAttrs->Nodes()) {
      Context.Result = CmsAttributeStructureOk(*attribute);
      if (!Context.Result) {
        ReportSetStatus(Context, "CmsSignerInfoAttributeStructureFailed");
        continue;
      }
      SignerReadSignedAttribute(Context, *attribute);
    }
    SignerHashSignedAttributes(Context);
  }
  if (Context.SignatureValue) ReadSignatureValue(Context);
  // The certificate is found before the tokens and the chain walk, which read Context.Certificate.
  SignerFindCertificate(Context);
  if (Context.UnsignedAttrs) {
    for (const TXmlDoc* attribute : Context.UnsignedAttrs->Nodes()) {
      Context.Result = CmsAttributeStructureOk(*attribute);
      if (!Context.Result) {
        ReportSetStatus(Context, "CmsSignerInfoAttributeStructureFailed");
        continue;
      }
      if (ValueText(Member(*attribute, 0)) == kCmsTimeStampTokenOid) {
        SignerCheckTimestamp(Context, *attribute);
        continue;
      }
      WriteOtherAttribute(*Context.Signer->GetNode("UnsignedAttributes"), *attribute);
    }
  }
  // ChainValidate must run before the words below are combined, since one of them is
  // "ChainValidation".
  ChainValidate(Context);
  SetText(signature, "Status", SignerCheckSignature(Context));
  // All four words must be "OK". For example, with all four "OK" but a token whose validation is
  // "Failed", Integrity is still "Failed".
  const bool ok = signature.ValueAt("Status") == "OK" && signature.ValueAt("ChainValidation") == "OK" &&
                  signature.ValueAt("ContentValidation") == "OK" && signature.ValueAt("ContentTypeValidation") == "OK";
  const std::string& stamp = signature.ValueAt("TimestampValidation");
  SetText(signature, "Integrity", ok && (stamp == "None" || stamp == "OK") ? "OK" : "Failed");
}

}  // namespace qv
