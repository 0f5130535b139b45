/*
 * Maps certificate policy OIDs to type words through a fixed table, and checks that a report's
 * signer chain is the pinned three-level chain. X509CertificateType scans the policies in order
 * and returns the first one the table knows. ReportHasPinnedChain walks exactly three chain links
 * and checks each one twice: against the "Certificates" entry of the same name and against what
 * the walk recorded for that link. The pinned root digest comes from a build macro, and
 * compilation stops if the macro is not set.
 */
#include "crypto/UnitCertificateTypes.h"

#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1Text.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitX509Read.h"

#ifndef QV_PINNED_ROOT_DIGEST
#error "QV_PINNED_ROOT_DIGEST must be set by the build (crypto/CMakeLists.txt)"
#endif

namespace qv {

namespace {

struct TTypeRow {
  bool Under;  // the policy lies strictly under Oid; else equals it
  std::string_view Oid;
  std::string_view Type;
};

// Rows are tried in order and the first match wins. For a row with Under set, the bare OID itself
// matches nothing; only OIDs below it do.
constexpr TTypeRow kTypes[] = {
    {true, "2.16.76.1.2.1", "ICPBrasilA1"},
    {true, "2.16.76.1.2.2", "ICPBrasilA2"},
    {true, "2.16.76.1.2.3", "ICPBrasilA3"},
    {true, "2.16.76.1.2.4", "ICPBrasilA4"},
    {true, "2.16.76.1.2.101", "ICPBrasilS1"},
    {true, "2.16.76.1.2.102", "ICPBrasilS2"},
    {true, "2.16.76.1.2.103", "ICPBrasilS3"},
    {true, "2.16.76.1.2.104", "ICPBrasilS4"},
    {true, "2.16.76.1.2.201", "ICPBrasilCA"},
    {true, "2.16.76.1.2.303", "ICPBrasilT3"},
    {true, "2.16.76.1.2.304", "ICPBrasilT4"},
    {false, "2.16.76.1.1.0", "ICPBrasilRaiz"},
    {false, "1.3.6.1.4.1.47214.1.1.1", "ICPVorlimRv1"},
    {false, "1.3.6.1.4.1.47214.1.1.2", "ICPVorlimCAv1"},
    {false, "1.3.6.1.4.1.47214.1.1.3", "ICPVorlimCA1People"},
    {false, "1.3.6.1.4.1.47214.1.1.4", "ICPVorlimCA1Tester"},
    {false, "1.3.6.1.4.1.47214.1.1.5", "ICPVorlimCA1TSA"},
    {false, "1.3.6.1.4.1.47214.1.1.6", "ICPVorlimCA1Codesigner"},
    {false, "1.3.6.1.4.1.47214.1.1.7", "ICPVorlimCA1SSL"},
    {false, "1.3.6.1.4.1.47214.1.1.8", "ICPVorlimCA1Public"},
    {false, "1.3.6.1.4.1.47213.1.2.1", "ICPQVPeople"},
    {false, "1.3.6.1.4.1.47213.1.2.2", "ICPQVTester"},
    {false, "1.3.6.1.4.1.47214.1.1.9", "ICPVorlimRv2"},
    {false, "1.3.6.1.4.1.47213.1.2.3", "ICPQVKestrinCA"},
    {false, "1.3.6.1.4.1.47213.1.2.4", "ICPQVKestrinPublisher"},
    {false, "1.3.6.1.4.1.47213.1.2.5", "ICPQVKestrinTerminal"},
    {false, "1.3.6.1.4.1.47213.1.2.6", "ICPQVKestrinPassport"},
};

// Returns an empty view when no row matches, which X509CertificateType takes as "no decision" and
// moves on to the next policy.
std::string_view TypeOfPolicy(std::string_view Oid) {
  for (const TTypeRow& row : kTypes)
    if (row.Under ? OIDIsUnder(Oid, row.Oid) : Oid == row.Oid) return row.Type;
  return {};
}

// The expected type at each chain position. Index 0 is unused because the leaf's type comes from
// the caller; 1 is the intermediate and 2 the root.
constexpr std::string_view kChainTypes[] = {"", "ICPQVKestrinCA", "ICPVorlimRv2"};

}  // namespace

std::string X509CertificateType(const TXmlDoc& Extended) {
  if (const TXmlDoc* content = Extended.Lookup("CertificatePoliciesV2\\Content"))
    for (const TXmlDoc* policy : content->Nodes()) {
      // Other child elements are skipped, and a policy the table does not know does not end the
      // scan.
      if (policy->Name() != "Policy") continue;
      const std::string_view type = TypeOfPolicy(policy->ValueAt("ID"));
      if (!type.empty()) return std::string(type);
    }
  return "Unknown";
}

std::string_view PinnedRootDigest() { return QV_PINNED_ROOT_DIGEST; }

bool ReportHasPinnedChain(const TXmlDoc* Signer, std::string_view LeafType, const TXmlDoc& Report,
                          std::string_view RootDigest) {
  // A digest that is not SHA-1 hex rejects every chain before any lookup.
  if (!x509read::IsSha1Hex(RootDigest)) return false;
  const TXmlDoc* certificates = Report.Lookup("Certificates");
  if (!certificates) return false;
  const TXmlDoc* chain = Signer ? Signer->Lookup("Chain") : nullptr;
  if (!chain) chain = Report.Lookup("Header\\Chain");
  // A chain of two or four links fails even if the right certificates appear in it.
  if (!chain || chain->NodeCount() != 3) return false;

  for (int i = 0; i < 3; ++i) {
    const TXmlDoc& link = *chain->Nodes()[static_cast<size_t>(i)];
    // The entry is found by the link's subject name, so several links could resolve to one shared
    // entry; the visit checks below tie the entry to this link's certificate.
    const TXmlDoc* entry = certificates->FindNode(link.Name());
    if (link.Name().empty() || !entry) return false;
    const std::string_view type = i == 0 ? LeafType : kChainTypes[i];
    if (entry->ValueAt("Signature\\Status") != "OK" || entry->ValueAt("Header\\Type") != type) return false;
    // What this walk saw of the certificate it visited.
    const TChainVisit visit = ChainVisitOf(link);
    if (visit.SigStatus != "OK" || visit.Type != type || !x509read::IsSha1Hex(visit.Hash) ||
        entry->ValueAt("Header\\Hash") != visit.Hash)
      return false;
    // Only the top link must be self-issued, and both the visit's hash and the entry's hash must
    // equal the pin.
    if (i == 2 && (!visit.SelfIssued || visit.Hash != RootDigest || entry->ValueAt("Header\\Hash") != RootDigest))
      return false;
  }
  return true;
}

// Checks against the build's pinned digest.
bool ReportHasPinnedChain(const TXmlDoc* Signer, std::string_view LeafType, const TXmlDoc& Report) {
  return ReportHasPinnedChain(Signer, LeafType, Report, PinnedRootDigest());
}

}  // namespace qv
