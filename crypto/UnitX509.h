// X.509 certificates and CRLs held as ASN.1 element trees: the PKCS#1 v1.5 signature primitives at
// the digest level, the signature check of a certificate or CRL against its issuer, the serial lookup
// in a CRL, and the readers that turn names, general names and extensions into report elements.
// Plain functions over trees; none keeps state, none changes the trees it reads.
#pragma once

#include <string>
#include <string_view>

#include "crypto/UnitAsn1Templates.h"

namespace qv {

class TXmlDoc;

// Template ids of a certificate and of a CRL, also the Kind of X509CheckSignedObject.
inline constexpr int kX509CertificateKind = kTemplateCertificate;
inline constexpr int kX509CrlKind = kTemplateCrl;

// The DER hex of DigestInfo { { DigestOid, NULL }, DigestHex } when PublicKey is empty; else the
// EMSA-PKCS1-v1_5 block of exactly twice the modulus length in hex digits, or '' when the modulus
// leaves fewer than 5 bytes of padding (or the key does not load, or DigestHex is not hex).
std::string Pkcs1EncodeDigestInfo(std::string_view PublicKey, std::string_view DigestHex, std::string_view DigestOid);

// Signature := the raw private-key operation on the block of Pkcs1EncodeDigestInfo, in hex. False
// with Signature "SmallKey" when there is no block (an empty or unreadable PublicKey has no modulus),
// "CryptError" when the RSA step fails.
bool RsaSignDigest(std::string_view PrivateKey, std::string_view PublicKey, std::string_view DigestHex,
                   std::string_view DigestOid, std::string& Signature);

// True with Status "OK" only when Signature is exactly as long as the modulus and the block it
// recovers equals the expected block; "CryptError" when the key or the RSA step fails; otherwise
// "Failed" (a value above the modulus, a block without the NULL parameters, no expected block).
bool RsaVerifyDigest(std::string_view Signature, std::string_view PublicKey, std::string_view DigestHex,
                     std::string_view DigestOid, std::string& Status);

// The public key of a certificate as the key text of the RSA operations: base64 of its DER; '' when
// the key is no hex.
std::string X509PublicKeyText(const TXmlDoc& Certificate);

// Checks the signature of Object (Kind 10: a certificate, 11: a CRL) with the public key of the
// certificate Issuer. Status: "OK", "StructureUnrecognized", "IssuerStructureUnrecognized",
// "SignatureAlgorithmNotMatch", "SignatureAlgorithmUnrecognized", "CryptError" or "Failed".
bool X509CheckSignedObject(int Kind, const TXmlDoc& Object, const TXmlDoc& Issuer, std::string& Status);
bool X509CheckCertificateSignature(const TXmlDoc& Certificate, const TXmlDoc& Issuer, std::string& Status);
bool X509CheckCrlSignature(const TXmlDoc& Crl, const TXmlDoc& Issuer, std::string& Status);

// True when Crl has a shape a CertificateList may have: the version optional (a version 1 list has
// none), thisUpdate and the optional nextUpdate each a UTCTime or a GeneralizedTime, the revoked list
// absent, empty or of entries with or without extensions, the CRL extensions absent or a list of
// Extension; a signature algorithm with NULL parameters and a name of single-valued parts, as a
// certificate has them. What Kind 11 of X509CheckSignedObject stands for.
bool CrlMatchesShape(const TXmlDoc& Crl);

// What a CRL answers for, so that a list of narrower scope never clears a certificate it leaves out.
// Only a complete CRL answers: one that is no delta CRL, whose issuing distribution point (when it
// has one) neither limits it to some reasons, makes it indirect nor limits it to attribute
// certificates, whose every critical extension, of the CRL and of its entries, is one this reader
// knows, with no extension twice and no entry of another certificate issuer. Such a CRL answers for
// end-entity certificates, CA certificates or both, and may be limited to the certificates of one
// distribution point.
struct TCrlScope {
  bool Users = false;  // end-entity certificates
  bool Cas = false;    // CA certificates (basic constraints with the CA flag)
  std::string Point;   // DER (hex) of the distribution point name it is limited to; '' for none
};
TCrlScope CrlScopeOf(const TXmlDoc& Crl);
// Whether the CRL (of the certificate's issuer) answers for the certificate: the certificate's kind
// is in its scope and, when the CRL is limited to a distribution point, one of the certificate's CRL
// distribution points names it.
bool CrlAnswersFor(const TXmlDoc& Crl, const TXmlDoc& Certificate);
// Whether a CRL of scope Wider answers for every certificate that one of scope Narrower answers for.
bool CrlScopeCovers(const TCrlScope& Wider, const TCrlScope& Narrower);

// Looks the certificate's serial up in the CRL's revoked list: Status "Revocated" with its
// RevocationDate at the first equal entry, else "OK"; ThisUpdate and NextUpdate ('' when the CRL has
// none) as the stamp texts of the tree. Always true.
bool CrlLookupSerial(const TXmlDoc& Certificate, const TXmlDoc& Crl, std::string& Status, std::string& ThisUpdate,
                     std::string& NextUpdate, std::string& RevocationDate);

// Report readers: each appends its elements to Target and returns true; missing members read as
// empty texts. The extension readers take the extensions wrapper ("163" of a certificate body,
// "CONTEXT" of a CRL body).
bool X509NameToReport(const TXmlDoc& Name, TXmlDoc& Target);
bool X509GeneralNameToReport(const TXmlDoc& GeneralName, TXmlDoc& Target);
bool X509ExtensionsToReport(const TXmlDoc& ExtensionsWrapper, TXmlDoc& Target);
bool CrlExtensionsToReport(const TXmlDoc& ExtensionsWrapper, TXmlDoc& Target);
// The same for the extensions of one element name only (for example "SubjectKeyIdentifier"): what
// the whole report holds under that name, without reading the others.
bool X509ExtensionToReport(const TXmlDoc& ExtensionsWrapper, std::string_view Name, TXmlDoc& Target);
bool CrlExtensionToReport(const TXmlDoc& ExtensionsWrapper, std::string_view Name, TXmlDoc& Target);
// What breaks RFC 5280 4.2 in a certificate's extension list: an extension that stands more than
// once, and a critical extension that is none of the kinds this verifier reads (the report readers'
// table and name constraints, which the chain check evaluates).
struct TExtensionFaults {
  bool Repeated = false;
  bool UnknownCritical = false;
};
TExtensionFaults X509ExtensionFaults(const TXmlDoc& Certificate);
bool X509IsKnownExtension(std::string_view Oid);

// True when the name constraints of Issuer (none: true) permit every name of Certificate: its
// subject (when not empty), the e-mail addresses in it and its subject alternative names. Directory
// names compare part by part as RFC 5280 7.1 asks (string values ignoring ASCII case and runs of
// blanks); e-mail, DNS, URI host and IP address forms are evaluated. False for a constraint that
// cannot be evaluated: of another form than these when Certificate has a name of that form, with a
// minimum or maximum, or malformed; and for a name of an evaluated form that cannot be read.
bool X509NameConstraintsPermit(const TXmlDoc& Issuer, const TXmlDoc& Certificate);

// One child "Policy", "CRL" or "Issuer" with an attribute "URL" per URL of the extension report
// Extended that Resources does not hold yet (compared ignoring case).
bool X509CollectResources(const TXmlDoc& Extended, TXmlDoc& Resources);

}  // namespace qv
