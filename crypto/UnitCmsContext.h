// The verification context of one run of the CMS SignedData verifier: what the driver, the
// per-signer steps, the chain walk and the certificate entries share. Inputs are read through
// const pointers only, so verifying a message never changes it (a later digest of the same tree
// gives the same bytes); everything written goes into the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/UnitCmsOids.h"

namespace qv {

class TXmlDoc;

// The identifier of the report format, "Header\Algorithm".
inline constexpr std::string_view kCmsReportAlgorithm = "1.3.6.1.4.1.47213.3.1.2.3.1";

// The repository takes at most this many objects from one message (a token's included) and none
// larger than this many bytes of DER, so a hostile message cannot fill the disk.
inline constexpr int kCmsMaxStoredObjects = 32;
inline constexpr size_t kCmsMaxStoredObjectBytes = 64 * 1024;
// A time-stamp token nested deeper than this is not verified (the token check reports it).
inline constexpr int kCmsMaxTokenDepth = 2;
// A chain walk stops after this many certificates, or at a certificate it has visited before.
inline constexpr int kCmsMaxChainLength = 8;
// The certificate list of a message is not signed, so anyone may add certificates that bear an
// issuer's name: a walk tries the keys of at most this many such candidates (one RSA public-key
// operation each) over all the certificates it visits. A candidate whose key its key identifier
// names is tried first, so a genuine chain needs one trial a certificate however many others stand
// beside it.
inline constexpr int kCmsMaxIssuerTrials = 64;

// The hidden attribute of a chain-list child that holds the facts of that visit (an attribute with
// an empty value: the report's text form does not write it). Its children: "Hash" (SHA-1 of the
// visited certificate's own DER), "Status" (this visit's signature word), "Type" (the certificate's
// own type word), "Root" ("1" when self-issued), "From" and "To" (its own validity, stamp texts).
inline constexpr std::string_view kChainVisitAttribute = "__visit__";

// The facts of one certificate as one walk visited it. Entries of the report are shared by subject
// name, so the entry of a name may come from another certificate than the one this walk saw; these
// facts never do.
struct TChainVisit {
  std::string Entry;      // the entry name, "C" + SHA-1 of the subject Name's DER
  std::string Hash;       // SHA-1 of the visited certificate's own DER, upper-case hexadecimal
  std::string SigStatus;  // the signature word of this visit
  std::string Type;       // the visited certificate's own type word
  std::string From, To;   // the visited certificate's own validity (stamp texts)
  bool SelfIssued = false;
};

// The state of one chain walk (one run of ChainValidate).
struct TChainWalk {
  const TXmlDoc* Start = nullptr;   // the certificate the walk started from
  const TXmlDoc* Cert = nullptr;    // the certificate in work
  const TXmlDoc* Issuer = nullptr;  // its issuer, or none
  TXmlDoc* Entry = nullptr;         // Cert's entry once written
  int64_t PathCounter = -1;
  // Per iteration, emptied at its start.
  std::string SigStatus, RevStatus, NextUpdate, ThisUpdate, RevocationDate;
  // SHA-1 of the DER of every certificate visited so far, in walk order (the cycle bound), and the
  // certificates themselves.
  std::vector<std::string> Visited;
  std::vector<const TXmlDoc*> Certs;
  // Issuer candidates whose key was tried so far (kCmsMaxIssuerTrials).
  int IssuerTrials = 0;
  // The DER (hex) of every certificate visited so far, and whether each visit's signature verified.
  std::vector<std::string> Ders;
  bool AllVerified = true;
};

// An object of the message whose repository link already names another object: stored only when
// a walk of this run reached the pinned root and the object's signature verifies with a certificate
// of such a walk or with the object the link names now (and, for a CRL, when it is not older than
// the linked one).
struct TPendingObject {
  const TXmlDoc* Tree = nullptr;
  bool Crl = false;
  std::string Link;  // the link it would take over
};

struct CmsReportContext {
  TXmlDoc* Report = nullptr;  // the report root, "SignedDataReport"
  bool IncludeContent = false;
  bool IncludeCertData = false;
  const TXmlDoc* ExtraCerts = nullptr;  // containers whose children are certificate / CRL trees
  const TXmlDoc* ExtraCrls = nullptr;
  const TXmlDoc* MessageCerts = nullptr;
  const TXmlDoc* MessageCrls = nullptr;
  const TXmlDoc* EncapContent = nullptr;
  const TXmlDoc* SignerInfos = nullptr;
  TXmlDoc* Signer = nullptr;  // the "Signer" element in work, none before the first and without signers
  // The SignerInfo in work.
  const TXmlDoc* SignerId = nullptr;
  const TXmlDoc* SignerDigestAlgorithm = nullptr;
  const TXmlDoc* SignedAttrs = nullptr;
  const TXmlDoc* UnsignedAttrs = nullptr;
  const TXmlDoc* SignatureAlgorithm = nullptr;
  const TXmlDoc* SignatureValue = nullptr;
  // The certificate whose chain is checked next, or none.
  const TXmlDoc* Certificate = nullptr;
  bool Result = false;  // outcome of the last structure test

