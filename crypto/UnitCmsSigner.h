// The per-signer steps of the CMS verifier: the signed attributes in readable form, their digest,
// the signing certificate, the time-stamp tokens (each verified by a nested run), the signing
// moment, the chain check, the signature check and the final integrity word.
#pragma once

#include <string>
#include <string_view>

#include "crypto/UnitCmsSteps.h"

namespace qv {

class TXmlDoc;

// SignerCheckSignerInfo, SignerHashSignedAttributes, SignerFindCertificate, SignerCheckSignature,
// SignerSetMoment and ReportMergeTstCertificates (declared with the other steps) are defined here.
//
// The signing certificate: by the signingCertificate attribute's hash among the message's, then the
// extra certificates, then the repository (a name of 40 hexadecimal digits only); a certificate so
// found that is not the one the signer names by issuer and serial is not used, and the search falls
// back to issuer and serial among the message's certificates.
//
// A token's moment is taken only when the token verifies (TokenVerifies); otherwise the signer's
// "TimestampValidation" is "Failed" and its moment stays.

// One signed attribute (already past its structure test) into "SignedAttributes".
void SignerReadSignedAttribute(CmsReportContext& Context, const TXmlDoc& Attribute);

// The time-stamp token attribute: its "Timestamp" element, the nested report and its effects.
void SignerCheckTimestamp(CmsReportContext& Context, const TXmlDoc& Attribute);

// True when the token report of a nested run shows a token that binds the signer in work: content
// TSTInfo; its last signer's "Status" and "ContentValidation" "OK"; an imprint of a known digest
// equal to that digest of the outer signature value; no chain word of a broken or incomplete chain,
// of a revoked authority, of one without the time-stamping usage or of an issuer that may not issue
// (no CA flag, no certificate signing, path length exceeded); a chain whose every visit verified,
// each certificate valid at the genTime, ending at the pinned root; and no failed token of its own.
bool TokenVerifies(CmsReportContext& Context, const TXmlDoc& TokenReport);

// The content word of a signed value against the report's: "Failed" when they differ or either is
// empty (empty never equals empty), else "OK"; Current "Failed" stays.
std::string_view ContentWord(std::string_view Current, std::string_view Signed, std::string_view Reported);

}  // namespace qv
