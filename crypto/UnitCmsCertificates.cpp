// Certificate entries of the verification report: one entry per subject name, written by the first
// certificate of that subject that a chain walk visits; later visits only update the statuses. Each
// visit also leaves its own facts on the chain list, which entries shared by name cannot give.
#include <string>
#include <utility>
#include <string_view>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCAPICOM.h"
#include "crypto/UnitCertificateTypes.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitX509.h"
#include "crypto/UnitX509Read.h"

namespace qv {

using namespace x509read;

namespace {

constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";

// '' for a tree that does not give back the bytes it was read from: no digest of other bytes.
std::string Sha1OfTree(const TXmlDoc& Tree, std::string* Der = nullptr) {
  std::string der, hex;
  // Asn1TreeToReceivedDer failing returns '' before Der is set, so the caller's copy stays empty
  // and its size reads as 0.
  if (!Asn1TreeToReceivedDer(Tree, der)) return {};
  DigestEncoded(der, kSha1, etHex, hex);
  if (Der) *Der = std::move(der);
  return hex;
}

void SetText(TXmlDoc& Parent, std::string_view Path, std::string_view Text) { Parent.GetNode(Path)->SetValue(Text); }

// A stamp followed by its display copy.
void SetStamp(TXmlDoc& Parent, std::string_view Name, std::string_view Stamp) {
  SetText(Parent, Name, Stamp);
  SetText(Parent, std::string(Name) + "User", ReformatStamp(Stamp));
}

// An INTEGER's decimal "Value"; anything that is no small number reads as 0.
int64_t SmallInteger(std::string_view Text) {
  // More than nine characters, or a lone "-", reads as 0, so the loop stays far below the int64_t
  // range.
  if (Text.empty() || Text.size() > 9) return 0;
  int64_t v = 0;
  bool negative = Text.front() == '-';
  for (char c : Text.substr(negative ? 1 : 0)) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

bool InRootStore(std::string_view Hash) {
  // The hash counts as in a root store when either of the two store lookups finds it.
  return IsCertificateInStore(Hash, false, true) || IsCertificateInStore(Hash, true, true);
}

void WritePublicKey(TXmlDoc& PublicKey, const TXmlDoc& Tbs) {
  // Positions follow the TBSCertificate with its version present: 3 issuer, 4 validity, 5 subject,
  // 6 the public key info, whose member 0 holds the algorithm OID.
  const TXmlDoc& info = Member(Tbs, 6);
  const std::string_view type = Attr(Member(Member(info, 0), 0), "Value");
  SetText(PublicKey, "Type", type);
  // Only RSA keys get a size and value; any other key leaves just its Type.
  if (type != kRsaEncryption) return;
  // The key block is the one step whose failure leaves the entry as far as it got.
  try {
    const std::string key = Transcode(Attr(Member(info, 1), "Value"), etHex, etBase64);
    // RsaKeySize counts bytes of the base64 key, so a result of 256 is written as "2048".
    SetText(PublicKey, "Size", std::to_string(RsaKeySize(key) * 8));
    SetText(PublicKey, "Value", key);
  } catch (const EDecodeError&) {
  }
}

void FillEntry(TXmlDoc& Entry, const TXmlDoc& Tbs, const TXmlDoc* Extended) {
  X509NameToReport(Member(Tbs, 3), *Entry.GetNode("Issuer"));
  SetText(Entry, "SerialNumber", Attr(Member(Tbs, 1), "Value"));
  X509NameToReport(Member(Tbs, 5), *Entry.GetNode("Subject"));
  TXmlDoc& validity = *Entry.GetNode("Validity");
  const TXmlDoc& dates = Member(Tbs, 4);
  SetStamp(validity, "From", Attr(Member(dates, 0), "Value"));
  SetStamp(validity, "To", Attr(Member(dates, 1), "Value"));
  WritePublicKey(*Entry.GetNode("PublicKey"), Tbs);
  if (Extended) {
    // The resources and the type are read from the entry's own clone of the extensions report,
    // which stays in the entry.
    TXmlDoc* target = Entry.NewFromClone(Extended);
    X509CollectResources(*target, *Entry.GetNode("Resources"));
    SetText(Entry, "Header\\Type", X509CertificateType(*target));
  }
}

std::string ExpirationOf(const TXmlDoc& Entry) {
  const std::string now = NowUTCStamp();
  // Stamps compare as UTC stamp texts: a "To" at or before now gives "Expired", a "From" still
  // ahead gives "Invalid", and either check failing leaves "OK".
  if (StampToUTCStamp(Entry.ValueAt("Validity\\To")) <= now) return "Expired";
  if (StampToUTCStamp(Entry.ValueAt("Validity\\From")) > now) return "Invalid";
  return "OK";
}

}  // namespace

TChainVisit ChainVisitOf(const TXmlDoc& ChainChild) {
  TChainVisit visit;
  visit.Entry = ChainChild.Name();
  if (const TXmlDoc* facts = ChainChild.FindProperty(kChainVisitAttribute)) {
    visit.Hash = facts->ValueAt("Hash");
    visit.SigStatus = facts->ValueAt("Status");
    visit.Type = facts->ValueAt("Type");
    visit.SelfIssued = facts->ValueAt("Root") == "1";
    visit.From = facts->ValueAt("From");
    visit.To = facts->ValueAt("To");
  }
  return visit;
}

TXmlDoc* ReportAddCertificate(CmsReportContext& Context, const TXmlDoc& Certificate, std::string_view SignatureStatus,
                              std::string_view RevocationStatus, std::string_view NextUpdate,
                              std::string_view ThisUpdate, std::string_view RevocationDate) {
  const TXmlDoc& tbs = Member(Certificate, 0);
  std::string der;
  const std::string hash = Sha1OfTree(Certificate, &der);
  // der holds hex, two characters per byte, so 1,200 hex characters make a size of 600.
  const size_t size = der.size() / 2;
  const std::string thumbprint = Sha1OfTree(Member(tbs, 5));
  const std::string issuerThumbprint = Sha1OfTree(Member(tbs, 3));
  // A certificate counts as root when the digests of its subject and issuer name trees match.
  const bool root = thumbprint == issuerThumbprint;

  // The extensions are read on every visit: the type of this visit is this certificate's own.
  TXmlDoc extended("Extended");
  const TXmlDoc* extensions = tbs.FindNode("163");
  const bool hasExtended = extensions && X509ExtensionsToReport(*extensions, extended);
  // Each visit reads its own extensions, so the type on the chain list is this certificate's even
  // when the shared entry already holds another's.
  const std::string type = hasExtended ? X509CertificateType(extended) : "Unknown";

  TXmlDoc& report = *Context.Report;
  // The entry is keyed by the subject thumbprint, so every certificate with that subject name
  // shares one entry.
  const std::string name = "C" + thumbprint;
  TXmlDoc& chainList = *(Context.Signer ? Context.Signer->GetNode("Chain") : report.GetNode("Header\\Chain"));
  // A new chain link is added on every visit, even for a subject already listed, so the list keeps
  // each visit in order.
  TXmlDoc& link = *chainList.New(name);
  TXmlDoc& facts = *link.GetProperty(kChainVisitAttribute);
  SetText(facts, "Hash", hash);
  SetText(facts, "Status", SignatureStatus);
  SetText(facts, "Type", type);
  SetText(facts, "Root", root ? "1" : "0");
  const TXmlDoc& validity = CertificateField(tbs, TCertificateField::Validity);
  SetText(facts, "From", Attr(Member(validity, kNotBefore), "Value"));
  SetText(facts, "To", Attr(Member(validity, kNotAfter), "Value"));
  Context.Walk.Ders.push_back(der);
  // Once any visit's status is not "OK", AllVerified stays false for the rest of the walk, and
  // ChainValidate then lends none of the walk's certificates.
  Context.Walk.AllVerified = Context.Walk.AllVerified && SignatureStatus == "OK";

  TXmlDoc& certificates = *report.GetNode("Certificates");
  TXmlDoc* entry = certificates.FindNode(name);
  if (!entry) {
    entry = certificates.New(name);
    TXmlDoc& header = *entry->GetNode("Header");
    // Member 0 of the TBS wraps the version INTEGER, which counts from zero: a stored "2" is
    // written as "3".
    SetText(header, "Version", std::to_string(SmallInteger(Attr(Member(Member(tbs, 0), 0), "Value")) + 1));
    SetText(header, "Size", std::to_string(size));
    SetText(header, "HashAlgorithm", "1.3.14.3.2.26");
    SetText(header, "Hash", hash);
    SetText(header, "ThumbprintSHA1", thumbprint);
    SetText(header, "IssuerThumbprintSHA1", issuerThumbprint);
    SetText(header, "Root", root ? "1" : "0");
    // Only a self-named certificate is checked against the stores; any other is "0".
    SetText(header, "TrustedRoot", root && InRootStore(hash) ? "1" : "0");
    // "Unknown" stays only when no extensions report was made; FillEntry overwrites it otherwise.
    SetText(header, "Type", "Unknown");
    FillEntry(*entry, tbs, hasExtended ? &extended : nullptr);
  }

  // The algorithm is rewritten on every visit, so the last visitor's value stands.
  SetText(*entry, "Signature\\Algorithm", Attr(Member(Member(tbs, 2), 0), "Value"));
  TXmlDoc& signature = *entry->GetNode("Signature\\Status");
  // The first non-OK status sticks: visits giving "OK", then "IssuerNotFound", then "OK" leave
  // "IssuerNotFound".
  if (signature.Value().empty() || signature.Value() == "OK") signature.SetValue(SignatureStatus);
  TXmlDoc& revocation = *entry->GetNode("Revocation");
  const std::string& revocationStatus = revocation.GetNode("Status")->Value();
  // The revocation fields follow the same rule, so all four come from one visit and are never
  // mixed between certificates.
  if (revocationStatus.empty() || revocationStatus == "OK") {
    SetText(revocation, "Status", RevocationStatus);
    SetStamp(revocation, "Moment", RevocationDate);
    SetStamp(revocation, "Emission", ThisUpdate);
    SetStamp(revocation, "Validity", NextUpdate);
  }
  // Expiration is recomputed on every visit, but from the dates of whichever certificate created
  // the entry.
  SetText(*entry, "Expiration\\Status", ExpirationOf(*entry));
  return entry;
}

}  // namespace qv