  // 0 for the message itself, 1 for a token inside it, and so on.
  int Depth = 0;
  // The context of the message this one is a token of, or none.
  CmsReportContext* Outer = nullptr;
  // Objects handed to the repository by this run and the ones nested in it (counted at the top).
  int StoredObjects = 0;
  std::vector<TPendingObject> Pending;
  // The DER (hex) of every certificate on a walk of this run that reached the pinned root with every
  // signature verified, in visit order: the issuers that may vouch for pending objects. Copies, so a
  // walk may visit trees that do not outlive it. Empty when no walk of this run reached that root.
  std::vector<std::string> PinnedWalks;
  // The walk in work (ChainValidate resets it at its start).
  TChainWalk Walk;
};

// The facts of a chain-list child's visit, read from its hidden attribute; empty texts when none.
TChainVisit ChainVisitOf(const TXmlDoc& ChainChild);

// The top context of a nested run (the one whose repository budget counts).
CmsReportContext& CmsRootContext(CmsReportContext& Context);

// Structure words; Context.Result is set by the caller. Each element a test passes must carry the
// tag its place requires.
// SEQUENCE { OID, parameters optional }.
bool CmsAlgorithmIdentifierOk(const TXmlDoc* Algorithm);
bool CmsSignerInfoStructureOk(const TXmlDoc& SignerInfo);
bool CmsAttributeStructureOk(const TXmlDoc& Attribute);

// Status and resource bookkeeping of the report.
void ReportSetStatus(CmsReportContext& Context, std::string_view Word);
void ReportSetNeedUpdate(CmsReportContext& Context);
void ReportAddResource(CmsReportContext& Context, std::string_view Type, std::string_view Url);
void ReportParseTstInfo(CmsReportContext& Context);
// True for the words that fetching CA certificates or CRLs can cure.
bool IsDownloadFixableWord(std::string_view Word);

// Hands one certificate or CRL of a message to the repository, within the budget of the whole
// message (objects past it, or larger than the bound, are not stored). An object whose link already
// names another object is kept pending instead.
void ReportHandOverToRepository(CmsReportContext& Context, const TXmlDoc& Object);
// Stores the pending objects that a certificate of this run's pinned walks, or the object the link
// names now, has signed (a CRL only when it is not older than the linked one), and forgets the
// others; a run without a pinned walk stores none. Run at the end of a run.
void ReportStorePendingObjects(CmsReportContext& Context);

// Writes or updates the entry of Certificate, appends its name (with the facts of this visit) to the
// chain list in work, records the visit in the walk in work, and returns the entry.
TXmlDoc* ReportAddCertificate(CmsReportContext& Context, const TXmlDoc& Certificate, std::string_view SignatureStatus,
                              std::string_view RevocationStatus, std::string_view NextUpdate,
                              std::string_view ThisUpdate, std::string_view RevocationDate);

// False when no signer is in work or its "Signature\Moment" is empty; else whether the moment, as
// UTC stamp text, is not less than Date as UTC stamp text.
bool MomentAtOrAfter(CmsReportContext& Context, std::string_view Date);

// The run of one message (Cms: the ContentInfo tree; Report: filled, renamed "SignedDataReport").
bool CmsSignedDataReport(const TXmlDoc& Cms, TXmlDoc& Report, bool IncludeContent, bool IncludeCertData,
                         const TXmlDoc* ExtraCerts, const TXmlDoc* ExtraCrls);
// The same for a token inside the message of Outer: one level deeper, sharing Outer's repository budget.
bool CmsSignedDataReportNested(CmsReportContext& Outer, const TXmlDoc& Cms, TXmlDoc& Report, bool IncludeContent,
                               bool IncludeCertData, const TXmlDoc* ExtraCerts, const TXmlDoc* ExtraCrls);

}  // namespace qv
