#include "crypto/UnitCmsChain.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCertificateTypes.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "crypto/UnitX509Read.h"
#include "platform/PlatformHex.h"

namespace qv {

using namespace x509read;

namespace {


const TXmlDoc& Tbs(const TXmlDoc& Cert) { return Member(Cert, 0); }
const TXmlDoc& IssuerName(const TXmlDoc& Cert) { return Member(Tbs(Cert), 3); }
const TXmlDoc& SubjectName(const TXmlDoc& Cert) { return Member(Tbs(Cert), 5); }

// The key identifier of an extension of Cert ("SubjectKeyIdentifier" or "AuthorityKeyIdentifierV2"),
// '' when Cert has none or it is not hexadecimal: a message must not name a repository file by text.
std::string KeyIdentifierOf(const TXmlDoc& Cert, std::string_view Extension) {
  const TXmlDoc* extensions = Tbs(Cert).FindNode("163");
  if (!extensions) return {};
  TXmlDoc report;
  X509ExtensionToReport(*extensions, Extension, report);
  const TXmlDoc* node = report.Lookup(std::string(Extension) + "\\Content\\KeyIdentifier");
  if (!node || node->Value().empty() || !hex::IsHex(node->Value())) return {};
  return node->Value();
}

// The repository's object under Link, held by the report; none when missing.
const TXmlDoc* FetchFromRepository(CmsReportContext& Context, std::string_view Link, std::string_view Holder) {
  std::string der;
  if (!RepositoryFindObject(Link, true, der)) return nullptr;
  return ReportHoldObject(Context, Holder, der);
}

// An integer element text; 0 for anything that is no number.
int64_t IntegerOf(std::string_view Text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
  if (ec != std::errc() || end != Text.data() + Text.size()) return 0;
  return v;
}

bool Reads(const TXmlDoc* Node) { return Node && Node->AsBool(); }

bool Has(const TXmlDoc& Entry, std::string_view Path) { return Entry.Lookup(Path) != nullptr; }

void CheckRevocation(CmsReportContext& Context, TChainWalk& Walk) {
  if (!Walk.Issuer) {
    Walk.RevStatus = "RevocationListUnknown";
    SignerAddException(Context, "RevocationListUnknown", false);
    return;
  }
  const TXmlDoc* crl = ChainFindCrl(Context, *Walk.Issuer, *Walk.Cert);
  if (!crl) {
    Walk.RevStatus = "RevocationListNotFound";
    if (Walk.Issuer != Walk.Cert) SignerAddException(Context, "RevocationListNotFound", false);
    return;
  }
  std::string status;
  if (!X509CheckCrlSignature(*crl, *Walk.Issuer, status)) {
    Walk.RevStatus = "RevocationListInvalid";
    SignerAddException(Context, "RevocationListInvalid", false);
    return;
  }
  std::string lookup;
  CrlLookupSerial(*Walk.Cert, *crl, lookup, Walk.ThisUpdate, Walk.NextUpdate, Walk.RevocationDate);
  TRevocationVerdict verdict = JudgeRevocation(
      lookup, Walk.ThisUpdate, Walk.NextUpdate, Walk.RevocationDate,
      [&Context](std::string_view Date) { return MomentAtOrAfter(Context, Date); }, Now());
  Walk.RevStatus = std::move(verdict.RevStatus);
  if (!verdict.Word.empty()) SignerAddException(Context, verdict.Word, false);
}

// A signing time may lie this far ahead of the current time (the clocks of signer and terminal differ).
constexpr double kSigningTimeSkewDays = 1.0;

// Every certificate of the walk, by its own dates, against the signing moment (with a signer) or the
// current time (without one). A signer without a moment has its starting certificate report that.
// Only a moment that a time-stamp token vouched for stands alone: a signing time is the signer's own
// word, so it carries no certificate past its validity (each must be valid now as well, as
// verifiers of signed code require without a countersignature), and one ahead of now is refused.
void CheckExpiration(CmsReportContext& Context, const TChainWalk& Walk) {
  const TXmlDoc& validity = CertificateField(Tbs(*Walk.Cert), TCertificateField::Validity);
  const std::string_view from = Attr(Member(validity, kNotBefore), "Value");
  const std::string_view to = Attr(Member(validity, kNotAfter), "Value");
  const std::string now = NowUTCStamp();
  const bool outsideNow = StampToUTCStamp(from) > now || StampToUTCStamp(to) < now;
  bool expired = outsideNow;
  if (Context.Signer) {
    // True without a moment; an issuer then has no moment to be judged at.
    expired = MomentAtOrAfter(Context, to) || !MomentAtOrAfter(Context, from);
    const std::string& moment = Context.Signer->ValueAt("Signature\\Moment");
    if (moment.empty() && Walk.Cert != Walk.Start) expired = false;
    if (Context.Signer->ValueAt("Signature\\MomentType") != "TST") {
      expired = expired || outsideNow;
      if (Walk.Cert == Walk.Start && !moment.empty() && StampToUTCStamp(moment) > UTCStamp(Now() + kSigningTimeSkewDays))
        expired = true;
    }
  }
  if (expired) SignerAddException(Context, "CertificateExpirationConstraint", false);
}

void CheckUsage(CmsReportContext& Context, TChainWalk& Walk) {
  TXmlDoc& entry = *Walk.Entry;
  auto require = [&](bool Present, std::string_view Word) {
    if (!Present) SignerAddException(Context, Word, true);
  };
  const TXmlDoc* constraints = entry.Lookup("Extended\\BasicConstraintsV3");
  if (Walk.Cert == Walk.Start) {
    if (constraints && Reads(constraints->Lookup("Content\\CA")))
      Walk.PathCounter = IntegerOf(constraints->ValueAt("Content\\PathLength"));
    require(Has(entry, "Extended\\KeyUsage\\Content\\NonRepudiation"), "MissingUsageNonRepudiation");
    require(Has(entry, "Extended\\KeyUsage\\Content\\DigitalSignature"), "MissingUsageDigitalSignature");
    // A signer whose own key usage allows neither may not sign (an empty one included); a
    // certificate without key usage is not limited.
    const TXmlDoc* extensions = Tbs(*Walk.Cert).FindNode("163");
    if (Context.Signer && extensions) {
      TXmlDoc usage;
      X509ExtensionToReport(*extensions, "KeyUsage", usage);
      for (const TXmlDoc* extension : usage.Nodes())
        require(extension->Lookup("Content\\DigitalSignature") || extension->Lookup("Content\\NonRepudiation"),
                "MissingUsageSigning");
    }
    if (Context.Report->Lookup("Content\\Data\\TST")) {
      const TXmlDoc* eku = entry.Lookup("Extended\\ExtendedKeyUsage");
      require(eku && Reads(eku->Lookup("Critical")) && eku->Lookup("Content\\TimeStamping"),
              "MissingUsageExtendedTimeStamping");
    }
    return;
  }
  require(constraints && Reads(constraints->Lookup("Critical")) && Reads(constraints->Lookup("Content\\CA")),
          "MissingUsageCAFlag");
  if (constraints) {
    // A path length of 0, or none, sets no limit.
    const int64_t p = IntegerOf(entry.GetNode("Extended\\BasicConstraintsV3\\Content\\PathLength")->Value());
    require(p == 0 || Walk.PathCounter < p, "InvalidPathLength");
    Walk.PathCounter = p >= 1 ? p : Walk.PathCounter + 1;
  }
  require(Has(entry, "Extended\\KeyUsage\\Content\\KeyCertSign"), "MissingUsageKeyCertSign");
  require(Has(entry, "Extended\\KeyUsage\\Content\\CRLSign"), "MissingUsageCRLSign");
}

// The rules of RFC 5280 that hold for every certificate of the walk: each extension once, no
// critical extension the verifier does not know, and the names of the certificates below within
// this one's name constraints (a self-issued one below is bound only when it started the walk).
void CheckCertificateRules(CmsReportContext& Context, const TChainWalk& Walk) {
  const TExtensionFaults faults = X509ExtensionFaults(*Walk.Cert);
  if (faults.Repeated) SignerAddException(Context, "CertificateExtensionRepeated", true);
  if (faults.UnknownCritical) SignerAddException(Context, "CriticalExtensionUnrecognized", true);
  for (size_t i = 0; i + 1 < Walk.Certs.size(); ++i) {
    const TXmlDoc& below = *Walk.Certs[i];
    if (i > 0 && ChainNamesEqual(SubjectName(below), IssuerName(below))) continue;
    if (!X509NameConstraintsPermit(*Walk.Cert, below)) {
      SignerAddException(Context, "CertificateNameConstraint", true);
      return;
    }
  }
}

}  // namespace

TRevocationVerdict JudgeRevocation(std::string_view LookupStatus, std::string_view ThisUpdate,
                                   std::string_view NextUpdate, std::string_view RevocationDate,
                                   const std::function<bool(std::string_view)>& MomentAtOrAfter, double NowLocal) {
  if (LookupStatus == "Revocated" && !MomentAtOrAfter(RevocationDate))
    return {"CertificateRevocationPostConstraint", std::string(LookupStatus)};
  if (LookupStatus != "OK") return {"CertificateRevocationConstraint", std::string(LookupStatus)};
  if (!NextUpdate.empty() && MomentAtOrAfter(NextUpdate)) return {"CertificateRevocationOldCRL", "OldCRL"};
  if (MomentAtOrAfter(ThisUpdate)) {
    // An empty or unreadable nextUpdate reads as the zero date, so such a CRL counts as old.
    if (NowLocal > ParseStamp(NextUpdate, 0)) return {"CertificateRevocationOldCRL", "OldCRL"};
    return {"CertificateRevocationToleratedCRL", "ToleratedCRL"};
  }
  return {{}, "OK"};
}

bool ChainNamesEqual(const TXmlDoc& A, const TXmlDoc& B) { return A.XML() == B.XML(); }

std::string ChainDerSha1(const TXmlDoc& Tree) {
  std::string der, hex;
  if (!Asn1TreeToReceivedDer(Tree, der) || der.empty()) return {};
  DigestEncoded(der, kSha1, etHex, hex);
  return hex;
}

const TXmlDoc* ReportHoldObject(CmsReportContext& Context, std::string_view Holder, std::string_view Der) {
  TXmlDoc* tree = Context.Report->GetProperty(Holder)->New("");
  Asn1DerToTree(*tree, Der);
  return tree;
}

const TXmlDoc* ChainFindIssuer(CmsReportContext& Context, const TXmlDoc& Cert) {
  const TXmlDoc& issuerName = IssuerName(Cert);
  if (ChainNamesEqual(SubjectName(Cert), issuerName)) return &Cert;
  TChainWalk& walk = Context.Walk;
  const std::string issuerText = issuerName.XML();
  const std::string keyId = KeyIdentifierOf(Cert, "AuthorityKeyIdentifierV2");
  auto visited = [&walk](const TXmlDoc& Candidate) {
    return std::find(walk.Visited.begin(), walk.Visited.end(), ChainDerSha1(Candidate)) != walk.Visited.end();
  };
  auto tryKey = [&](const TXmlDoc& Candidate) {
    if (walk.IssuerTrials >= kCmsMaxIssuerTrials) return false;
    ++walk.IssuerTrials;
    std::string status;
    return X509CheckCertificateSignature(Cert, Candidate, status);
  };

  // Every certificate of the message and the extra ones with the issuer's name, and its key
  // identifier where both give one, that this walk has not visited yet. First those whose key the
  // authority key identifier names (its SHA-1, as RFC 5280 4.2.1.2 makes it) and then the
  // self-issued ones (a root ends the walk), each group in the order found.
  struct TCandidate {
    const TXmlDoc* Tree;
    int Rank;
  };
  std::vector<TCandidate> candidates;
  const TXmlDoc* first = nullptr;
  for (const TXmlDoc* container : {Context.MessageCerts, Context.ExtraCerts}) {
    if (!container) continue;
    for (const TXmlDoc* candidate : container->Nodes()) {
      if (SubjectName(*candidate).XML() != issuerText || visited(*candidate)) continue;
      if (!first) first = candidate;
      if (!keyId.empty()) {
        const std::string subjectKeyId = KeyIdentifierOf(*candidate, "SubjectKeyIdentifier");
        if (!subjectKeyId.empty() && subjectKeyId != keyId) continue;
      }
      std::string keyDigest;
      const std::string_view key =
          Attr(Member(CertificateField(Tbs(*candidate), TCertificateField::PublicKey), kPublicKeyBits), "Value");
      if (!keyId.empty() && hex::IsHex(key)) DigestEncoded(key, kSha1, etHex, keyDigest);
      const int rank = (!keyDigest.empty() && keyDigest == keyId ? 2 : 0) +
                       (ChainNamesEqual(SubjectName(*candidate), IssuerName(*candidate)) ? 1 : 0);
      candidates.push_back({candidate, rank});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TCandidate& A, const TCandidate& B) { return A.Rank > B.Rank; });
  for (const TCandidate& candidate : candidates)
    if (tryKey(*candidate.Tree)) return candidate.Tree;

  // Then the repository's certificate under the authority key identifier (hexadecimal only).
  if (!keyId.empty() && (!first || walk.IssuerTrials < kCmsMaxIssuerTrials)) {
    const TXmlDoc* fetched = FetchFromRepository(Context, keyId + ".cer", "__certificates__");
    if (fetched && ChainNamesEqual(SubjectName(*fetched), issuerName) && !visited(*fetched)) {
      if (!first || tryKey(*fetched)) return fetched;
    }
  }
  // None verifies: the first found, whose signature check then fails.
  return first;
}

const TXmlDoc* ChainFindCrl(CmsReportContext& Context, const TXmlDoc& Issuer, const TXmlDoc& Cert) {
  const TXmlDoc& subject = SubjectName(Issuer);
  std::vector<const TXmlDoc*> candidates;
  for (const TXmlDoc* container : {Context.MessageCrls, Context.ExtraCrls}) {
    if (!container) continue;
    for (const TXmlDoc* crl : container->Nodes())
      if (ChainNamesEqual(CrlIssuerName(*crl), subject)) candidates.push_back(crl);
  }
  const std::string keyId = KeyIdentifierOf(Issuer, "SubjectKeyIdentifier");
  if (!keyId.empty()) {
    const TXmlDoc* fetched = FetchFromRepository(Context, keyId + ".crl", "__crls__");
    if (fetched && ChainNamesEqual(CrlIssuerName(*fetched), subject)) candidates.push_back(fetched);
  }
  if (candidates.empty()) return nullptr;
  // An older CRL that predates a revocation must not hide it: the newest one that verifies wins. A
  // CRL of narrower scope (a delta, one of some reasons or of other certificates, one with a critical
  // extension not known) says nothing of Cert, so it can neither clear nor outdate a complete one.
  const TXmlDoc* best = nullptr;
  std::string bestUpdate;
  bool verified = false;
  for (const TXmlDoc* crl : candidates) {
    std::string status;
    if (!X509CheckCrlSignature(*crl, Issuer, status)) continue;
    verified = true;
    if (!CrlAnswersFor(*crl, Cert)) continue;
    std::string update = StampToUTCStamp(CrlThisUpdate(*crl));
    if (!best || update > bestUpdate) {
      best = crl;
      bestUpdate = std::move(update);
    }
  }
  if (best) return best;
  return verified ? nullptr : candidates.front();
}

void SignerAddException(CmsReportContext& Context, std::string_view Word, bool ToEntry) {
  ReportSetStatus(Context, Word);
  if (Context.Signer) {
    Context.Signer->GetNode("Signature\\ChainValidation")->SetValue(Word);
    Context.Signer->GetNode("Exceptions")->New(Word);
  }
  if (ToEntry && Context.Walk.Entry) {
    TXmlDoc* exceptions = Context.Walk.Entry->GetNode("Exceptions");
    if (!exceptions->HasNode(Word)) exceptions->New(Word);
  }
}

void ChainValidate(CmsReportContext& Context) {
  if (Context.Signer) Context.Signer->GetNode("Signature\\ChainValidation")->SetValue("OK");
  TChainWalk& walk = Context.Walk;
  walk = TChainWalk{};
  walk.Start = Context.Certificate;
  if (!walk.Start) {
    SignerAddException(Context, "SigningCertificateNotFound", false);
    return;
  }
  walk.Cert = walk.Start;
  walk.PathCounter = -1;
  for (;;) {
    walk.Entry = nullptr;
    walk.SigStatus.clear();
    walk.RevStatus.clear();
    walk.NextUpdate.clear();
    walk.ThisUpdate.clear();
    walk.RevocationDate.clear();
    walk.Visited.push_back(ChainDerSha1(*walk.Cert));
    walk.Certs.push_back(walk.Cert);
    walk.Issuer = ChainFindIssuer(Context, *walk.Cert);
    // Certificates that name each other as issuers, or a very long chain, end the walk as if no
    // issuer had been found.
    if (walk.Issuer && walk.Issuer != walk.Cert) {
      const std::string issuerHash = ChainDerSha1(*walk.Issuer);
      if (walk.Visited.size() >= size_t(kCmsMaxChainLength) ||
          std::find(walk.Visited.begin(), walk.Visited.end(), issuerHash) != walk.Visited.end())
        walk.Issuer = nullptr;
    }

    if (walk.Issuer) {
      if (!X509CheckCertificateSignature(*walk.Cert, *walk.Issuer, walk.SigStatus))
        SignerAddException(Context, "CertificateSignatureCheckFailed", false);
    } else {
      walk.SigStatus = "IssuerNotFound";
      SignerAddException(Context, "IncompleteCertificateChain", false);
    }
    CheckRevocation(Context, walk);

    walk.Entry = ReportAddCertificate(Context, *walk.Cert, walk.SigStatus, walk.RevStatus, walk.NextUpdate,
                                      walk.ThisUpdate, walk.RevocationDate);
    if (!walk.Entry) return;
    TXmlDoc& entry = *walk.Entry;
    if (Context.IncludeCertData) {
      std::string der;
      if (Asn1TreeToDer(*walk.Cert, der)) entry.GetNode("Data")->SetValue(Transcode(der, etHex, etBase64));
    }
    if (walk.Cert != walk.Start) entry.GetNode("Header\\CA")->SetValue("1");
    for (const TXmlDoc* resource : entry.GetNode("Resources")->Nodes())
      ReportAddResource(Context, resource->Name(), resource->PropValue("URL"));
    CheckExpiration(Context, walk);
    CheckUsage(Context, walk);
    CheckCertificateRules(Context, walk);

    if (!walk.Issuer || walk.Issuer == walk.Cert) break;
    walk.Cert = walk.Issuer;
  }
  // Only a walk that reached the pinned root with every signature verified lends its certificates
  // to vouch for objects that take over repository links.
  if (walk.Issuer == walk.Cert && walk.AllVerified && walk.Visited.back() == PinnedRootDigest())
    for (std::string& der : walk.Ders) Context.PinnedWalks.push_back(std::move(der));
}

}  // namespace qv
