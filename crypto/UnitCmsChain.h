// The chain check of the CMS verifier: from one certificate up through its issuers, judging each
// certificate's signature, its revocation at the signing moment, the starting certificate's
// validity and the usage of every certificate, and reporting every problem as a word.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "crypto/UnitCmsSteps.h"

namespace qv {

class TXmlDoc;

// What the walk makes of one CRL lookup: the chain word to report ('' for none) and the entry's
// "Revocation\Status".
struct TRevocationVerdict {
  std::string_view Word;
  std::string RevStatus;
};

// The revocation ladder over the facts of CrlLookupSerial ("OK" or "Revocated" and the CRL's
// dates as stamp texts), the signing moment's test and the current local time.
TRevocationVerdict JudgeRevocation(std::string_view LookupStatus, std::string_view ThisUpdate,
                                   std::string_view NextUpdate, std::string_view RevocationDate,
                                   const std::function<bool(std::string_view)>& MomentAtOrAfter, double NowLocal);

// True when two Names have the same document text (no normalisation of string types or case).
bool ChainNamesEqual(const TXmlDoc& A, const TXmlDoc& B);

// ChainValidate, ChainFindIssuer, ChainFindCrl and SignerAddException (declared with the other steps)
// are defined here. The issuer search: Cert itself when self-issued; else the first certificate of
// the message, then of the extra certificates, whose subject is Cert's issuer; else the repository's
// certificate under Cert's authority key identifier (hexadecimal only) when its subject is Cert's
// issuer. The CRL search: of all CRLs whose issuer is Issuer's subject (the message's, the extra
// ones and the repository's under Issuer's subject key identifier), the one with the latest
// thisUpdate among those whose signature verifies with Issuer and that answer for Cert (a complete
// CRL whose scope holds Cert, CrlAnswersFor); none when some verify but none answers; when none
// verifies, the first of them (its check then fails). A walk ends after kCmsMaxChainLength
// certificates or at one it visited before, as if no issuer had been found.

// Parses the DER hex Der into a new unnamed child of the report's hidden holding place Holder
// ("__certificates__" or "__crls__"), which owns it for the report's life.
const TXmlDoc* ReportHoldObject(CmsReportContext& Context, std::string_view Holder, std::string_view Der);

// SHA-1 of the tree's DER, upper-case hexadecimal; '' when it does not encode.
std::string ChainDerSha1(const TXmlDoc& Tree);

}  // namespace qv
