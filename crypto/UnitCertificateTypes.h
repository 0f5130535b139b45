// Certificate type words from certificate policies, and the check that a signer's chain is exactly
// the maker's three-level chain ending in the pinned root.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class TXmlDoc;

// The type word of a certificate entry's "Extended" element: the first policy that the type table
// knows decides; "Unknown" when none does.
std::string X509CertificateType(const TXmlDoc& Extended);

// SHA-1 of the DER of the one root accepted at the top of the maker chain, 40 upper-case hex digits
// (a build setting).
std::string_view PinnedRootDigest();

// True when the chain that Signer's own walk visited (or, without a signer, the header's chain of a
// report without signers) is leaf of LeafType, "ICPQVKestrinCA", "ICPVorlimRv2", every visit "OK",
// the root self-issued and its own DER digest equal to RootDigest, and every entry agreeing with the
// certificate visited. The facts of each visit are read from the chain list, never from the entries
// alone: entries are shared by subject name and may come from another certificate.
bool ReportHasPinnedChain(const TXmlDoc* Signer, std::string_view LeafType, const TXmlDoc& Report,
                          std::string_view RootDigest);
bool ReportHasPinnedChain(const TXmlDoc* Signer, std::string_view LeafType, const TXmlDoc& Report);

}  // namespace qv
