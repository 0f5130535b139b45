// The steps of the CMS verifier that run per signer and per chain: the SignerInfo with its
// attributes, signing certificate, signature and time-stamp tokens, and the chain walk with its
// issuer and CRL searches. They run on the verification context of one run of the driver.
#pragma once

#include <string>
#include <string_view>

#include "crypto/UnitCmsContext.h"

namespace qv {

class TXmlDoc;

// The whole of one SignerInfo: its structure test (Context.Result, "CmsSignerInfoStructureFailed"),
// the "Signer" element, attributes, signing certificate, tokens, chain check, signature and
// integrity. Context.Signer is the new "Signer" element afterwards (unchanged on a structure failure).
void SignerCheckSignerInfo(CmsReportContext& Context, const TXmlDoc& SignerInfo);

// Writes "Signature\Signed" of the signer in work.
void SignerHashSignedAttributes(CmsReportContext& Context);
// Sets Context.Certificate.
void SignerFindCertificate(CmsReportContext& Context);
// The signature word of the signer in work.
std::string SignerCheckSignature(CmsReportContext& Context);
// Offers a signing moment (stamp text) of the given source ("SignedAttribute" or "TST").
void SignerSetMoment(CmsReportContext& Context, std::string_view Moment, std::string_view MomentType);
// Moves the entries of a token's report into the report of Context.
void ReportMergeTstCertificates(CmsReportContext& Context, TXmlDoc& TokenReport);

// The chain walk from Context.Certificate (with the signer in work, or none).
void ChainValidate(CmsReportContext& Context);
// Cert's issuer certificate, or none.
const TXmlDoc* ChainFindIssuer(CmsReportContext& Context, const TXmlDoc& Cert);
// The CRL of Issuer that answers for Cert, or none.
const TXmlDoc* ChainFindCrl(CmsReportContext& Context, const TXmlDoc& Issuer, const TXmlDoc& Cert);
// Reports a chain word into the header, the signer in work and (ToEntry) the entry in work.
void SignerAddException(CmsReportContext& Context, std::string_view Word, bool ToEntry);

}  // namespace qv
